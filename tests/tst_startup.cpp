// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and the settings file, seen from outside the running daemon.
#include "sandbox.h"

#include <QFile>
#include <QSettings>
#include <QTest>

#include <unistd.h>

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void withoutSettingsFile();
    void incompleteCredentials_data();
    void incompleteCredentials();
    void interval_data();
    void interval();
    void lastSyncFromFile_data();
    void lastSyncFromFile();
    void versionWriteKeepsTheAppsFile();
    void unusableSettingsFile_data();
    void unusableSettingsFile();
    void settingsOfEitherQt_data();
    void settingsOfEitherQt();
    void unparsableLineKeepsVersionKey();
    void newSettingsFileIsPrivate();
    void handEditedSettingsFile_data();
    void handEditedSettingsFile();
    void readOnlySettingsFile();
};

namespace {
// How the app that wrote the file reads it back: a Qt 5 app reads raw bytes as Latin-1 and
// never writes them, a Qt 6 app reads them as UTF-8; both take escapes as code points.
QVariant appReads(const QString &path, bool qt6App, const QString &key)
{
    // A new QSettings object for each call, so the value comes from a reader set up for the wanted
    // encoding.
    QSettings settings(path, QSettings::IniFormat);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // In a Qt 5 build the codec has to be set before the first value is read, or raw UTF-8 bytes
    // would come back as Latin-1 characters.
    if (qt6App)
        settings.setIniCodec("UTF-8");
#else
    Q_UNUSED(qt6App) // the escaped form is ASCII, which Qt 6 reads as Qt 5 does
#endif
    return settings.value(key);
}

QList<QByteArray> lines(const QByteArray &text)
{
    // Text that ends in a newline leaves an empty last piece, which is removed. Blank lines inside
    // are kept: "a\n\nb\n" gives "a", "" and "b", so a comparison of two lists notices a lost
    // blank line.
    QList<QByteArray> out = text.split('\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}
} // namespace

void TestStartup::settingsOfEitherQt_data()
{
    // In the server URL, the letters b and e after the ü are hexadecimal digits. Left plain they
    // would be read as part of the escape before them, so they are escaped as well; the raw UTF-8
    // row needs the same in its C++ literal.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("qt6App");
    // As each version's QSettings writes jürgen, pässwörd€ and https://wolke.example/über.
    QTest::newRow("escaped, by a Qt 5 app")
        << QByteArray("[General]\npassword=p\\xe4ssw\\xf6rd\\x20ac\n"
                      "serverURL=https://wolke.example/\\xfc\\x62\\x65r\ntimer=1\n"
                      "username=j\\xfcrgen\n\n[ui]\ntheme=d\\xfcnkel\n")
        << false;
    QTest::newRow("raw UTF-8, by a Qt 6 app")
        << QByteArray("[General]\npassword=p\xc3\xa4ssw\xc3\xb6rd\xe2\x82\xac\n"
                      "serverURL=https://wolke.example/\xc3\xbc\x62\x65r\ntimer=1\n"
                      "username=j\xc3\xbcrgen\n\n[ui]\ntheme=d\xc3\xbcnkel\n")
        << true;
}

// The daemon has to read the settings in either form and then add its own two keys in a form which
// that same app can read, with the app's lines unchanged.
void TestStartup::settingsOfEitherQt()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, qt6App);
    Sandbox box;
    box.writeSettingsText(text);
    // Readable by the group, unlike the mode a newly created settings file gets, so a rewrite that
    // replaced the file without carrying its mode over would be noticed at the end.
    QFile::setPermissions(box.settingsPath(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    const QString user = QStringLiteral("j\u00fcrgen"),
                  password = QStringLiteral("p\u00e4ssw\u00f6rd\u20ac");
    const QString server = QStringLiteral("https://wolke.example/\u00fcber");
    // Checks the test data first: the simulated app must read the three values as intended, or a
    // later mismatch would say nothing about the daemon.
    for (const auto &[key, value] :
         { std::pair { "username", user }, { "password", password }, { "serverURL", server } })
        QCOMPARE(appReads(box.settingsPath(), qt6App, QLatin1String(key)).toString(), value);
    // A version text that needs escaping and quoting in the file.
    box.setVersionOutput("owncloudcmd version 2,11 \xc3\xbc\n");
    const QString folder = box.makeFolder("f");
    box.writeDatabase(QStringLiteral("f.sqlite"), { { folder, "/F" } });
    box.start();
    QVERIFY(box.waitForReady());

    // The daemon read the app's values right, whichever form they are in.
    QCOMPARE(box.syncCalls().count(), 1);
    // The user name and the password are the client's first four arguments, and the remote address
    // its last: the server URL, the WebDAV path and the folder's remote path "/F".
    const QStringList call = box.syncCalls().first();
    QCOMPARE(
        call.mid(0, 4),
        QStringList({ QStringLiteral("--user"), user, QStringLiteral("--password"), password }));
    QCOMPARE(call.last(), server + QStringLiteral("/remote.php/webdav/F"));

    // Its two writes added their lines and left every byte of the app's lines as they were.
    QList<QByteArray> after = lines(box.settingsText());
    QCOMPARE(after.count(), lines(text).count() + 2);
    QList<QByteArray> own;
    // Goes from the end to the start because takeAt() shifts the lines behind the removed one; the
    // indexes still to be visited stay valid.
    for (int i = after.count() - 1; i >= 0; --i) {
        if (after[i].startsWith("owncloudcmdVersion=") || after[i].startsWith("lastSync="))
            own << after.takeAt(i);
    }
    // What remains after taking out the two own lines must be the original text, line by line and
    // in the same order.
    QCOMPARE(after, lines(text));
    QCOMPARE(own.count(), 2);
    QCOMPARE(appReads(box.settingsPath(), qt6App, QStringLiteral("owncloudcmdVersion")).toString(),
             QStringLiteral("owncloudcmd version 2,11 \u00fc"));
    QCOMPARE(appReads(box.settingsPath(), qt6App, QStringLiteral("lastSync")).toLongLong(),
             box.callList(QStringLiteral("getLastSync")).value(1).toLongLong());
    // A key in another section must still be found there, which would fail if the new lines had
    // been put in the wrong place.
    QCOMPARE(appReads(box.settingsPath(), qt6App, QStringLiteral("ui/theme")).toString(),
             QStringLiteral("d\u00fcnkel"));
    // The mask keeps the user, group and other bits and drops the owner bits (0x7000), which QFile
    // reports separately.
    QCOMPARE(QFile::permissions(box.settingsPath()) & 0x0777,
             QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
}

void TestStartup::unparsableLineKeepsVersionKey()
{
    Sandbox box;
    // QSettings takes ";" as the start of a comment, not "#". The first line has no "=" either, so
    // it is a format error to QSettings, yet it must not stop the daemon from adding its key.
    const QByteArray text("# written by hand\n[General]\nusername=alice\n");
    box.writeSettingsText(text);
    box.setVersionOutput("owncloudcmd version 2.11.0\n");
    box.start();
    QVERIFY(box.waitForReady());
    QVERIFY2(!box.output().contains("not in INI format"), box.output().constData());
    QCOMPARE(box.setting(QStringLiteral("owncloudcmdVersion")).toString(),
             QStringLiteral("owncloudcmd version 2.11.0"));
    // The new key has to come after the text that was there, which stays byte for byte the same.
    QVERIFY(box.settingsText().startsWith(text));
}

void TestStartup::newSettingsFileIsPrivate()
{
    Sandbox box;
    // Takes away the whole directory and not just the file, so the daemon has to create both
    // before it can write its version key.
    QVERIFY(QDir(box.root() + QStringLiteral("/config/quavren")).removeRecursively());
    box.start();
    QVERIFY(box.waitForReady());
    QVERIFY(QFile::exists(box.settingsPath()));
    // Read and write for the user and nothing for group and others, as the file may come to hold a
    // password.
    QCOMPARE(QFile::permissions(box.settingsPath()) & 0x0777, QFile::ReadUser | QFile::WriteUser);
}

void TestStartup::withoutSettingsFile()
{
    Sandbox box;
    QVERIFY(box.isValid());
    box.setVersionOutput("owncloudcmd version 9.8.7\n");
    box.start();
    QVERIFY(box.waitForReady());

    // The order shows the path through start-up: the name on the bus comes first, then the
    // settings, then the choice of client, and the missing credentials are noticed last.
    QVERIFY(box.hasLinesInOrder({
        QStringLiteral("[velmord](Velmord::Velmord()) - Registering with dbus"),
        QStringLiteral("No Settings File - Quiting"),
        quoted(QStringLiteral("Retrieve settings from ") + box.settingsPath()),
        QStringLiteral("Arm64"),
        QStringLiteral("Using Local owncloudcmd Binary - Desktop"),
        QStringLiteral("Connection details missing  - Quiting"),
    }));
    QCOMPARE(box.logLines().first(),
             QStringLiteral("[velmord](Velmord::Velmord()) - Registering with dbus"));
    // The version key is written even though there was no file.
    QCOMPARE(box.setting(QStringLiteral("owncloudcmdVersion")).toString(),
             QStringLiteral("owncloudcmd version 9.8.7"));
    // This line belongs to a daemon with a sync interval in force, see interval(); without
    // credentials start-up does not get that far.
    QVERIFY(!box.output().contains("Writeable Path:"));
    QCOMPARE(box.callList(QStringLiteral("dbusStatus")),
             QStringList({ QStringLiteral("Syncing"), QStringLiteral("false") }));
    QCOMPARE(box.callList(QStringLiteral("getLastSync")),
             QStringList({ QStringLiteral("lastSync"), QStringLiteral("0") }));
    // Missing settings are no reason to exit: the process stays and goes on answering on the bus.
    QCOMPARE(box.daemon().state(), QProcess::Running);
}

void TestStartup::incompleteCredentials_data()
{
    QTest::addColumn<QString>("emptyKey");
    QTest::newRow("no user name") << QStringLiteral("username");
    QTest::newRow("empty password") << QStringLiteral("password");
    QTest::newRow("no server URL") << QStringLiteral("serverURL");
}

void TestStartup::incompleteCredentials()
{
    QFETCH(QString, emptyKey);
    Sandbox box;
    // The settings are complete except for the one key, which is overwritten with an empty value,
    // so each row shows that this key alone is enough to hold the daemon back.
    box.writeArmedSettings({ { emptyKey, QString() } });
    // A folder is there to be synced, so the absence of client calls below comes from the
    // credentials and not from an empty database.
    box.writeDatabase(QStringLiteral("folders.sqlite"), { { box.makeFolder("a"), "/a" } });
    box.start();
    QVERIFY(box.waitForReady());

    QVERIFY(box.hasLinesInOrder({ QStringLiteral("Using Local owncloudcmd Binary - Desktop"),
                                  QStringLiteral("Connection details missing  - Quiting") }));
    QVERIFY(!box.output().contains("Writeable Path:"));
    QVERIFY(!box.output().contains("Sync Frequency"));
    QVERIFY(box.syncCalls().isEmpty());
    // A forced cycle runs over the empty folder map.
    QCOMPARE(box.callList(QStringLiteral("forceSync")).value(1), QStringLiteral("syncing"));
    QVERIFY(box.syncCalls().isEmpty());
}

void TestStartup::interval_data()
{
    QTest::addColumn<QVariant>("timer");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("rejected");

    const QString off = QStringLiteral("Velmord::Velmord - No Sync - Sync interval: 0");
    QTest::newRow("missing") << QVariant() << off << false;
    QTest::newRow("zero") << QVariant(0) << off << false;
    // A text that is no number counts as 0, so it switches the interval off without the warning
    // that out-of-range numbers get.
    QTest::newRow("text") << QVariant(QStringLiteral("hourly")) << off << false;
    QTest::newRow("one hour") << QVariant(1) << QStringLiteral("Sync Frequency:  \"3600 seconds\"")
                              << false;
    QTest::newRow("two hours") << QVariant(2) << QStringLiteral("Sync Frequency:  \"7200 seconds\"")
                               << false;
    // 596 hours are 2,145,600 seconds or 2,145,600,000 milliseconds, which still fits a signed
    // 32-bit int (2,147,483,647). The next row's 597 hours would be 2,149,200,000 milliseconds and
    // no longer fit.
    QTest::newRow("largest") << QVariant(596)
                             << QStringLiteral("Sync Frequency:  \"2145600 seconds\"") << false;
    QTest::newRow("one too many") << QVariant(597) << off << true;
    QTest::newRow("negative") << QVariant(-1) << off << true;
    // So large that even the number of seconds would overflow 32 bits: a check made after such a
    // multiplication could see a wrapped value that looks acceptable.
    QTest::newRow("huge") << QVariant(2000000000) << off << true;
}

void TestStartup::interval()
{
    QFETCH(QVariant, timer);
    QFETCH(QString, line);
    QFETCH(bool, rejected);

    Sandbox box;
    box.writeArmedSettings({ { QStringLiteral("timer"), timer } });
    box.start();
    QVERIFY(box.waitForReady());
    QVERIFY2(box.logLines().contains(line), box.output().constData());

    // Whether the interval is in force follows from the expected line, so a row needs no extra
    // column for it.
    const bool armed = line.startsWith(QLatin1String("Sync Frequency"));
    QCOMPARE(box.output().contains("Writeable Path:"), armed);
    QCOMPARE(box.output().contains("Sync Frequency"), armed);
    const QString warning = QStringLiteral(
        "Velmord::Velmord - Sync interval out of range (0 to 596 hours), ignored: %1");
    // Compared in both directions: a rejected value must be named in the warning, and an accepted
    // or absent one must not cause it.
    QCOMPARE(box.logLines().contains(warning.arg(timer.toString())), rejected);
}

void TestStartup::lastSyncFromFile_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("reported");
    QTest::newRow("stored") << QVariant(qlonglong(1514764800000))
                            << QStringLiteral("1514764800000");
    // This is 2^53 + 1, which a double cannot hold: a conversion through floating point would
    // report 9007199254740992 instead.
    QTest::newRow("beyond 32 bits")
        << QVariant(qlonglong(9007199254740993)) << QStringLiteral("9007199254740993");
    QTest::newRow("negative") << QVariant(qlonglong(-5)) << QStringLiteral("-5");
    QTest::newRow("text") << QVariant(QStringLiteral("yesterday")) << QStringLiteral("0");
}

// The settings hold no folders, so no run replaces the stored time and getLastSync reports what
// was read from the file.
void TestStartup::lastSyncFromFile()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, reported);
    Sandbox box;
    box.writeArmedSettings({ { QStringLiteral("lastSync"), stored } });
    box.start();
    QVERIFY(box.waitForReady());
    QCOMPARE(box.callList(QStringLiteral("getLastSync")),
             QStringList({ QStringLiteral("lastSync"), reported }));
}

void TestStartup::versionWriteKeepsTheAppsFile()
{
    Sandbox box;
    // The values cover a boolean, a key inside a section, and a text with "=", ";", quotes, a
    // comma and non-ASCII characters, each of which has a meaning or needs quoting in an INI file.
    box.writeArmedSettings(
        { { QStringLiteral("hiddenfiles"), QStringLiteral("-h") },
          { QStringLiteral("mobileData"), true },
          { QStringLiteral("ui/theme"), QStringLiteral("dark") },
          { QStringLiteral("note"), QStringLiteral("a=b; \"quoted\", \xe2\x9c\x93") } });
    QFile::setPermissions(box.settingsPath(), QFile::ReadOwner | QFile::WriteOwner);
    // Taken through the same reader as the later comparison, so this test is about values and
    // types; settingsOfEitherQt() is the one that compares the bytes.
    const QVariantMap before { { QStringLiteral("username"), box.setting("username") },
                               { QStringLiteral("password"), box.setting("password") },
                               { QStringLiteral("serverURL"), box.setting("serverURL") },
                               { QStringLiteral("timer"), box.setting("timer") },
                               { QStringLiteral("hiddenfiles"), box.setting("hiddenfiles") },
                               { QStringLiteral("mobileData"), box.setting("mobileData") },
                               { QStringLiteral("ui/theme"), box.setting("ui/theme") },
                               { QStringLiteral("note"), box.setting("note") } };
    box.setVersionOutput("owncloudcmd version 2.11.0\n");
    box.start();
    QVERIFY(box.waitForReady());

    QCOMPARE(box.setting(QStringLiteral("owncloudcmdVersion")).toString(),
             QStringLiteral("owncloudcmd version 2.11.0"));
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(box.setting(it.key()), it.value());
    // The file holds the user's password: it must stay private.
    QCOMPARE(QFile::permissions(box.settingsPath()) & 0x0077, QFile::Permissions());
}

void TestStartup::unusableSettingsFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("directory");
    QByteArray random;
    // A fixed sequence that repeats on every run: it begins with 13 and 252, and since 7919 is
    // odd, 256 steps reach each byte value once. The 512 bytes therefore contain every value
    // twice, zero and newline included.
    for (int i = 0; i < 512; ++i)
        random.append(char((i * 7919 + 13) % 256));
    QTest::newRow("random bytes") << random << false;
    QTest::newRow("not INI") << QByteArray("{\"username\": \"alice\"}\n") << false;
    QTest::newRow("a directory") << QByteArray() << true;
}

void TestStartup::unusableSettingsFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, directory);
    Sandbox box;
    // A directory at the file's path can be neither read nor written as a file, and the daemon
    // must cope with it as it does with bad contents.
    if (directory)
        QDir().mkpath(box.settingsPath());
    else
        box.writeSettingsText(content);
    box.start();
    QVERIFY(box.waitForReady());
    QVERIFY(box.logLines().contains(QStringLiteral("Connection details missing  - Quiting")));
    QCOMPARE(box.callList(QStringLiteral("dbusStatus")),
             QStringList({ QStringLiteral("Syncing"), QStringLiteral("false") }));
    // What was there is kept, with a line that says why nothing was written.
    QVERIFY2(box.logLines().contains(
                 QStringLiteral(
                     "Velmord::Velmord - Settings file is not in INI format, left unchanged: ")
                 + quoted(box.settingsPath())),
             box.output().constData());
    // Either the directory is still a directory, or the file has exactly the bytes it had before.
    if (directory)
        QVERIFY(QFileInfo(box.settingsPath()).isDir());
    else
        QCOMPARE(box.settingsText(), content);
}

void TestStartup::handEditedSettingsFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("armed");
    QTest::addColumn<QString>("warning"); // empty: the file gets the version key
    const QByteArray bom("\xef\xbb\xbf");
    const QByteArray keys("username=alice\npassword=secret\nserverURL=https://cloud.example\n"
                          "timer=1\n");
    QTest::newRow("BOM before the keys") << QByteArray(bom + keys) << true << QString();
    // The lastSync here belongs to the section [Sync], so the daemon must report 0 and not 17. The
    // credentials follow under [General] and have to be found although another section came first.
    QTest::newRow("BOM before another section")
        << QByteArray(bom + "[Sync]\nlastSync=17\n[General]\n" + keys) << true << QString();
    // If the backslash joined the next line to the comment, the user name would be lost and the
    // sync interval would not be in force.
    QTest::newRow("comment ending in a backslash")
        << QByteArray("; C:\\\n" + keys + "[accounts]\nlastSync=17\n") << true << QString();
    // The quote is never closed, so the lines after it belong to the value and no credentials are
    // found. A key added at the end would end up inside that value too, hence the refusal to
    // write.
    QTest::newRow("BOM before a line that never ends")
        << QByteArray(bom + "motd=\"never closed\n" + keys) << false
        << QStringLiteral("Velmord::Velmord - Settings file too unusual to edit safely, left "
                          "unchanged: ");
}

void TestStartup::handEditedSettingsFile()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, armed);
    QFETCH(QString, warning);
    Sandbox box;
    box.writeSettingsText(text);
    box.setVersionOutput("owncloudcmd version 2.11.0\n");
    box.start();
    QVERIFY(box.waitForReady());

    // Both builds read the keys after a BOM, and no key of a section as a top-level one.
    QCOMPARE(box.logLines().contains(QStringLiteral("Sync Frequency:  \"3600 seconds\"")), armed);
    QCOMPARE(box.callList(QStringLiteral("getLastSync")),
             QStringList({ QStringLiteral("lastSync"), QStringLiteral("0") }));
    if (warning.isEmpty()) {
        QCOMPARE(box.setting(QStringLiteral("owncloudcmdVersion")).toString(),
                 QStringLiteral("owncloudcmd version 2.11.0"));
        // The first three bytes are the length of a BOM, so this shows that a file which began
        // with one still does.
        QVERIFY(box.settingsText().startsWith(text.left(3)));
        QVERIFY2(!box.output().contains("left unchanged"), box.output().constData());
    } else {
        QVERIFY2(box.logLines().contains(warning + quoted(box.settingsPath())),
                 box.output().constData());
        // When the daemon declines to edit the file, not a single byte may differ.
        QCOMPARE(box.settingsText(), text);
    }
}

void TestStartup::readOnlySettingsFile()
{
    // Root is not bound by the mode bits, so the write would succeed and the case could not be
    // shown.
    if (geteuid() == 0)
        QSKIP("root may write any file (tst_inifile checks this file as another user)");
    Sandbox box;
    box.writeArmedSettings();
    const QByteArray text = box.settingsText();
    // Removed only after the settings have been written and read back, since from here on the test
    // could not write the file either.
    QVERIFY(QFile::setPermissions(box.settingsPath(), QFile::ReadOwner));
    const QString folder = box.makeFolder("f");
    box.writeDatabase(QStringLiteral("f.sqlite"), { { folder, "/F" } });
    box.start();
    QVERIFY(box.waitForReady());
    // Failing to store anything does not keep the folder from being synced.
    QCOMPARE(box.syncCalls().count(), 1);
    // One line for both writes, the version's at start-up and the folder run's.
    const QString line
        = QStringLiteral("Velmord::Velmord - Settings file is read-only, left unchanged: ")
        + quoted(box.settingsPath());
    // Two writes are attempted, but the line may appear just once, and the next check makes sure
    // the folder run does not report it in words of its own.
    QCOMPARE(box.logLines().count(line), 1);
    QVERIFY(!box.output().contains("syncDir() - Settings file"));
    QCOMPARE(box.settingsText(), text);
    // This mask keeps the owner, group and other bits: reading by the owner must be all that is
    // set, so the daemon did not make the file writable to get its keys in.
    QCOMPARE(QFile::permissions(box.settingsPath()) & 0x7077, QFile::ReadOwner);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
