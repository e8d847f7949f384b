// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The sync cycle and the folder run, seen from outside the running daemon.
#include "sandbox.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <signal.h>
#include <unistd.h>

namespace {
// These must match what writeArmedSettings() stores by default: folderRun() compares the saved
// password and serverURL with them, and every expected argument list is built from them.
const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("Pa55-w0rd!");
const QString server = QStringLiteral("https://cloud.example");
// Start and end of one cycle as the daemon logs them. The end line is also what withoutBus() waits
// for, so a changed wording there shows up as a timeout rather than a mismatch.
const QString cycleStart = QStringLiteral("Velmord::syncDirs() - m_syncing = true");
const QString cycleEnd = QStringLiteral("Velmord::syncDirs() - m_syncing = false");

// Builds the line logged before a folder is judged by the network gate. The doubled blanks are
// part of the expected text, so keep them when editing.
QString initiate(const QString &path)
{
    return QStringLiteral("Directory:  ") + quoted(path) + QStringLiteral("  - Initiate Sync");
}

// Expected for a key that is not a directory. folderOrder() wants this same line for a path that
// is absent and for one that is a plain file.
QString missing(const QString &path)
{
    return QStringLiteral("Directory:  ") + quoted(path) + QStringLiteral("  Doesn't exist");
}

// Full argument list of a client that takes the WebDAV URL as its last argument. Without a
// hidden-files flag the local folder sits at index 6, behind three pairs of leading arguments;
// folderOrder() reads it from there.
QStringList expectedArguments(const QString &hidden, const QString &local, const QString &url)
{
    QStringList args { QStringLiteral("--user"),     user,
                       QStringLiteral("--password"), password,
                       QStringLiteral("--silent"),   QStringLiteral("--non-interactive") };
    // An empty flag has to add nothing at all. Appending it would put an empty argument in the
    // list, and the exact comparison with the recorded call would fail.
    if (!hidden.isEmpty())
        args << hidden;
    return args << local << url;
}
} // namespace

// Each test builds its own Sandbox, so settings, folder database and recorded calls do not carry
// over from one test or data row to the next. Qt Test pairs a slot with the one of the same name
// plus _data and runs it once for each row, which is why the names have to stay matched.
class TestSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void folderRun();
    void argumentList_data();
    void argumentList();
    void refusedSettings_data();
    void refusedSettings();
    void remoteUrl_data();
    void remoteUrl();
    void folderOrder();
    void awkwardPaths();
    void failedRun_data();
    void failedRun();
    void networkGate_data();
    void networkGate();
    void networkChanges_data();
    void networkChanges();
    void unansweredService_data();
    void unansweredService();
    void withoutNetworkService_data();
    void withoutNetworkService();
    void withoutBus();
    void clientEndsWithDaemon_data();
    void clientEndsWithDaemon();
};

// Follows one successful run through all its traces: the log in order, the client's arguments, the
// reply over the bus and the settings file. The time of the run has to be the same number in the
// last three log, bus and file readings.
void TestSync::folderRun()
{
    Sandbox box;
    box.setVersionOutput("owncloudcmd version 2.11.0\n");
    // The theme key is not one the run works with; it is there to show that the daemon's writes
    // leave other keys alone. The old lastSync lies far before the start, so a stale value cannot
    // pass the time check below.
    box.writeArmedSettings({ { QStringLiteral("ui/theme"), QStringLiteral("dark") },
                             { QStringLiteral("lastSync"), qlonglong(1514764800000) } });
    const QString folder = box.makeFolder("photos");
    box.writeDatabase(QStringLiteral("f.sqlite"), { { folder, "/Photos" } });
    // Taken before the start and again once the daemon is ready, the two readings bracket the run.
    // The recorded sync time must fall between them, which avoids guessing how long a run takes.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    box.start();
    QVERIFY(box.waitForReady());
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    const QString url = server + QStringLiteral("/remote.php/webdav/Photos");
    // Settles the order of the log: the frequency, the start of the cycle, the folder, the gate's
    // two lines, and then the client's start with source and target.
    QVERIFY2(box.hasLinesInOrder({
                 QStringLiteral("Sync Frequency:  \"3600 seconds\""),
                 cycleStart,
                 initiate(folder),
                 QString(),
                 QStringLiteral(" "),
                 QString(),
                 QStringLiteral("Network Connection Type:  \"Ethernet\""),
                 QStringLiteral("Mobile Data Sync:  false"),
                 QStringLiteral("Starting Velmor from  ") + quoted(folder)
                     + QStringLiteral("  to  ") + quoted(url),
                 QStringLiteral("Arm64"),
                 QStringLiteral("Using Local owncloudcmd Binary - Desktop"),
             }),
             box.output().constData());
    // Comparing the whole list of calls checks the count as well: a second client run for the same
    // folder would fail here even with the right arguments.
    QCOMPARE(box.syncCalls(), QList<QStringList> { expectedArguments(QString(), folder, url) });

    const QStringList lines = box.logLines();
    // The time inside QDateTime(...) differs on each run, so only its shape is matched. The path
    // is escaped because it may hold characters that mean something in a pattern, such as a dot.
    const QRegularExpression completed(QStringLiteral("^")
                                       + QRegularExpression::escape(quoted(folder))
                                       + QStringLiteral("  - Sync Completed:  QDateTime\\(.*\\)$"));
    // The loop ends at the first match, since done then stops being negative. With no match it
    // stays at -1, and the check below fails before done is used as an index.
    int done = -1;
    for (int i = 0; i < lines.size() && done < 0; ++i)
        done = completed.match(lines.at(i)).hasMatch() ? i : -1;
    QVERIFY(done > 0);
    // The line after the completion is read by position: name, "Epoch:", a number, "m_lastSync:",
    // a number. Split at single blanks that makes five fields, with the values at 2 and 4. value()
    // gives an empty string if the log ends early, so the count check fails instead of the access.
    const QStringList stamp = lines.value(done + 1).split(QLatin1Char(' '));
    QCOMPARE(stamp.count(), 5);
    QCOMPARE(stamp.value(0), QStringLiteral("Velmord::getSyncFolders"));
    QCOMPARE(stamp.value(1), QStringLiteral("Epoch:"));
    QCOMPARE(stamp.value(3), QStringLiteral("m_lastSync:"));
    const qint64 lastSync = stamp.value(4).toLongLong();
    QVERIFY(lastSync >= before && lastSync <= after);
    // The epoch in the same line may equal the sync time or be later, but not earlier, so the sync
    // time has to be fixed first.
    QVERIFY(stamp.value(2).toLongLong() >= lastSync);
    // Nothing may be logged between the stamp and the end of the cycle when there is a single
    // folder.
    QCOMPARE(lines.value(done + 2), cycleEnd);

    // The new time must be visible both to a caller on the bus and in the settings file. Checking
    // just one would miss a daemon that updates its memory without saving, or the reverse.
    QCOMPARE(box.callList(QStringLiteral("getLastSync")).value(1), QString::number(lastSync));
    QCOMPARE(box.setting(QStringLiteral("lastSync")).toLongLong(), lastSync);
    // The version key of start-up and the run's write live side by side with the app's keys.
    QCOMPARE(box.setting(QStringLiteral("owncloudcmdVersion")).toString(),
             QStringLiteral("owncloudcmd version 2.11.0"));
    QCOMPARE(box.setting(QStringLiteral("ui/theme")).toString(), QStringLiteral("dark"));
    QCOMPARE(box.setting(QStringLiteral("password")).toString(), password);
    QCOMPARE(box.setting(QStringLiteral("serverURL")).toString(), server);

    // The password does go to the client as an argument, so the log is searched for it in full: no
    // line may repeat it, the ones about the client's start included.
    QVERIFY(!box.output().contains(password.toUtf8()));
}

namespace {
// What each client prints for --version, first line as measured.
const QByteArray owncloud211
    = "ownCloud 2.11.0 Mar 23 2023 11:47:17\n\nLibraries Qt 5.15.8, OpenSSL\n";
const QByteArray owncloud532 = "owncloudcmd ownCloud 5.3.2\n\nLibraries Qt 6.8.2, OpenSSL 3.5\n";
const QByteArray nextcloud373
    = "Nextcloud version 3.7.3git\nUsing Qt 5.15.8, built against Qt 5.15.8\n";
const QByteArray nextcloud3167
    = "Nextcloud version 3.16.7-1~deb13u1 (Debian built)\nGit revision 55\n";
} // namespace

// Crosses the client's version output with the hidden-files setting. The version decides two
// things, the form of the folder arguments and the spelling of the hidden-files flag; the setting
// decides only whether a flag is passed.
void TestSync::argumentList_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("setting");
    // After --user U --password P --silent --non-interactive; LOCAL, SERVER and URL (the
    // folder's WebDAV URL) stand for the folder's values.
    QTest::addColumn<QStringList>("tail");
    const QString hidden = QStringLiteral("-h");
    // The three forms a client can take: local folder and full WebDAV URL for 2.x, local folder,
    // server and remote folder for later ownCloud clients, and --path with the remote folder first
    // for nextcloudcmd.
    const QStringList url { QStringLiteral("LOCAL"), QStringLiteral("URL") };
    const QStringList three { QStringLiteral("LOCAL"), QStringLiteral("SERVER"),
                              QStringLiteral("/Docs") };
    const QStringList path { QStringLiteral("--path"), QStringLiteral("/Docs"),
                             QStringLiteral("LOCAL"), QStringLiteral("SERVER") };
    const QString sync = QStringLiteral("--sync-hidden-files");

    QTest::newRow("2.x, none") << owncloud211 << QString() << url;
    QTest::newRow("2.x, -h") << owncloud211 << hidden << QStringList { hidden } + url;
    // 2.x prints its usage and exits 0 for any other text, so it gets the flag it knows.
    QTest::newRow("2.x, longer text holding -h")
        << owncloud211 << QStringLiteral("yes -h please") << QStringList { hidden } + url;
    // The search for -h heeds case, so a capital H passes no flag. The word "true" passes none
    // either: the setting is a text to search, not a switch.
    QTest::newRow("2.x, -H") << owncloud211 << QStringLiteral("-H") << url;
    QTest::newRow("2.x, true") << owncloud211 << QStringLiteral("true") << url;
    // With no usable version the 2.x form is the fallback. Both an empty output and a bare
    // "version 2" must end there, with -h still handed on as the 2.x flag.
    QTest::newRow("output that tells nothing, none") << QByteArray() << QString() << url;
    QTest::newRow("output that tells nothing, -h")
        << QByteArray("owncloudcmd version 2\n") << hidden << QStringList { hidden } + url;
    // From here the same settings lead to another flag: "-h" and "yes -h please" both become
    // --sync-hidden-files, ahead of the folder, the server and "/Docs".
    QTest::newRow("5.x, none") << owncloud532 << QString() << three;
    QTest::newRow("5.x, -h") << owncloud532 << hidden << QStringList { sync } + three;
    QTest::newRow("5.x, longer text holding -h")
        << owncloud532 << QStringLiteral("yes -h please") << QStringList { sync } + three;
    QTest::newRow("5.x, -H") << owncloud532 << QStringLiteral("-H") << three;
    // Version 3.2.1 already takes the newer form, so the change lies between 2.11 and 3.2, not at
    // 5.
    QTest::newRow("3.x, -h") << QByteArray("ownCloud 3.2.1\n") << hidden
                             << QStringList { sync } + three;
    // The product name outranks the number here. Nextcloud 3.7.3 has the same major version as the
    // ownCloud 3.2.1 row above, yet it needs --path and keeps -h.
    QTest::newRow("nextcloudcmd 3.7, none") << nextcloud373 << QString() << path;
    QTest::newRow("nextcloudcmd 3.7, -h")
        << nextcloud373 << hidden << QStringList { hidden } + path;
    QTest::newRow("nextcloudcmd 3.16, longer text holding -h")
        << nextcloud3167 << QStringLiteral("yes -h please") << QStringList { hidden } + path;
    QTest::newRow("nextcloudcmd 3.16, -H") << nextcloud3167 << QStringLiteral("-H") << path;
}

// Runs one folder with the row's client and setting, then checks that the arguments, the number of
// client calls and the log all agree on whether a hidden-files flag was handed over.
void TestSync::argumentList()
{
    QFETCH(QByteArray, version);
    QFETCH(QString, setting);
    QFETCH(QStringList, tail);
    Sandbox box;
    box.setVersionOutput(version);
    box.writeArmedSettings({ { QStringLiteral("hiddenfiles"), setting } });
    const QString folder = box.makeFolder("docs");
    box.writeDatabase(QStringLiteral("f.sqlite"), { { folder, "/Docs" } });
    box.start();
    QVERIFY(box.waitForReady());

    const QString url = server + QStringLiteral("/remote.php/webdav/Docs");
    QStringList expected { QStringLiteral("--user"),     user,
                           QStringLiteral("--password"), password,
                           QStringLiteral("--silent"),   QStringLiteral("--non-interactive") };
    for (const QString &item : tail) {
        expected << (item == QLatin1String("LOCAL")        ? folder
                         : item == QLatin1String("SERVER") ? server
                         : item == QLatin1String("URL")    ? url
                                                           : item);
    }
    QCOMPARE(box.syncCalls(), QList<QStringList> { expected });
    // Every client is probed once, at start-up, whatever its generation.
    QCOMPARE(box.clientCalls().count(), 2);

    // States the daemon's rule a second time, independent of the row's tail: the setting counts
    // when it holds "-h" anywhere. "yes -h please" gives true, "-H" and an empty text give false.
    const bool handed = setting.contains(QLatin1String("-h"));
    const QString hiddenLine = QStringLiteral("Hidden files synchronisation set");
    // Checks both directions, so the line must also be absent when no flag is passed. The ordered
    // check further down could not notice a surplus line.
    QCOMPARE(box.logLines().contains(hiddenLine), handed);
    // The log names the folder's WebDAV URL whichever form the client takes.
    QStringList lines { QStringLiteral("Starting Velmor from  ") + quoted(folder)
                            + QStringLiteral("  to  ") + quoted(url),
                        QStringLiteral("Arm64"),
                        QStringLiteral("Using Local owncloudcmd Binary - Desktop") };
    if (handed)
        lines << hiddenLine;
    QVERIFY2(box.hasLinesInOrder(lines), box.output().constData());
}

// Crosses the client generation with the value that begins with a dash. Whether it is refused
// depends on the client and also on where the value ends up in the argument list.
void TestSync::refusedSettings_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("refusal"); // empty when the client takes it
    const QString userRefused
        = QStringLiteral("the sync client cannot take a user name that begins with a dash");
    const QString passwordRefused
        = QStringLiteral("the sync client cannot take a password that begins with a dash");
    const QString remoteRefused
        = QStringLiteral("the sync client cannot take a remote folder that begins with a dash");
    // 2.x and nextcloudcmd would read such a value as an unknown option, print their usage and
    // exit 0 having synced nothing; 5.x takes it as a value.
    QTest::newRow("2.x, password") << owncloud211 << "password"
                                   << "-secret" << passwordRefused;
    QTest::newRow("2.x, user") << owncloud211 << "username"
                               << "--al" << userRefused;
    QTest::newRow("2.x, remote") << owncloud211 << "remote"
                                 << "-r" << QString();
    QTest::newRow("nextcloudcmd, password") << nextcloud3167 << "password"
                                            << "-s" << passwordRefused;
    QTest::newRow("nextcloudcmd, user") << nextcloud373 << "username"
                                        << "-u" << userRefused;
    // The same remote folder is refused here, because nextcloudcmd receives it as an argument of
    // its own after --path.
    QTest::newRow("nextcloudcmd, remote") << nextcloud3167 << "remote"
                                          << "-r" << remoteRefused;
    QTest::newRow("5.x, password") << owncloud532 << "password"
                                   << "-secret" << QString();
    QTest::newRow("5.x, user") << owncloud532 << "username"
                               << "-u" << QString();
    // Only a leading dash matters. "a-b" has to get through, or ordinary passwords would be turned
    // down.
    QTest::newRow("2.x, dash inside") << owncloud211 << "password"
                                      << "a-b" << QString();
}

// A refusal has to behave like a failed run: it is logged with its reason, no client is started
// for the sync, the cycle still ends, and the last sync time stays as it was.
void TestSync::refusedSettings()
{
    QFETCH(QByteArray, version);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, refusal);
    Sandbox box;
    box.setVersionOutput(version);
    // The remote folder lives in the folder database and not in the settings, so this key is
    // routed to the database row and the other two go to the settings file.
    const QString remote = key == QLatin1String("remote") ? value : QStringLiteral("/Docs");
    box.writeArmedSettings({ { QStringLiteral("lastSync"), qlonglong(1514764800000) } });
    // Has to follow writeArmedSettings(), which writes usable credentials; the row's value then
    // replaces one of them. In the opposite order the tested value would be overwritten.
    if (key != QLatin1String("remote"))
        box.writeSettings({ { key, value } });
    const QString folder = box.makeFolder("docs");
    box.writeDatabase(QStringLiteral("f.sqlite"), { { folder, remote } });
    box.start();
    QVERIFY(box.waitForReady());

    if (refusal.isEmpty()) {
        QCOMPARE(box.syncCalls().count(), 1);
        // The value is searched for as a part of the joined arguments, not as a whole one, because
        // the remote "-r" of the 2.x row appears only inside the URL.
        QVERIFY(box.syncCalls().first().join(QLatin1Char('\n')).contains(value));
        QVERIFY(box.output().contains("Sync Completed"));
        return;
    }
    // The failure line stands between the folder's start and the end of the cycle, so a refused
    // folder does not leave the daemon stuck in its syncing state.
    QVERIFY2(
        box.hasLinesInOrder(
            { initiate(folder),
              quoted(folder) + QStringLiteral("  - Sync Failed: ") + quoted(refusal), cycleEnd }),
        box.output().constData());
    QVERIFY(box.syncCalls().isEmpty());
    QVERIFY(!box.output().contains("Sync Completed"));
    // The old time must survive in both places. A refusal that moved it would make the folder look
    // synced when nothing was transferred.
    QCOMPARE(box.callList(QStringLiteral("getLastSync")).value(1), QStringLiteral("1514764800000"));
    QCOMPARE(box.setting(QStringLiteral("lastSync")).toLongLong(), qlonglong(1514764800000));
}

// Fixes how the URL is built: server, "/remote.php/webdav" and remote folder are joined as they
// are, with no slash added, removed or merged.
void TestSync::remoteUrl_data()
{
    QTest::addColumn<QString>("serverURL");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("url");
    QTest::newRow("plain") << QStringLiteral("https://h") << QStringLiteral("/r")
                           << QStringLiteral("https://h/remote.php/webdav/r");
    QTest::newRow("server with slash") << QStringLiteral("https://h/") << QStringLiteral("/r")
                                       << QStringLiteral("https://h//remote.php/webdav/r");
    // With the remote "r" nothing separates it from the fixed part, so the result ends in
    // "webdavr". Normalising the slashes in the daemon would change this row and the one above.
    QTest::newRow("remote without slash") << QStringLiteral("https://h") << QStringLiteral("r")
                                          << QStringLiteral("https://h/remote.php/webdavr");
    QTest::newRow("empty remote") << QStringLiteral("https://h") << QString()
                                  << QStringLiteral("https://h/remote.php/webdav");
}

void TestSync::remoteUrl()
{
    QFETCH(QString, serverURL);
    QFETCH(QString, remote);
    QFETCH(QString, url);
    Sandbox box;
    box.writeArmedSettings({ { QStringLiteral("serverURL"), serverURL } });
    box.writeDatabase(QStringLiteral("f.sqlite"), { { box.makeFolder("x"), remote } });
    box.start();
    QVERIFY(box.waitForReady());
    QCOMPARE(box.syncCalls().count(), 1);
    // last() is the URL only for a client form that ends with it. The sandbox's client is left at
    // its default version here, so this check depends on that default taking the URL form.
    QCOMPARE(box.syncCalls().first().last(), url);
}

// Folders run in the order of their paths by character code, whatever order the database rows
// have. Capitals come before small letters, and '-' before '/', hence B, a, a-longer, a/sub, b.
// The keys that are not directories fall into the same order and are reported without stopping the
// cycle.
void TestSync::folderOrder()
{
    Sandbox box;
    box.writeArmedSettings();
    const QString base = box.root() + QStringLiteral("/folders/");
    for (const char *name : { "b", "B", "a", "a-longer", "a/sub" })
        box.makeFolder(QString::fromLatin1(name));
    // A path that exists but is a plain file. It must be treated like a missing folder, so a bare
    // check for existence would not do.
    QFile file(base + QStringLiteral("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The rows are deliberately out of order; a daemon that simply followed the database would
    // start with b and fail the check.
    box.writeDatabase(QStringLiteral("f.sqlite"),
                      { { base + "b", "/1" },
                        { base + "gone", "/2" },
                        { base + "a/sub", "/3" },
                        { base + "B", "/4" },
                        { base + "file", "/5" },
                        { base + "a-longer", "/6" },
                        { base + "a", "/7" } });
    box.start();
    QVERIFY(box.waitForReady());

    QVERIFY2(box.hasLinesInOrder({ cycleStart, initiate(base + "B"), initiate(base + "a"),
                                   initiate(base + "a-longer"), initiate(base + "a/sub"),
                                   initiate(base + "b"), missing(base + "file"),
                                   missing(base + "gone"), cycleEnd }),
             box.output().constData());
    QStringList locals;
    // Index 6 is the local folder, after the six leading arguments. It holds only because no
    // hidden-files flag is set here; with one, the folder would move to index 7.
    for (const QStringList &call : box.syncCalls())
        locals << call.value(6);
    QCOMPARE(
        locals,
        QStringList({ base + "B", base + "a", base + "a-longer", base + "a/sub", base + "b" }));
}

// Paths with blanks, quotes, shell characters, a line break and non-ASCII letters have to arrive
// at the client byte for byte, and the log has to stay one line for each event.
void TestSync::awkwardPaths()
{
    Sandbox box;
    box.writeArmedSettings();
    const QString base = box.root() + QStringLiteral("/folders/");
    // Each name would break another careless step: splitting at blanks, passing through a shell,
    // writing raw line breaks to the log, and converting through an encoding that lacks these
    // letters.
    const QStringList names { QStringLiteral("with space"),
                              QStringLiteral("it's \"quoted\" $HOME `x`"),
                              QStringLiteral("new\nline-tail"),
                              QStringLiteral("\u00fcml\u00e4ut \u65e5\u672c") };
    QList<FolderRow> rows;
    // QMap iterates by ascending key, which is also the order the daemon visits folders in. That
    // lets the expected calls be built by walking the map, with no separate sort.
    QMap<QString, QString> remoteOf;
    for (const QString &name : names)
        remoteOf.insert(box.makeFolder(name), QStringLiteral("/") + name);
    // A relative key is taken from the daemon's working folder, its home.
    QDir().mkpath(box.root() + QStringLiteral("/home/--trust"));
    // This key sorts ahead of the absolute paths, since '-' comes before '/', so it is expected as
    // the first call. It must reach the client as stored, not turned into an absolute path.
    remoteOf.insert(QStringLiteral("--trust"), QStringLiteral("/lead"));
    for (auto it = remoteOf.cbegin(); it != remoteOf.cend(); ++it)
        rows << FolderRow { it.key(), it.value() };
    box.writeDatabase(QStringLiteral("f.sqlite"), rows);
    box.start();
    QVERIFY(box.waitForReady());

    // Each path reaches the client whole, as one argument, with no shell in between.
    QList<QStringList> expected;
    for (auto it = remoteOf.cbegin(); it != remoteOf.cend(); ++it)
        expected << expectedArguments(QString(), it.key(),
                                      server + QStringLiteral("/remote.php/webdav") + it.value());
    QCOMPARE(box.syncCalls(), expected);
    // A line break in a path stays inside its one log line.
    for (const QString &line : box.logLines())
        QVERIFY2(!line.startsWith(QLatin1String("line-tail")), qPrintable(line));
    // One line for each folder, five in all. The path with the line break must neither lose its
    // line nor have it counted twice.
    QCOMPARE(box.logLines().filter(QStringLiteral("Initiate Sync")).count(), remoteOf.count());
}

// The first column picks how the client fails: "missing" and "crash" are words that failedRun()
// looks for, and anything else is read as the exit code.
void TestSync::failedRun_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing" << QStringLiteral("the sync client could not be started");
    QTest::newRow("exit 1") << "1" << QStringLiteral("the sync client exited with code 1");
    QTest::newRow("exit 42") << "42" << QStringLiteral("the sync client exited with code 42");
    QTest::newRow("crash") << "crash" << QStringLiteral("the sync client crashed");
}

// Two folders are used to show that a failure ends just that folder's run: the second is still
// tried and fails with its own line, and the daemon keeps running afterwards.
void TestSync::failedRun()
{
    QFETCH(QString, client);
    QFETCH(QString, reason);
    Sandbox box;
    box.writeArmedSettings({ { QStringLiteral("lastSync"), qlonglong(1514764800000) } });
    const QString one = box.makeFolder("one"), two = box.makeFolder("two");
    box.writeDatabase(QStringLiteral("f.sqlite"), { { one, "/1" }, { two, "/2" } });
    // The failure has to be arranged before start(), because the first cycle runs during start-up
    // and is the one examined here.
    if (client == QLatin1String("missing"))
        box.setClientMissing();
    else if (client == QLatin1String("crash"))
        box.setClientCrash();
    else
        box.setClientExit(client.toInt());
    box.start();
    QVERIFY(box.waitForReady());

    const QString failed = QStringLiteral("  - Sync Failed: ") + quoted(reason);
    QVERIFY2(box.hasLinesInOrder({ initiate(one), quoted(one) + failed, initiate(two),
                                   quoted(two) + failed, cycleEnd }),
             box.output().constData());
    QVERIFY(!box.output().contains("Sync Completed"));
    // The stamp line belongs to a completed run, as folderRun() shows. Its absence proves that the
    // time was not touched, even briefly, which comparing the stored value alone could not tell.
    QVERIFY(!box.output().contains("m_lastSync:"));
    QCOMPARE(box.callList(QStringLiteral("getLastSync")).value(1), QStringLiteral("1514764800000"));
    QCOMPARE(box.setting(QStringLiteral("lastSync")).toLongLong(), qlonglong(1514764800000));
    // A client that is missing or crashes must not take the daemon down with it.
    QCOMPARE(box.daemon().state(), QProcess::Running);
}

// Lists what the gate decides for each kind of connection. The type name is what the log shows,
// while the refusal depends on more than the name: a metered WLAN is still called "WLAN" and is
// refused all the same. Ethernet and WLAN pass when not metered; other kinds need mobile data to
// be allowed.
void TestSync::networkGate_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("network");
    QTest::addColumn<bool>("mobileData");
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<QString>("refusal"); // empty when the run goes on

    const QString noNet = QStringLiteral("No Data Connection Available  - Quiting");
    const QString mobile
        = QStringLiteral("No Sync on Mobile Data - Check User Settings - Quitting");
    const QString nm = QStringLiteral("nm"), connman = QStringLiteral("connman");
    // NetworkManager's loopback connection stays active with nothing else up.
    QTest::newRow("NM: no network") << nm << "none" << false << QString() << noNet;
    // Allowing mobile data does not help when there is no connection. The missing network is
    // judged first and has its own message.
    QTest::newRow("NM: no network, mobile data on") << nm << "none" << true << QString() << noNet;
    QTest::newRow("NM: Ethernet") << nm << "ethernet" << false << "Ethernet" << QString();
    QTest::newRow("NM: WLAN") << nm << "wlan" << false << "WLAN" << QString();
    QTest::newRow("NM: GSM") << nm << "gsm" << false << "Cellular" << mobile;
    QTest::newRow("NM: GSM, mobile data on") << nm << "gsm" << true << "Cellular" << QString();
    QTest::newRow("NM: CDMA") << nm << "cdma" << false << "Cellular" << mobile;
    // Bluetooth is held to the same rule as mobile data: it is refused until the user allows it.
    QTest::newRow("NM: Bluetooth") << nm << "bluetooth" << false << "Bluetooth" << mobile;
    QTest::newRow("NM: Bluetooth, mobile data on")
        << nm << "bluetooth" << true << "Bluetooth" << QString();
    // These virtual or combined devices count as wired. addRow() formats the name, so each gets a
    // row of its own in the results.
    for (const char *wired : { "bridge", "bond", "team", "vlan", "veth", "macvlan" })
        QTest::addRow("NM: %s", wired) << nm << wired << false << "Ethernet" << QString();
    // A VPN is judged by what it runs over, not as a kind of its own: over WLAN it passes, over
    // GSM it is refused as cellular.
    QTest::newRow("NM: VPN over WLAN") << nm << "vpn:wlan" << false << "WLAN" << QString();
    QTest::newRow("NM: VPN over GSM") << nm << "vpn:gsm" << false << "Cellular" << mobile;
    // When the medium underneath cannot be told, the type is "Unknown" and the gate takes the
    // cautious side, treating it as if it might cost money.
    QTest::newRow("NM: WireGuard") << nm << "wireguard" << false << "Unknown" << mobile;
    QTest::newRow("NM: WireGuard, mobile data on")
        << nm << "wireguard" << true << "Unknown" << QString();
    QTest::newRow("NM: generic") << nm << "generic" << false << "Unknown" << mobile;
    QTest::newRow("NM: metered WLAN") << nm << "wlan+metered" << false << "WLAN" << mobile;
    QTest::newRow("NM: metered WLAN, mobile data on")
        << nm << "wlan+metered" << true << "WLAN" << QString();
    QTest::newRow("NM: metered Ethernet")
        << nm << "ethernet+metered" << false << "Ethernet" << mobile;
    // A connection that reaches only the local network still lets the run go on, as the server may
    // be in that network.
    QTest::newRow("NM: local network only")
        << nm << "local:ethernet" << false << "Ethernet" << QString();
    // The same expectations for ConnMan, whose names differ: it says "wifi" and "cellular" where
    // the NetworkManager rows have "wlan" and "gsm". The type names in the log are the same for
    // both.
    QTest::newRow("ConnMan: no network") << connman << "none" << true << QString() << noNet;
    QTest::newRow("ConnMan: Ethernet") << connman << "ethernet" << false << "Ethernet" << QString();
    QTest::newRow("ConnMan: Wi-Fi") << connman << "wifi" << false << "WLAN" << QString();
    QTest::newRow("ConnMan: cellular") << connman << "cellular" << false << "Cellular" << mobile;
    QTest::newRow("ConnMan: cellular, mobile data on")
        << connman << "cellular" << true << "Cellular" << QString();
    QTest::newRow("ConnMan: Bluetooth") << connman << "bluetooth" << false << "Bluetooth" << mobile;
    QTest::newRow("ConnMan: VPN over Wi-Fi")
        << connman << "vpn:wifi" << false << "WLAN" << QString();
    QTest::newRow("ConnMan: USB gadget") << connman << "gadget" << false << "Unknown" << mobile;
}

// Checks the gate for two folders, as it is passed anew for each one and not once for the cycle.
// Both have to show the same two gate lines and the same outcome.
void TestSync::networkGate()
{
    QFETCH(QString, service);
    QFETCH(QString, network);
    QFETCH(bool, mobileData);
    QFETCH(QString, typeName);
    QFETCH(QString, refusal);
    Sandbox box;
    box.setNetwork(network, service);
    // The 77 is an easily recognised old sync time: it must be replaced when the run goes on and
    // be kept when the gate refuses.
    box.writeArmedSettings({ { QStringLiteral("mobileData"), mobileData },
                             { QStringLiteral("lastSync"), qlonglong(77) } });
    const QString one = box.makeFolder("one"), two = box.makeFolder("two");
    box.writeDatabase(QStringLiteral("f.sqlite"), { { one, "/1" }, { two, "/2" } });
    box.start();
    QVERIFY(box.waitForReady());

    const QStringList gateLines { QStringLiteral("Network Connection Type:  ") + quoted(typeName),
                                  QStringLiteral("Mobile Data Sync:  ")
                                      + QLatin1String(mobileData ? "true" : "false") };
    const QString next = refusal.isEmpty() ? QStringLiteral("Starting Velmor from  ") + quoted(one)
            + QStringLiteral("  to  ") + quoted(server + "/remote.php/webdav/1")
                                           : refusal;
    QVERIFY2(box.hasLinesInOrder(QStringList { initiate(one) } + gateLines
                                 + QStringList { next, initiate(two) } + gateLines),
             box.output().constData());
    // Makes sure the verdict came from the service the row sets up. Without this, a fallback to
    // the machine's own interfaces could give the right answer by chance.
    QVERIFY(!box.output().contains("did not answer"));
    if (refusal.isEmpty()) {
        QCOMPARE(box.syncCalls().count(), 2);
        QVERIFY(box.callList(QStringLiteral("getLastSync")).value(1) != QLatin1String("77"));
    } else {
        // Once for each folder: the refusal of the first does not cut the cycle short.
        QCOMPARE(box.logLines().count(refusal), 2);
        QVERIFY(box.syncCalls().isEmpty());
        QVERIFY(!box.output().contains("Starting Velmor"));
        QCOMPARE(box.callList(QStringLiteral("getLastSync")).value(1), QStringLiteral("77"));
        QCOMPARE(box.setting(QStringLiteral("lastSync")).toLongLong(), qlonglong(77));
    }
}

// The gate must follow changes while the daemon runs, in both directions, so no verdict may be
// kept from an earlier cycle. Most sequences return to a network that passed before, or end on one
// that passes.
void TestSync::networkChanges_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<bool>("mobileData");
    // Each step: the network the stand-in changes to, "=", what the next run's gate says:
    // the medium when it runs, "none" or "mobile" when it refuses. The first is the start.
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("NM: Ethernet down and up again")
        << "nm" << true
        << QStringList { "ethernet=Ethernet", "none=none", "ethernet=Ethernet", "none=none" };
    QTest::newRow("NM: started without a network")
        << "nm" << false << QStringList { "none=none", "wlan=WLAN" };
    QTest::newRow("NM: WLAN to mobile data and back")
        << "nm" << false << QStringList { "wlan=WLAN", "gsm=mobile", "wlan=WLAN" };
    QTest::newRow("NM: mobile data to WLAN")
        << "nm" << false << QStringList { "gsm=mobile", "cdma=mobile", "wlan=WLAN" };
    QTest::newRow("NM: Ethernet takes over from WLAN")
        << "nm" << false << QStringList { "wlan=WLAN", "ethernet=Ethernet", "bridge=Ethernet" };
    // Only the metered mark changes between these steps, not the kind of connection, so a daemon
    // that watched the type alone would miss it.
    QTest::newRow("NM: marked metered")
        << "nm" << false << QStringList { "wlan=WLAN", "wlan+metered=mobile", "wlan=WLAN" };
    QTest::newRow("NM: a VPN over mobile data")
        << "nm" << false << QStringList { "wlan=WLAN", "vpn:gsm=mobile", "vpn:wlan=WLAN" };
    QTest::newRow("ConnMan: Wi-Fi, cellular, disconnected, Ethernet")
        << "connman" << false
        << QStringList { "wifi=WLAN", "cellular=mobile", "none=none", "ethernet=Ethernet" };
}

// Walks through the steps with one daemon. The log and the list of client calls grow over the
// whole test, so the checks work with running totals and not with one step's output.
void TestSync::networkChanges()
{
    QFETCH(QString, service);
    QFETCH(bool, mobileData);
    QFETCH(QStringList, steps);
    Sandbox box;
    // The part before '=' is the network, the part after it the expected verdict:
    // "wlan+metered=mobile" splits into "wlan+metered" and "mobile". The first network must be in
    // place before the start.
    box.setNetwork(steps.first().section(QLatin1Char('='), 0, 0), service);
    box.writeArmedSettings({ { QStringLiteral("mobileData"), mobileData } });
    box.writeDatabase(QStringLiteral("f.sqlite"), { { box.makeFolder("one"), "/1" } });
    box.start();
    QVERIFY(box.waitForReady());

    // Counts the steps that were let through so far, and with that how many client calls there
    // should be and how many refusals came before.
    int runs = 0;
    for (int i = 0; i < steps.size(); ++i) {
        const QString network = steps.at(i).section(QLatin1Char('='), 0, 0);
        const QString verdict = steps.at(i).section(QLatin1Char('='), 1);
        // Step 0 is covered by the cycle at start-up; later ones have to ask for a cycle. The log
        // is read right after the reply without waiting, so the test relies on the requested run
        // being over by then.
        if (i > 0) {
            box.changeNetwork(network);
            QCOMPARE(box.callList(QStringLiteral("forceSync")).value(1), QStringLiteral("syncing"));
        }
        const QStringList gate = box.logLines().filter(QStringLiteral("Network Connection Type:"));
        // One folder and one cycle for each step give exactly one gate line each. A surplus line
        // would mean a cycle nobody asked for, and would shift the indices below.
        QCOMPARE(gate.count(), i + 1);
        // "Quit" finds both refusal texts. Of the i earlier steps, runs passed and i - runs were
        // refused, so that is the index of this step's refusal. With "wlan=WLAN", "gsm=mobile",
        // step 1 has runs = 1 and reads entry 0. On a step that passes, the index may lie past the
        // end, value() gives an empty text, and last is not used.
        const QString last = box.logLines().filter(QStringLiteral("Quit")).value(i - runs);
        if (verdict == QLatin1String("none")) {
            QCOMPARE(gate.last(), QStringLiteral("Network Connection Type:  \"\""));
            QCOMPARE(last, QStringLiteral("No Data Connection Available  - Quiting"));
        } else if (verdict == QLatin1String("mobile")) {
            QCOMPARE(last,
                     QStringLiteral("No Sync on Mobile Data - Check User Settings - Quitting"));
        } else {
            QCOMPARE(gate.last(), QStringLiteral("Network Connection Type:  ") + quoted(verdict));
            ++runs;
        }
        // Compares the total after each step, so a refused step must add no call. The step's text
        // is printed on failure to show where the sequence went wrong.
        QVERIFY2(box.syncCalls().count() == runs, qPrintable(steps.at(i)));
    }
}

void TestSync::unansweredService_data()
{
    QTest::addColumn<QString>("service");
    QTest::newRow("NetworkManager") << "nm";
    QTest::newRow("ConnMan") << "connman";
}

// A network service that holds its name on the bus but does not reply must not block the daemon.
// The gate has to give up soon, say so once, and judge from the network interfaces instead.
void TestSync::unansweredService()
{
    QFETCH(QString, service);
    Sandbox box;
    // Each service has its own word for the same medium, so the network has to be chosen to fit
    // it.
    box.setNetwork(service == QLatin1String("nm") ? QStringLiteral("wlan") : QStringLiteral("wifi"),
                   service);
    // Without interfaces of its own (as root), the interfaces' verdict is known: no network.
    const bool isolated
        = ::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty();
    // unshare -n starts the daemon in a new network namespace, which has no interface but a
    // loopback that is down. The launcher has to be set before start().
    if (isolated)
        box.setLauncher(
            { QStandardPaths::findExecutable(QStringLiteral("unshare")), QStringLiteral("-n") });
    box.writeArmedSettings();
    box.writeDatabase(QStringLiteral("f.sqlite"), { { box.makeFolder("one"), "/1" } });
    box.start();
    QVERIFY(box.waitForReady());
    QCOMPARE(box.syncCalls().count(), 1);

    // A stopped process keeps its connection and its bus name, so a call to it stays without an
    // answer. Killing it instead would free the name and test an absent service, which is the case
    // of withoutNetworkService().
    QVERIFY(sendSignal(box.networkServicePid(), SIGSTOP));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(box.callList(QStringLiteral("forceSync")).value(1), QStringLiteral("syncing"));
    // The gate gives up on the service within its own bound, well before D-Bus's 25 s.
    QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
    const QString name = service == QLatin1String("nm")
        ? QStringLiteral("org.freedesktop.NetworkManager")
        : QStringLiteral("net.connman");
    // Exactly one such line for the one folder in the cycle. It names the service and the D-Bus
    // error, which tells a timeout from other failures.
    QCOMPARE(box.logLines().count(QStringLiteral("Network service ") + quoted(name)
                                  + QStringLiteral(" did not answer: ")
                                  + quoted(QStringLiteral("org.freedesktop.DBus.Error.NoReply"))
                                  + QStringLiteral(" - judging from the network interfaces")),
             1);
    // Only in a namespace of its own is the outcome of the fallback known. Elsewhere it depends on
    // the interfaces of the machine that runs the test.
    if (isolated) {
        QVERIFY(box.hasLinesInOrder({ QStringLiteral("Network Connection Type:  \"\""),
                                      QStringLiteral("Mobile Data Sync:  false"),
                                      QStringLiteral("No Data Connection Available  - Quiting") }));
        QCOMPARE(box.syncCalls().count(), 1);
    }
    QVERIFY(sendSignal(box.networkServicePid(), SIGCONT));
    QCOMPARE(box.callList(QStringLiteral("forceSync")).value(1), QStringLiteral("syncing"));
    QCOMPARE(box.syncCalls().count(), 2);
}

void TestSync::withoutNetworkService_data()
{
    QTest::addColumn<bool>("isolated");
    QTest::newRow("the machine's interfaces") << false;
    QTest::newRow("only a down loopback") << true;
}

// With neither service on the bus the interfaces decide alone. One row checks that real interfaces
// let the run pass, the other that a lone loopback that is down counts as no network.
void TestSync::withoutNetworkService()
{
    QFETCH(bool, isolated);
    Sandbox box;
    box.setNetwork(QStringLiteral("absent"));
    if (isolated) {
        // A network namespace of its own holds nothing but a loopback that is down.
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            QSKIP("needs root and unshare for a private network namespace");
        box.setLauncher(
            { QStandardPaths::findExecutable(QStringLiteral("unshare")), QStringLiteral("-n") });
    } else {
        // The row needs a machine that is online. Looking first turns a machine without a suitable
        // interface into a skipped test and not a false failure.
        bool usable = false;
        for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
            const auto flags = interface.flags();
            // One suitable interface is enough, and once found the result stays true. It has to be
            // up, running, not a loopback, and of a type the check further down accepts, Ethernet
            // or Wi-Fi.
            usable = usable
                || ((flags & QNetworkInterface::IsUp) && (flags & QNetworkInterface::IsRunning)
                    && !(flags & QNetworkInterface::IsLoopBack)
                    && (interface.type() == QNetworkInterface::Ethernet
                        || interface.type() == QNetworkInterface::Wifi));
        }
        if (!usable)
            QSKIP("this machine has no Ethernet or Wi-Fi interface up");
    }
    box.writeArmedSettings();
    const QString folder = box.makeFolder("one");
    box.writeDatabase(QStringLiteral("f.sqlite"), { { folder, "/1" } });
    box.start();
    QVERIFY2(box.waitForReady(), box.output().constData());
    // An absent service is a normal state and not an error, so the line that unansweredService()
    // expects must not appear.
    QVERIFY(!box.output().contains("did not answer"));

    if (isolated) {
        QVERIFY2(box.hasLinesInOrder({ QStringLiteral("Network Connection Type:  \"\""),
                                       QStringLiteral("Mobile Data Sync:  false"),
                                       QStringLiteral("No Data Connection Available  - Quiting") }),
                 box.output().constData());
        QVERIFY(box.syncCalls().isEmpty());
    } else {
        const QStringList type = box.logLines().filter(QStringLiteral("Network Connection Type:"));
        QCOMPARE(type.count(), 1);
        // Both names are accepted, since which interface is found depends on the machine.
        QVERIFY2(type.first().endsWith(QLatin1String("\"Ethernet\""))
                     || type.first().endsWith(QLatin1String("\"WLAN\"")),
                 qPrintable(type.first()));
        QCOMPARE(box.syncCalls().count(), 1);
    }
}

// Without a session bus the daemon still has to run its first cycle, save the time and stay alive.
void TestSync::withoutBus()
{
    Sandbox box;
    // The environment is handed over when the process is launched, so the variable has to go
    // before start().
    box.environment().remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    box.writeArmedSettings();
    const QString folder = box.makeFolder("one");
    box.writeDatabase(QStringLiteral("f.sqlite"), { { folder, "/1" } });
    box.start();
    // Waits for the end of the cycle in the log, which needs no bus, where the other tests use
    // waitForReady().
    QVERIFY(box.waitForLine(cycleEnd));
    QCOMPARE(box.syncCalls().count(), 1);
    QVERIFY(box.setting(QStringLiteral("lastSync")).toLongLong() > 0);
    QCOMPARE(box.daemon().state(), QProcess::Running);
}

// SIGKILL cannot be caught, so the daemon gets no chance to end its client itself. That row
// demands a way that works without any code of the daemon running at the end.
void TestSync::clientEndsWithDaemon_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGKILL") << int(SIGKILL);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGSEGV") << int(SIGSEGV); // as a crash would
}

// A client must not outlive the daemon that started it, or it could still be working on the folder
// when the next daemon starts its own. The second half shows that the interrupted run leaves the
// settings intact and does not hinder the next start.
void TestSync::clientEndsWithDaemon()
{
    QFETCH(int, signal);
    Sandbox box;
    box.writeArmedSettings({ { QStringLiteral("lastSync"), qlonglong(77) },
                             { QStringLiteral("ui/theme"), QStringLiteral("dark") } });
    box.writeDatabase(QStringLiteral("f.sqlite"), { { box.makeFolder("one"), "/1" } });
    // Keeps the client from finishing, so that the signal surely arrives in the middle of a run.
    // Set after start(), it could come too late.
    box.holdClient();
    box.start();
    // Waits for the client and not for the daemon's readiness, as the first cycle cannot end while
    // the client is held.
    QTRY_COMPARE_WITH_TIMEOUT(box.runningClientPids().count(), 1, 20000);
    const qint64 client = box.runningClientPids().first();
    QVERIFY(processAlive(client));

    QVERIFY(sendSignal(box.daemon().processId(), signal));
    // The daemon has to be gone before the client is looked at; the short limit that follows is
    // then measured from the daemon's end.
    QVERIFY(box.daemon().waitForFinished(5000));
    // Promptly, though the client is still held.
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(client), 1000);

    // The interrupted run changed nothing, and the next start syncs as usual.
    QCOMPARE(box.setting(QStringLiteral("lastSync")).toLongLong(), qlonglong(77));
    QCOMPARE(box.setting(QStringLiteral("ui/theme")).toString(), QStringLiteral("dark"));
    QCOMPARE(box.setting(QStringLiteral("password")).toString(), password);
    // Has to come before the second start, or the new client would be held as well and the daemon
    // would not finish its first cycle.
    box.releaseClient();
    box.start();
    QVERIFY(box.waitForReady());
    // Two, although the first client was seen to be dead: the list keeps the clients started in
    // this sandbox, one from each start, and is not limited to living ones.
    QCOMPARE(box.runningClientPids().count(), 2);
    QVERIFY(box.setting(QStringLiteral("lastSync")).toLongLong() > 77);
}

// A main function with a QCoreApplication, so the tests need no display. The moc output is
// included after it because a class with Q_OBJECT defined in a source file needs its generated
// code in the same unit.
QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
