// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Slots that no flow of the daemon invokes, reached in-process by name.
#include "sandbox.h"
#include "velmord.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QTest>
#include <QTimer>

namespace {
// Filled by collect() while it is installed as the message handler, and emptied before each test
// or data row.
QStringList messages;

// Keeps the text alone and drops type and source position, so the tests compare wording and order
// but not severity.
void collect(QtMsgType, const QMessageLogContext &, const QString &message)
{
    messages << message;
}

QString initiate(const QString &path)
{
    return QStringLiteral("Directory:  ") + quoted(path) + QStringLiteral("  - Initiate Sync");
}
} // namespace

// The tests share one sandbox, whose environment is copied into this process before any Velmord is
// built. Those that need a daemon object write their settings first, since the constructor already
// acts on them, and then call its private slots by name through the meta-object system. Files and
// recorded client calls outlive a single test, so a test replaces the database it needs and
// compares call counts with a starting value.
class TestUnreached : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void methodTable();
    void loadDB_data();
    void loadDB();
    void watchList();
    void emptyWatchList();
    void runWithoutTimer();

private:
    // Has to outlive every Velmord built here, as the process environment refers to it from
    // initTestCase on.
    std::unique_ptr<Sandbox> m_box;
};

void TestUnreached::initTestCase()
{
    m_box = std::make_unique<Sandbox>();
    QVERIFY(m_box->isValid());
    const QProcessEnvironment env = m_box->environment();
    // The daemon object lives in this process, so it and the clients it starts see the sandbox
    // only through this process's own environment.
    for (const QString &key : env.keys())
        qputenv(key.toUtf8().constData(), env.value(key).toUtf8());
}

void TestUnreached::init()
{
    messages.clear();
}

void TestUnreached::methodTable()
{
    const QMetaObject &meta = Velmord::staticMetaObject;
    QCOMPARE(meta.className(), "Velmord");
    QCOMPARE(meta.superClass(), &QObject::staticMetaObject);
    // Subtracting the offset leaves out class infos inherited from QObject.
    QCOMPARE(meta.classInfoCount() - meta.classInfoOffset(), 1);
    QCOMPARE(meta.classInfo(meta.classInfoOffset()).name(), "D-Bus Interface");
    QCOMPARE(meta.classInfo(meta.classInfoOffset()).value(), "org.velmord.Controller");

    // The bus lists methods in this order; the app relies on the four scriptable ones.
    const QStringList expected {
        QStringLiteral("signal public - syncNow()"),
        QStringLiteral("slot public scriptable forceSync()"),
        QStringLiteral("slot public scriptable dbusVersionNumber()"),
        QStringLiteral("slot public scriptable dbusStatus()"),
        QStringLiteral("slot public scriptable getLastSync()"),
        QStringLiteral("slot private - syncDir(QString)"),
        QStringLiteral("slot private - syncDirs()"),
        QStringLiteral("slot private - loadDB(QString)"),
        QStringLiteral("slot private - getSyncFolders()"),
        QStringLiteral("slot private - addPathsToWatchlist()"),
        QStringLiteral("slot private - getOwncloudCmd()"),
        QStringLiteral("slot private - emitSignal(QString)"),
        QStringLiteral("slot private - getVersionNumber()"),
        QStringLiteral("slot private - syncFolder(QString)"),
    };
    QStringList actual;
    // Starting at methodOffset() skips QObject's own signals and slots, so a method added, removed
    // or moved in Velmord changes this list.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        // Whatever is not a signal is written as "slot" and whatever is not public as "private".
        actual << QStringLiteral("%1 %2 %3 %4")
                      .arg(QLatin1String(method.methodType() == QMetaMethod::Signal ? "signal"
                                                                                    : "slot"),
                           QLatin1String(method.access() == QMetaMethod::Public ? "public"
                                                                                : "private"),
                           QLatin1String(
                               method.attributes() & QMetaMethod::Scriptable ? "scriptable" : "-"),
                           QString::fromLatin1(method.methodSignature()));
    }
    QCOMPARE(actual, expected);
    // Index 0 is the syncNow signal; 1 to 4 are the scriptable slots, which must all return a
    // QStringList.
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(meta.method(meta.methodOffset() + i).typeName(), "QStringList");
}

void TestUnreached::loadDB_data()
{
    QTest::addColumn<bool>("database");
    QTest::addColumn<QString>("line");
    QTest::newRow("a database") << true << QStringLiteral("Database: connection ok");
    QTest::newRow("a directory") << false << QStringLiteral("Error: connection with database fail");
}

void TestUnreached::loadDB()
{
    QFETCH(bool, database);
    QFETCH(QString, line);
    // A folder with a database's name exists but cannot be opened as one, which gives the failing
    // case.
    const QString path = database ? m_box->writeDatabase(QStringLiteral("load.sqlite"), {})
                                  : m_box->makeFolder(QStringLiteral("not-a-db.sqlite"));
    Velmord velmord;
    // Drops any default connection that exists by now, so that the one found after the call must
    // have been registered by loadDB.
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    // Installed after construction, so messages from start-up do not get into the comparison.
    qInstallMessageHandler(collect);
    // The object lives in the calling thread, so the slot runs directly and its messages are
    // complete on return.
    const bool invoked = QMetaObject::invokeMethod(&velmord, "loadDB", Q_ARG(QString, path));
    qInstallMessageHandler(nullptr);
    QVERIFY(invoked);
    QCOMPARE(messages,
             QStringList({ QStringLiteral("Attempting to access DB:  ") + quoted(path), line }));
    // The connection is left registered, and open after a successful open.
    QVERIFY(QSqlDatabase::contains());
    // The false argument stops the lookup from opening the connection itself, which would hide
    // whether loadDB left it open.
    QCOMPARE(QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).isOpen(),
             database);
    QFile::remove(path);
}

void TestUnreached::watchList()
{
    const QString here = m_box->makeFolder(QStringLiteral("watched"));
    const QString gone = m_box->root() + QStringLiteral("/folders/gone");
    const QString file = m_box->root() + QStringLiteral("/folders/file");
    // Creates an empty file. The path exists but is no folder, and is expected to be reported like
    // the missing one.
    QFile(file).open(QIODevice::WriteOnly);
    m_box->writeArmedSettings({ { QStringLiteral("timer"), 596 } });
    QFile::remove(m_box->databaseDir() + QStringLiteral("/f.sqlite"));
    m_box->writeDatabase(QStringLiteral("f.sqlite"),
                         { { here, "/w" }, { gone, "/g" }, { file, "/f" } });
    m_box->setClientWritesFolder(); // each run leaves a journal in its folder, as the client does

    Velmord velmord; // its start-up cycle runs the client once
    const int startupRuns = m_box->syncCalls().count();
    QCOMPARE(startupRuns, 1);
    qInstallMessageHandler(collect);
    QVERIFY(QMetaObject::invokeMethod(&velmord, "addPathsToWatchlist"));
    // The lines come as file, gone, watched, not in the order the rows were written. Only the
    // folder really added counts towards the total of 1.
    QCOMPARE(
        messages,
        QStringList(
            { QStringLiteral("/nDirectory:  ") + quoted(file) + QStringLiteral("  Doesn't exist"),
              QStringLiteral("/nDirectory:  ") + quoted(gone) + QStringLiteral("  Doesn't exist"),
              QStringLiteral("/nDirectory:  ") + quoted(here)
                  + QStringLiteral("  Added to watchlist"),
              QStringLiteral("\"1\"  Directories added to watchlist") }));

    // A change in the folder runs that folder alone, as a cycle of its own.
    messages.clear();
    QFile(here + QStringLiteral("/new.txt")).open(QIODevice::WriteOnly);
    // Polling also runs the event loop, without which the folder's change notification would not
    // be delivered.
    QTRY_COMPARE(m_box->syncCalls().count(), startupRuns + 1);
    QCOMPARE(m_box->syncCalls().last().value(6), here);
    // Waits for the cycle to end, so that the next file is created while no run is in progress.
    QTRY_VERIFY(messages.contains(QStringLiteral("Velmord::syncDirs() - m_syncing = false")));
    QVERIFY(messages.indexOf(QStringLiteral("Velmord::syncDirs() - m_syncing = true"))
            < messages.indexOf(initiate(here)));
    QVERIFY(!messages.join(QLatin1Char('\n')).contains(gone));

    // The client's own journal must not start another run; a change by the user does.
    QFile(here + QStringLiteral("/second.txt")).open(QIODevice::WriteOnly);
    QTRY_COMPARE(m_box->syncCalls().count(), startupRuns + 2);
    // Keeps the event loop running a little longer, so that a further run set off by the client's
    // journal would show in the count below.
    QTest::qWait(300);
    qInstallMessageHandler(nullptr);
    QCOMPARE(m_box->syncCalls().count(), startupRuns + 2);
}

void TestUnreached::emptyWatchList()
{
    m_box->writeSettings({ { QStringLiteral("username"), QString() } }); // no folders are read
    Velmord velmord;
    qInstallMessageHandler(collect);
    QVERIFY(QMetaObject::invokeMethod(&velmord, "addPathsToWatchlist"));
    qInstallMessageHandler(nullptr);
    // The whole list is compared, so no line about a single folder and no total may accompany this
    // message.
    QCOMPARE(messages, QStringList { QStringLiteral(" No Directories Configured - Quitting") });
}

void TestUnreached::runWithoutTimer()
{
    const QString folder = m_box->makeFolder(QStringLiteral("untimed"));
    m_box->writeArmedSettings({ { QStringLiteral("timer"), 0 } });
    QFile::remove(m_box->databaseDir() + QStringLiteral("/f.sqlite"));
    m_box->writeDatabase(QStringLiteral("f.sqlite"), { { folder, "/u" } });
    // Earlier tests have already recorded client calls in the shared sandbox, so only the
    // difference counts.
    const int before = m_box->syncCalls().count();

    Velmord velmord; // interval 0: no timer, no folders read
    QVERIFY(velmord.findChildren<QTimer *>().isEmpty());
    // The folders have to be read first: start-up did not do so, and syncDirs would have none to
    // run.
    QVERIFY(QMetaObject::invokeMethod(&velmord, "getSyncFolders"));
    QVERIFY(QMetaObject::invokeMethod(&velmord, "syncDirs"));
    QCOMPARE(m_box->syncCalls().count(), before + 1);
    // A run by hand must not create the timer that an interval of 0 left out.
    QVERIFY(velmord.findChildren<QTimer *>().isEmpty());
}

QTEST_GUILESS_MAIN(TestUnreached)
#include "tst_unreached.moc"
