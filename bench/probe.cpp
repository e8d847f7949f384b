// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Measuring tool for bench/run: D-Bus round trips, start-up to the first answer, one timed
// call, and the cost of the single steps of a folder run.
#include "clientprocess.h"
#include "inifile.h"
#include "networkgate.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {
QDBusMessage methodCall(const QString &service, const QString &path, const QString &method)
{
    return QDBusMessage::createMethodCall(service, path, QString(), method);
}

int usage()
{
    std::fprintf(stderr,
                 "usage: velmord_probe roundtrip SERVICE PATH METHOD COUNT\n"
                 "       velmord_probe startup SERVICE PATH METHOD PROGRAM\n"
                 "       velmord_probe call SERVICE PATH METHOD\n"
                 "       velmord_probe steps CLIENT SETTINGS COUNT\n"
                 "       velmord_probe makedb DATABASE PATHS_FILE\n");
    return 2;
}

// Microseconds per call, over COUNT blocking calls.
int roundTrip(const QStringList &args)
{
    const QDBusMessage message = methodCall(args[0], args[1], args[2]);
    const int count = args[3].toInt();
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.call(message); // warm the connection
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        if (bus.call(message).type() != QDBusMessage::ReplyMessage)
            return 1;
    }
    std::printf("%.3f\n", double(timer.nsecsElapsed()) / 1000.0 / count);
    return 0;
}

// Milliseconds from spawning PROGRAM to its first answer; prints the pid on a second line and
// leaves the program running.
int startup(const QStringList &args)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = args[0];
    QEventLoop loop;
    QElapsedTimer timer;
    double elapsed = -1;
    QDBusServiceWatcher watcher(service, bus, QDBusServiceWatcher::WatchForRegistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, [&] {
        // Answered only once the program's start-up has ended.
        if (bus.call(methodCall(service, args[1], args[2]), QDBus::Block, 60000).type()
            == QDBusMessage::ReplyMessage)
            elapsed = double(timer.nsecsElapsed()) / 1e6;
        loop.quit();
    });
    qint64 pid = 0;
    timer.start();
    QProcess process;
    process.setProgram(args[3]);
    // Its log would otherwise hold the caller's pipe open.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached(&pid))
        return 1;
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    if (elapsed < 0)
        return 1;
    std::printf("%.3f\n%lld\n", elapsed, pid);
    return 0;
}

// Milliseconds for one call, without a time limit of its own.
int timedCall(const QStringList &args)
{
    QElapsedTimer timer;
    timer.start();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        methodCall(args[0], args[1], args[2]), QDBus::Block, 24 * 3600 * 1000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return 1;
    std::printf("%.3f\n", double(timer.nsecsElapsed()) / 1e6);
    return 0;
}

// Milliseconds per step of a folder run, each repeated COUNT times.
int steps(const QStringList &args)
{
    const QString client = args[0];
    const QString settingsPath = args[1];
    const int count = args[2].toInt();
    QElapsedTimer timer;

    // The daemon's own steps, without their log lines.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    networkAllows(false); // the first run connects to the system bus
    timer.start();
    for (int i = 0; i < count; ++i)
        networkAllows(false);
    std::printf("network gate %.3f\n", double(timer.nsecsElapsed()) / 1e6 / count);

    timer.restart();
    for (int i = 0; i < count; ++i) {
        ClientProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(client, { QStringLiteral("--user"), QStringLiteral("u") },
                      QIODevice::ReadWrite);
        process.waitForFinished(-1);
    }
    std::printf("client run %.3f\n", double(timer.nsecsElapsed()) / 1e6 / count);

    timer.restart();
    for (int i = 0; i < count; ++i)
        IniFile::setValue(settingsPath, QStringLiteral("lastSync"), QString::number(i));
    std::printf("settings write %.3f\n", double(timer.nsecsElapsed()) / 1e6 / count);
    return 0;
}
// A folder database as the app keeps it, one row per line of PATHS_FILE.
int makeDatabase(const QStringList &args)
{
    QFile paths(args[1]);
    if (!paths.open(QIODevice::ReadOnly | QIODevice::Text))
        return 1;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(args[0]);
    if (!db.open())
        return 1;
    QSqlQuery query(db);
    query.exec(QStringLiteral(
        "CREATE TABLE SyncFolders (id INTEGER PRIMARY KEY, local TEXT, remote TEXT)"));
    db.transaction();
    query.prepare(QStringLiteral("INSERT INTO SyncFolders (local, remote) VALUES (?, ?)"));
    QTextStream in(&paths);
    for (int i = 0; !in.atEnd(); ++i) {
        query.addBindValue(in.readLine());
        query.addBindValue(QStringLiteral("/f%1").arg(i));
        if (!query.exec())
            return 1;
    }
    return db.commit() ? 0 : 1;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString mode = args.takeFirst();
    if (mode == QLatin1String("roundtrip") && args.size() == 4)
        return roundTrip(args);
    if (mode == QLatin1String("startup") && args.size() == 4)
        return startup(args);
    if (mode == QLatin1String("call") && args.size() == 3)
        return timedCall(args);
    if (mode == QLatin1String("steps") && args.size() == 3)
        return steps(args);
    if (mode == QLatin1String("makedb") && args.size() == 2)
        return makeDatabase(args);
    return usage();
}
