// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Finding and reading the app's folder database, seen from outside the daemon.
#include "sandbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

namespace {
// A path that can't be opened as a file, such as a directory or a missing file, gives an empty
// result. An existing empty file gives a real 32-byte hash, so the two cases stay distinct.
QByteArray checksum(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Runs the statements over a connection of its own. SQLite creates a missing file on opening,
// which the case without the right columns relies on. The inner block destroys the query and the
// database handle first, because removeDatabase() must not be called while either still uses the
// connection.
void runSql(const QString &path, const QStringList &statements)
{
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        for (const QString &statement : statements)
            QVERIFY2(query.exec(statement), qPrintable(statement));
    }
    QSqlDatabase::removeDatabase(name);
}

// The remote URL (last argument) of every folder run, without the server part.
QStringList remotes(const Sandbox &box)
{
    QStringList out;
    for (const QStringList &call : box.syncCalls())
        out << call.last().mid(int(qstrlen("https://cloud.example/remote.php/webdav")));
    return out;
}
} // namespace

class TestFolderDb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstMatchIgnoringCase();
    void rowsIntoFolderMap();
    void oddValuesReadAsText();
    void unusableDatabase_data();
    void unusableDatabase();
    void noDatabase();
};

void TestFolderDb::firstMatchIgnoringCase()
{
    Sandbox box;
    box.writeArmedSettings();
    const QString a = box.makeFolder("a"), b = box.makeFolder("b"), c = box.makeFolder("c");
    // Each file names a different remote folder, so the run itself tells which database was read.
    // "A.SQLITE" is written second and must still win, and "0.sqlite-journal" would sort before it
    // but doesn't end in the right suffix.
    const QString bPath = box.writeDatabase(QStringLiteral("b.sqlite"), { { b, "/from-b" } });
    box.writeDatabase(QStringLiteral("A.SQLITE"), { { a, "/from-A" } });
    box.writeDatabase(QStringLiteral("c.sqlite"), { { c, "/from-c" } });
    box.writeDatabase(QStringLiteral("0.sqlite-journal"), { { c, "/from-journal" } });
    const QByteArray bSum = checksum(bPath);
    box.start();
    QVERIFY(box.waitForReady());

    const QString dir = box.databaseDir();
    QVERIFY(box.hasLinesInOrder({
        QStringLiteral("Writeable Path:  ") + quoted(dir),
        QStringLiteral("DB Name:  ") + quoted(QStringLiteral("A.SQLITE")),
        QStringLiteral("Attempting to access DB:  ") + quoted(dir + QStringLiteral("/A.SQLITE")),
        QStringLiteral("Database: connection ok"),
        QStringLiteral("Database Tables: \"SyncFolders\""),
        QStringLiteral("Sync Frequency:  \"3600 seconds\""),
    }));
    // A single run also shows that the other databases aren't merged in.
    QCOMPARE(remotes(box), QStringList { QStringLiteral("/from-A") });
    QCOMPARE(checksum(bPath), bSum);
}

void TestFolderDb::rowsIntoFolderMap()
{
    Sandbox box;
    box.writeArmedSettings();
    // The upper-case B tells a case-sensitive order from one that ignores case: "x/B" comes before
    // "x/a" because B has the lower character code.
    const QString lower = box.makeFolder("x/a"), upper = box.makeFolder("x/B");
    // Four rows make three entries. The first and the last share a key, so "/last wins" replaces
    // "/first", while the key with the trailing slash stands on its own.
    const QString path = box.writeDatabase(QStringLiteral("folders.sqlite"),
                                           { { lower, "/first" },
                                             { upper, "/upper" },
                                             { lower + QLatin1Char('/'), "/slash" },
                                             { lower, "/last wins" } });
    const QByteArray sum = checksum(path);
    box.start();
    QVERIFY(box.waitForReady());

    // Keys exactly as stored: a trailing slash makes another entry; order is by key.
    QCOMPARE(remotes(box),
             QStringList({ QStringLiteral("/upper"), QStringLiteral("/last wins"),
                           QStringLiteral("/slash") }));
    QCOMPARE(checksum(path), sum);
}

void TestFolderDb::oddValuesReadAsText()
{
    Sandbox box;
    box.writeArmedSettings();
    const QString folder = box.makeFolder("odd");
    // The empty list creates the table without rows; the statements below fill it with values that
    // aren't text.
    const QString path = box.writeDatabase(QStringLiteral("folders.sqlite"), {});
    // The rows hold integers, a blob and NULLs. The blob consists of the folder path's own bytes
    // in hex, so "/a" would be written X'2f61', and reading it as text gives back a usable path.
    runSql(
        path,
        { QStringLiteral("INSERT INTO SyncFolders (local, remote) VALUES (42, 7)"),
          QStringLiteral("INSERT INTO SyncFolders (local, remote) VALUES (X'%1', NULL)")
              .arg(QString::fromLatin1(folder.toUtf8().toHex())),
          QStringLiteral("INSERT INTO SyncFolders (local, remote) VALUES (NULL, '/null local')") });
    box.start();
    QVERIFY(box.waitForReady());

    QVERIFY(box.logLines().contains(QStringLiteral("Directory:  \"42\"  Doesn't exist")));
    // A NULL local path reads as the empty path, which names the daemon's working folder.
    QCOMPARE(box.syncCalls().count(), 2);
    // Runs follow the order of the keys, so the empty path comes first and the real folder second.
    // The entry "42" never reaches the client because no such folder exists.
    QCOMPARE(box.syncCalls().at(0).value(6), QString());
    QCOMPARE(box.syncCalls().at(1).value(6), folder);
    QCOMPARE(remotes(box), QStringList({ QStringLiteral("/null local"), QString() }));
}

// Each row pairs a kind of file with the log lines it should cause. SQLite opens a file without
// reading its content, so even random bytes report a working connection; only the directory fails
// at that point.
void TestFolderDb::unusableDatabase_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("lines");
    // Qt's SQLite driver always lists its system table among all tables.
    QTest::newRow("random bytes") << "random"
                                  << QStringList { QStringLiteral("Database: connection ok"),
                                                   QStringLiteral(
                                                       "Database Tables: \"sqlite_master\"") };
    QTest::newRow("no tables") << "empty"
                               << QStringList { QStringLiteral("Database: connection ok"),
                                                QStringLiteral(
                                                    "Database Tables: \"sqlite_master\"") };
    QTest::newRow("table without the columns")
        << "columns"
        << QStringList { QStringLiteral("Database: connection ok"),
                         QStringLiteral("Database Tables: \"SyncFolders\"") };
    QTest::newRow("empty table") << "rows"
                                 << QStringList { QStringLiteral("Database: connection ok"),
                                                  QStringLiteral(
                                                      "Database Tables: \"SyncFolders\"") };
    QTest::newRow("a directory") << "directory"
                                 << QStringList { QStringLiteral(
                                        "Error: connection with database fail") };
}

// Whatever is found at the database path, start-up must carry on to the timer and leave no folders
// to sync.
void TestFolderDb::unusableDatabase()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, lines);
    Sandbox box;
    box.writeArmedSettings();
    const QString path = box.databaseDir() + QStringLiteral("/app.sqlite");
    if (kind == QLatin1String("random")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The unsigned product wraps around in a defined way, so the bytes are the same on every
        // run. The first one is 0, which already differs from the text that starts a SQLite file.
        for (int i = 0; i < 4096; ++i)
            file.putChar(char((i * 2654435761u) >> 13));
    } else if (kind == QLatin1String("empty")) {
        // Opening for writing creates a file of zero bytes, which SQLite accepts as a database
        // without tables.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("columns")) {
        // The table has the expected name but columns called a and b, so asking it for local and
        // remote fails.
        runSql(path,
               { QStringLiteral("CREATE TABLE SyncFolders (a, b)"),
                 QStringLiteral("INSERT INTO SyncFolders VALUES ('/tmp', '/x')") });
    } else if (kind == QLatin1String("rows")) {
        box.writeDatabase(QStringLiteral("app.sqlite"), {});
    } else {
        // Creates a directory under the database's own name. Its checksum is empty before and
        // after, so for this kind the listing at the end is the stronger check.
        QVERIFY(QDir().mkpath(path));
    }
    const QByteArray sum = checksum(path);
    box.start();
    QVERIFY(box.waitForReady());

    QVERIFY2(box.hasLinesInOrder(
                 QStringList { QStringLiteral("Attempting to access DB:  ") + quoted(path) } + lines
                 + QStringList { QStringLiteral("Sync Frequency:  \"3600 seconds\"") }),
             box.output().constData());
    // No folders: no start-up cycle, and the app's file is as it was.
    QVERIFY(!box.output().contains("m_syncing = true"));
    QCOMPARE(checksum(path), sum);
    // Also catches journal or other side files that opening the database could leave in the app's
    // folder.
    QCOMPARE(QDir(box.databaseDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList { QStringLiteral("app.sqlite") });
}

void TestFolderDb::noDatabase()
{
    Sandbox box;
    box.writeArmedSettings();
    // Removes the folder itself, not just its content, so the later check can show that the daemon
    // doesn't create it again.
    QVERIFY(QDir(box.databaseDir()).removeRecursively());
    box.start();
    QVERIFY(box.waitForReady());
    QVERIFY(box.hasLinesInOrder(
        { QStringLiteral("Writeable Path:  ") + quoted(box.databaseDir()),
          QStringLiteral("No folder database found in ") + quoted(box.databaseDir()),
          QStringLiteral("Sync Frequency:  \"3600 seconds\"") }));
    QVERIFY(!box.output().contains("DB Name:"));
    QVERIFY(!QFileInfo::exists(box.databaseDir()));
    // The daemon must keep answering on the bus without a database, and report that no sync is
    // running.
    QCOMPARE(box.callList(QStringLiteral("dbusStatus")).value(1), QStringLiteral("false"));
}

QTEST_GUILESS_MAIN(TestFolderDb)
#include "tst_folderdb.moc"
