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
}

void Velmord::syncDir(QString str)
{
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
    qDebug() << "\n" << Qt::endl;
#else
    qDebug() << "\n" << endl;
#endif
    if (!networkAllows(m_mobileData))
        return;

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
