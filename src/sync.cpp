// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "velmord.h"

#include "clientprocess.h"
#include "networkgate.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileSystemWatcher>
#include <QTimer>

namespace {
// Why a run failed, or an empty text when the client exited with code 0.
QString runClient(const QString &program, const QStringList &arguments)
{
    ClientProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments, QIODevice::ReadWrite);
    process.waitForFinished(-1);
    if (process.error() == QProcess::FailedToStart)
        return QStringLiteral("the sync client could not be started");
    if (process.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("the sync client crashed");
    if (process.exitCode() != 0)
        return QStringLiteral("the sync client exited with code %1").arg(process.exitCode());
    return QString();
}
} // namespace

void Velmord::syncDirs()
{
    // Folder runs may look at the map; the walk must not see changes to it.
    const QMap<QString, QString> walk = m_syncFolders;
    runCycle(walk);
}

void Velmord::syncFolder(QString path)
{
    if (!m_syncFolders.contains(path)) {
        qDebug() << "Velmord::syncFolder() - not a sync folder:" << path;
        return;
    }
    QMap<QString, QString> one;
    one.insert(path, m_syncFolders.value(path));
    runCycle(one);
}

void Velmord::runCycle(const QMap<QString, QString> &folders)
{
    qDebug() << "Velmord::syncDirs() - m_syncing = true";
    m_syncing = true;
    emitSignal(QStringLiteral("SyncStart"));

    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        const QString &path = it.key();
        // Remembered again only if the gate refuses it once more.
        m_refused.remove(path);
        if (QDir(path).exists()) {
            qDebug() << "Directory: " << path << " - Initiate Sync";
            syncDir(path);
        } else {
            qDebug() << "Directory: " << path << " Doesn't exist";
        }
    }

    qDebug() << "Velmord::syncDirs() - m_syncing = false";
    m_syncing = false;
    emitSignal(QStringLiteral("SyncStop"));
    watchNetworkForRefused();
}

void Velmord::watchNetworkForRefused()
{
    if (m_refused.isEmpty()) {
        // Nothing waits: nothing is watched, and the idle daemon stays silent.
        if (m_networkWatch)
            m_networkWatch->stop();
        if (m_networkSettle)
            m_networkSettle->stop();
        return;
    }
    if (!m_networkWatch) {
        m_networkWatch = new NetworkWatch(this);
        m_networkSettle = new QTimer(this);
        // A network still coming up is not judged too early.
        m_networkSettle->setInterval(2000);
        m_networkSettle->setSingleShot(true);
        connect(m_networkWatch, &NetworkWatch::changed, m_networkSettle,
                QOverload<>::of(&QTimer::start));
        connect(m_networkSettle, &QTimer::timeout, this, &Velmord::runRefused);
    }
    m_networkWatch->start();
}

// Runs between cycles only, from the event loop, so it never overlaps another cycle.
void Velmord::runRefused()
{
    if (m_refused.isEmpty()) {
        watchNetworkForRefused();
        return;
    }
    const NetworkState network = readNetwork();
    if (!network.allows(m_mobileData))
        return;
    qDebug() << "Network available: " << network.name()
             << " - syncing the folders refused at the network gate";
    const QMap<QString, QString> folders = m_refused;
    runCycle(folders);
}

void Velmord::syncDir(QString str)
{
    qDebug() << "\n" << Qt::endl;
    if (!networkAllows(m_mobileData)) {
        m_refused.insert(str, m_syncFolders.value(str));
        return;
    }

    if (m_timer)
        m_timer->stop();

    const QString remote = m_syncFolders.value(str);
    qDebug() << "Starting Velmor from " << str << " to "
             << SyncClient::webdavUrl(m_serverURL, remote);

    const QString program = getOwncloudCmd();
    const bool hidden = m_hiddenFiles.indexOf(QLatin1String("-h"), 0, Qt::CaseSensitive) != -1;
    const SyncClient::Command command = SyncClient::command(
        clientGeneration(program), { m_username, m_password, m_serverURL, str, remote, hidden });
    if (hidden)
        qDebug() << "Hidden files synchronisation set";

    // The client's own writes in the folder must not wake the watcher into another run.
    const bool watched = m_watcher && m_watcher->directories().contains(str);
    if (watched)
        m_watcher->removePath(str);
    const QString failure
        = command.refusal.isEmpty() ? runClient(program, command.arguments) : command.refusal;
    if (watched)
        m_watcher->addPath(str);

    if (failure.isEmpty())
        qDebug() << str << " - Sync Completed: " << QDateTime::currentDateTime();
    else
        qWarning() << str << " - Sync Failed:" << failure;

    if (m_timer)
        m_timer->start();
    // A failed run is no sync: the last sync stays the last one that succeeded.
    if (!failure.isEmpty())
        return;

    m_lastSync = QDateTime::currentDateTime().toMSecsSinceEpoch();
    qDebug() << "Velmord::getSyncFolders Epoch:" << QDateTime::currentMSecsSinceEpoch()
             << "m_lastSync:" << m_lastSync;
    writeLastSync();
}
