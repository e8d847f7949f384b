// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The daemon driving each real sync client it finds against a WebDAV server on loopback.
#include "sandbox.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

#include <iterator>

#include <signal.h>

namespace {
// The clients the daemon can run, and what each needs beside itself.
struct Client
{
    // Serves as the executable to look up, the test data value and the name expected in the
    // daemon's log line about its binary.
    const char *name;
    const char *package;
    // Only its existence is checked; the tests never read or write it.
    const char *excludeList;
    const char *excludeFrom;
};
// Every data function loops over this array, so a new entry adds rows to all tests. initTestCase()
// compares its size with the number of clients that can't run.
const Client clients[] = {
    { "owncloudcmd", "owncloud-client-cmd", "/etc/ownCloud-client/sync-exclude.lst",
      "package owncloud-client; .ci/run installs it" },
    { "nextcloudcmd", "nextcloud-desktop-cmd", "/etc/Nextcloud/sync-exclude.lst",
      "package nextcloud-desktop-cmd" },
};

// Why the client cannot run here, or an empty text.
QString missingFor(const Client &client)
{
    // The executable is checked first, so a client that isn't installed is reported by its package
    // and not by its exclude list.
    if (QStandardPaths::findExecutable(QLatin1String(client.name)).isEmpty())
        return QStringLiteral("%1 not found (package %2)")
            .arg(QLatin1String(client.name), QLatin1String(client.package));
    if (!QFile::exists(QLatin1String(client.excludeList)))
        return QStringLiteral("%1 needs %2 (%3)")
            .arg(QLatin1String(client.name), QLatin1String(client.excludeList),
                 QLatin1String(client.excludeFrom));
    return QString();
}

// The reference points into the static array and stays valid throughout. An unknown name is a
// mistake in the test data and ends the program, as qFatal() does not return.
const Client &clientNamed(const QString &name)
{
    for (const Client &client : clients) {
        if (name == QLatin1String(client.name))
            return client;
    }
    qFatal("no client %s", qPrintable(name));
}

// A row name: the client, then the case.
QByteArray rowName(const Client &client, const char *testCase)
{
    // For example "owncloudcmd: wrong password". The client's name keeps the rows of one test
    // apart.
    return QByteArray(client.name) + ": " + testCase;
}

// This has to be a macro: QSKIP returns from the function it stands in, and from a helper function
// it would leave the test running without a client. The do-while makes it a single statement. Use
// it directly in a test function, before the daemon starts.
#define USE_CLIENT(box, name)                                                                      \
    do {                                                                                           \
        const QString missing = missingFor(clientNamed(name));                                     \
        if (!missing.isEmpty())                                                                    \
            QSKIP(qPrintable(missing));                                                            \
        (box).useRealClient(QStandardPaths::findExecutable(name));                                 \
    } while (false)
// Marks the end of one sync cycle. Tests wait for this line and also count it to learn how many
// cycles have run.
const QString cycleEnd = QStringLiteral("Velmord::syncDirs() - m_syncing = false");
// Milliseconds. It bounds whole cycles of a real client, both when waiting for a log line and when
// waiting for a reply on the bus.
const int clientTimeout = 120000;

// Replaces the content of an existing file. A failed QVERIFY returns from this helper only, so the
// test is marked as failed but goes on. The text is flushed when the QFile goes out of scope.
void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A missing file and an empty one both read as empty, so this can only prove that a file exists
// when the expected text isn't empty.
QByteArray readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// rclone behind the ownCloud layer of tests/e2e/ocserver.py, for one test.
class Server
{
public:
    // Starts the script and takes the first line of its standard output as the server's address.
    // If Python can't start or ends without a line, url stays empty, so callers must check it
    // before using the server. The script's error output goes straight to the test's own.
    Server(const QString &root, const QString &user, const QString &password, int throttle = 0)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"),
                        { QStringLiteral(OCSERVER_SCRIPT), QStringLiteral("--root"), root,
                          QStringLiteral("--user"), user, QStringLiteral("--password"), password,
                          QStringLiteral("--throttle"), QString::number(throttle) });
        if (m_process.waitForStarted(10000)) {
            // waitForReadyRead() may return with only part of a line, hence the loop. It also ends
            // when the process exits or stays silent for 30 seconds.
            while (!m_process.canReadLine() && m_process.waitForReadyRead(30000)) { }
            url = QString::fromUtf8(m_process.readLine().trimmed());
        }
    }
    // Closing standard input is the request to stop, which gives the script the chance to end
    // rclone too. Killing is the fallback after ten seconds, and the last wait collects the killed
    // process before QProcess is destroyed. The tests declare the Server after the Sandbox, so it
    // stops before the folder it serves is removed.
    ~Server()
    {
        m_process.closeWriteChannel(); // the fixture ends itself and rclone
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString url;

private:
    QProcess m_process;
};

// The client's partial download of name in folder: a hidden file named after it.
bool downloadInProgress(const QString &folder, const QString &name)
{
    // Without QDir::Hidden the partial file would not be listed.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        // For "big.bin", a non-empty ".big.bin.part" would count, while the finished "big.bin"
        // would not. The size check means that data has really arrived.
        if (entry.fileName() != name && entry.fileName().contains(name) && entry.size() > 0)
            return true;
    }
    return false;
}
} // namespace

// Each test lays out a server folder and a local folder under the Sandbox root, starts a Server,
// and only then writes the settings, because the address is known once the server runs. The
// database row links the two folders. Starting the daemon triggers its first cycle, and the
// results are read from the disk, the log and the bus.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void syncsBothWays_data();
    void syncsBothWays();
    void remoteSubfolder_data();
    void remoteSubfolder();
    void wrongPassword_data();
    void wrongPassword();
    void resumesAfterInterruption_data();
    void resumesAfterInterruption();

private:
    static void clientColumn();
};

// Skipping here skips the whole program, so it happens only when a tool needed by every test is
// absent or when no client at all can run. A single unusable client just skips its own rows
// through USE_CLIENT.
void TestEndToEnd::initTestCase()
{
    QStringList missing;
    if (QStandardPaths::findExecutable(QStringLiteral("rclone")).isEmpty())
        missing << QStringLiteral("rclone (package rclone)");
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        missing << QStringLiteral("python3 (package python3)");
    QStringList clientsMissing;
    for (const Client &client : clients) {
        const QString reason = missingFor(client);
        if (reason.isEmpty())
            qInfo("%s: %s", client.name,
                  qPrintable(QStandardPaths::findExecutable(QLatin1String(client.name))));
        else
            clientsMissing << reason;
    }
    // With two clients, one reason in the list lets the tests go on, and two reasons add the entry
    // that skips them.
    if (clientsMissing.count() == int(std::size(clients)))
        missing << QStringLiteral("a sync client: ") + clientsMissing.join(QStringLiteral("; "));
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs ") + missing.join(QStringLiteral(", "))));
}

// Defines the first column for all data functions. It has to be called before any row is added,
// and each row must begin with the client's name.
void TestEndToEnd::clientColumn()
{
    QTest::addColumn<QString>("client");
}

void TestEndToEnd::syncsBothWays_data()
{
    clientColumn();
    QTest::addColumn<QString>("hiddenfiles");
    QTest::addColumn<bool>("hiddenSynced");
    for (const Client &client : clients) {
        // nextcloudcmd 3.7 and 3.16 sync hidden files with or without its -h.
        const bool always = QByteArray(client.name) == "nextcloudcmd";
        // The last value is the expected result. Without "-h" it is false for owncloudcmd and true
        // for nextcloudcmd, so three of the four rows expect the hidden files on both sides.
        QTest::newRow(rowName(client, "hidden files synced"))
            << client.name << QStringLiteral("-h") << true;
        QTest::newRow(rowName(client, "hidden files left out"))
            << client.name << QString() << always;
    }
}

void TestEndToEnd::syncsBothWays()
{
    QFETCH(QString, client);
    QFETCH(QString, hiddenfiles);
    QFETCH(bool, hiddenSynced);
    Sandbox box;
    USE_CLIENT(box, client);
    // The random part makes the password unique to this run, so finding it in the log can only
    // mean that the daemon or its client printed it. Id128 gives plain hex digits without braces
    // or dashes, so the text needs no escaping that would hide it from the search.
    const QString password = QStringLiteral("S3cret-") + QUuid::createUuid().toString(QUuid::Id128);
    // The server's root is the "server" folder, so this folder is "/Photos" to the client, as the
    // database row says.
    const QString remote = box.root() + QStringLiteral("/server/Photos");
    QVERIFY(QDir().mkpath(remote));
    writeText(remote + QStringLiteral("/from-server.txt"), "made on the server\n");
    writeText(remote + QStringLiteral("/.hidden-on-server.txt"), "hidden on the server\n");
    const QString local = box.makeFolder(QStringLiteral("photos"));
    writeText(local + QStringLiteral("/from-phone.txt"), "made on the phone\n");
    writeText(local + QStringLiteral("/.hidden.txt"), "hidden\n");

    Server server(box.root() + QStringLiteral("/server"), QStringLiteral("alice"), password);
    QVERIFY(!server.url.isEmpty());
    box.writeSettings({ { QStringLiteral("username"), QStringLiteral("alice") },
                        { QStringLiteral("password"), password },
                        { QStringLiteral("serverURL"), server.url },
                        { QStringLiteral("timer"), 1 },
                        { QStringLiteral("hiddenfiles"), hiddenfiles } });
    box.writeDatabase(QStringLiteral("quavren.sqlite"), { { local, "/Photos" } });

    box.start();
    QVERIFY2(box.waitForLine(cycleEnd, clientTimeout), box.output().constData());
    // Proves that the cycle used the client of this row and not another one installed on the
    // machine.
    QVERIFY(box.logLines().contains(QStringLiteral("Using Local %1 Binary - Desktop").arg(client)));
    QVERIFY2(!box.output().contains("Sync Failed"), box.output().constData());
    QCOMPARE(readText(remote + QStringLiteral("/from-phone.txt")),
             QByteArray("made on the phone\n"));
    QCOMPARE(readText(local + QStringLiteral("/from-server.txt")),
             QByteArray("made on the server\n"));
    QCOMPARE(QFile::exists(remote + QStringLiteral("/.hidden.txt")), hiddenSynced);
    QCOMPARE(QFile::exists(local + QStringLiteral("/.hidden-on-server.txt")), hiddenSynced);
    if (hiddenSynced) {
        QCOMPARE(readText(remote + QStringLiteral("/.hidden.txt")), QByteArray("hidden\n"));
        QCOMPARE(readText(local + QStringLiteral("/.hidden-on-server.txt")),
                 QByteArray("hidden on the server\n"));
    }
    // toLongLong() gives 0 for text that isn't a number, so the check below also rejects a
    // malformed reply.
    const QString lastSync = box.callList(QStringLiteral("getLastSync"), clientTimeout).value(1);
    QVERIFY(lastSync.toLongLong() > 0);
    QCOMPARE(box.setting(QStringLiteral("lastSync")).toString(), lastSync);

    // A file made after start-up is on the server by the time forceSync answers.
    writeText(local + QStringLiteral("/later.txt"), "made later\n");
    QCOMPARE(box.callList(QStringLiteral("forceSync"), clientTimeout),
             QStringList({ QStringLiteral("Velmord::forceSync:"), QStringLiteral("syncing") }));
    QVERIFY2(!box.output().contains("Sync Failed"), box.output().constData());
    QCOMPARE(readText(remote + QStringLiteral("/later.txt")), QByteArray("made later\n"));
    // One cycle from the start and one from forceSync; asking for getLastSync adds none.
    QCOMPARE(box.logLines().count(cycleEnd), 2);

    // Comes last so that the search covers the log of both cycles.
    QVERIFY(!box.output().contains(password.toUtf8()));
}

void TestEndToEnd::remoteSubfolder_data()
{
    clientColumn();
    for (const Client &client : clients)
        QTest::newRow(rowName(client, "remote subfolder")) << client.name;
}

void TestEndToEnd::remoteSubfolder()
{
    QFETCH(QString, client);
    Sandbox box;
    USE_CLIENT(box, client);
    const QString password = QStringLiteral("S3cret-") + QUuid::createUuid().toString(QUuid::Id128);
    // A folder pair two levels down, with folders inside it on both sides.
    const QString remote = box.root() + QStringLiteral("/server/Albums/2026 Summer");
    QVERIFY(QDir().mkpath(remote + QStringLiteral("/beach")));
    writeText(remote + QStringLiteral("/beach/sand.txt"), "sand\n");
    const QString local = box.makeFolder(QStringLiteral("summer"));
    QVERIFY(QDir().mkpath(local + QStringLiteral("/hike/day 1")));
    writeText(local + QStringLiteral("/hike/day 1/trail.txt"), "trail\n");

    Server server(box.root() + QStringLiteral("/server"), QStringLiteral("dave"), password);
    QVERIFY(!server.url.isEmpty());
    box.writeSettings({ { QStringLiteral("username"), QStringLiteral("dave") },
                        { QStringLiteral("password"), password },
                        { QStringLiteral("serverURL"), server.url },
                        { QStringLiteral("timer"), 1 } });
    box.writeDatabase(QStringLiteral("quavren.sqlite"), { { local, "/Albums/2026 Summer" } });

    box.start();
    QVERIFY2(box.waitForLine(cycleEnd, clientTimeout), box.output().constData());
    QVERIFY2(!box.output().contains("Sync Failed"), box.output().constData());
    QCOMPARE(readText(local + QStringLiteral("/beach/sand.txt")), QByteArray("sand\n"));
    QCOMPARE(readText(remote + QStringLiteral("/hike/day 1/trail.txt")), QByteArray("trail\n"));

    // A change deep on the server reaches the phone at the next run: the folders' etags
    // tell the client where to look.
    writeText(remote + QStringLiteral("/beach/shell.txt"), "shell\n");
    // The call returns only after its cycle, so the new file can be checked at once without
    // polling.
    QCOMPARE(box.callList(QStringLiteral("forceSync"), clientTimeout).value(1),
             QStringLiteral("syncing"));
    QVERIFY2(!box.output().contains("Sync Failed"), box.output().constData());
    QCOMPARE(readText(local + QStringLiteral("/beach/shell.txt")), QByteArray("shell\n"));
    // Content of the folder pair must not end up one level higher on the server.
    QVERIFY(!QFile::exists(box.root() + QStringLiteral("/server/Albums/sand.txt")));
}

void TestEndToEnd::wrongPassword_data()
{
    clientColumn();
    for (const Client &client : clients)
        QTest::newRow(rowName(client, "wrong password")) << client.name;
}

void TestEndToEnd::wrongPassword()
{
    QFETCH(QString, client);
    Sandbox box;
    USE_CLIENT(box, client);
    const QString remote = box.root() + QStringLiteral("/server/Docs");
    QVERIFY(QDir().mkpath(remote));
    writeText(remote + QStringLiteral("/on-server.txt"), "server\n");
    const QString local = box.makeFolder(QStringLiteral("docs"));
    writeText(local + QStringLiteral("/note.txt"), "note\n");

    Server server(box.root() + QStringLiteral("/server"), QStringLiteral("bob"),
                  QStringLiteral("the-right-one"));
    QVERIFY(!server.url.isEmpty());
    const QString wrong = QStringLiteral("Wr0ng-") + QUuid::createUuid().toString(QUuid::Id128);
    // lastSync starts with a known value, so the checks at the end can tell that a failed run
    // leaves it alone.
    box.writeSettings({ { QStringLiteral("username"), QStringLiteral("bob") },
                        { QStringLiteral("password"), wrong },
                        { QStringLiteral("serverURL"), server.url },
                        { QStringLiteral("timer"), 1 },
                        { QStringLiteral("lastSync"), qlonglong(1514764800000) } });
    box.writeDatabase(QStringLiteral("quavren.sqlite"), { { local, "/Docs" } });

    box.start();
    QVERIFY2(box.waitForLine(cycleEnd, clientTimeout), box.output().constData());
    // The filter matches the quoted folder path together with the failure text. Exactly one such
    // line is expected for the one folder in the database.
    const QStringList failed
        = box.logLines().filter(quoted(local) + QStringLiteral("  - Sync Failed: "));
    QVERIFY2(failed.count() == 1, box.output().constData());
    QVERIFY(!box.output().contains("Sync Completed"));
    QVERIFY(!QFile::exists(remote + QStringLiteral("/note.txt")));
    QVERIFY(!QFile::exists(local + QStringLiteral("/on-server.txt")));
    // Read both over the bus and from the settings file, since the daemon's answer and the stored
    // value could differ.
    QCOMPARE(box.callList(QStringLiteral("getLastSync"), clientTimeout).value(1),
             QStringLiteral("1514764800000"));
    QCOMPARE(box.setting(QStringLiteral("lastSync")).toLongLong(), qlonglong(1514764800000));
    QVERIFY(!box.output().contains(wrong.toUtf8()));
}

void TestEndToEnd::resumesAfterInterruption_data()
{
    clientColumn();
    for (const Client &client : clients)
        QTest::newRow(rowName(client, "resumes after interruption")) << client.name;
}

void TestEndToEnd::resumesAfterInterruption()
{
    QFETCH(QString, client);
    Sandbox box;
    USE_CLIENT(box, client);
    const QString password = QStringLiteral("S3cret-") + QUuid::createUuid().toString(QUuid::Id128);
    const QString remote = box.root() + QStringLiteral("/server/Big");
    QVERIFY(QDir().mkpath(remote));
    QByteArray big;
    // Appends the lines "0", "1", "2" and so on until at least 2 MiB are reached. As the numbers
    // never repeat, a block that is lost, doubled or misplaced by the resumed download changes the
    // content.
    for (int i = 0; big.size() < 2 * 1024 * 1024; ++i)
        big += QByteArray::number(i) + '\n';
    writeText(remote + QStringLiteral("/big.bin"), big);
    const QString local = box.makeFolder(QStringLiteral("big"));

    // About four seconds for the file, so that the daemon can be stopped in the middle of it.
    Server server(box.root() + QStringLiteral("/server"), QStringLiteral("carol"), password,
                  512 * 1024);
    QVERIFY(!server.url.isEmpty());
    box.writeSettings({ { QStringLiteral("username"), QStringLiteral("carol") },
                        { QStringLiteral("password"), password },
                        { QStringLiteral("serverURL"), server.url },
                        { QStringLiteral("timer"), 1 },
                        { QStringLiteral("lastSync"), qlonglong(1514764800000) } });
    box.writeDatabase(QStringLiteral("quavren.sqlite"), { { local, "/Big" } });

    box.start();
    // Waits for the first received bytes, so the signal below arrives during the transfer and not
    // before it.
    QTRY_VERIFY_WITH_TIMEOUT(downloadInProgress(local, QStringLiteral("big.bin")), clientTimeout);
    // Must be read while the daemon lives: once it has ended, its children have another parent and
    // can't be found through its process id. This local list hides the array of the same name.
    const QList<qint64> clients = childrenOf(box.daemon().processId());
    QCOMPARE(clients.count(), 1);
    QVERIFY(sendSignal(box.daemon().processId(), SIGTERM));
    QVERIFY(box.daemon().waitForFinished(5000));
    // The client has to end along with the daemon; one left running would still be writing into
    // the folder when the next start begins its own run.
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(clients.first()), 1000);
    // An interrupted download must not appear under its final name, nor move lastSync forward.
    QVERIFY(!QFile::exists(local + QStringLiteral("/big.bin")));
    QCOMPARE(box.setting(QStringLiteral("lastSync")).toLongLong(), qlonglong(1514764800000));

    // The next start's cycle picks the folder up again and brings the file whole.
    box.start();
    QVERIFY2(box.waitForLine(cycleEnd, clientTimeout), box.output().constData());
    QVERIFY2(!box.output().contains("Sync Failed"), box.output().constData());
    QVERIFY(readText(local + QStringLiteral("/big.bin")) == big);
    // The partial file must be gone as well, not left beside the finished one.
    QVERIFY(!downloadInProgress(local, QStringLiteral("big.bin")));
    QVERIFY(box.setting(QStringLiteral("lastSync")).toLongLong() > 1514764800000);
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
