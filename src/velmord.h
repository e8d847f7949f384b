// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef VELMORD_H
#define VELMORD_H

#include "inifile.h"
#include "syncclient.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

// Defines the one object that holds the daemon's connection settings, folder map and sync state.
// Work reaches it from the timer, from directory changes and from D-Bus, where the scriptable
// slots form the interface named in Q_CLASSINFO. The timer and the watcher are connected to
// private slots by name through SLOT(), so renaming syncDirs() or syncFolder() still compiles but
// breaks the connection at run time.
class NetworkWatch;
class QFileSystemWatcher;
class QTimer;

class Velmord : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.velmord.Controller")

public:
    Velmord();
    ~Velmord() override;

Q_SIGNALS:
    void syncNow();

public Q_SLOTS:
    Q_SCRIPTABLE QStringList forceSync();
    Q_SCRIPTABLE QStringList dbusVersionNumber();
    Q_SCRIPTABLE QStringList dbusStatus();
    Q_SCRIPTABLE QStringList getLastSync();

private Q_SLOTS:
    void syncDir(QString str);
    void syncDirs();
    void loadDB(QString path);
    void getSyncFolders();
    void addPathsToWatchlist();
    QString getOwncloudCmd();
    void emitSignal(QString);
    QString getVersionNumber();
    void syncFolder(QString path);

private:
    void readSettings();
    void writeLastSync();
    void writeSetting(const QString &key, const QString &value, const char *caller);
    void runCycle(const QMap<QString, QString> &folders);
    SyncClient::Generation clientGeneration(const QString &program);
    void watchNetworkForRefused();
    void runRefused();

    QFileSystemWatcher *m_watcher = nullptr;
    QTimer *m_timer = nullptr;
    QString m_settingsPath;
    QString m_username;
    QString m_password;
    QString m_serverURL;
    QString m_hiddenFiles;
    bool m_mobileData = false;
    // Milliseconds between two timer runs; with 0 the constructor creates no timer.
    int m_syncInterval = 0;
    qint64 m_lastSync = 0;
    bool m_syncing = false;
    // The keys are local directory paths, which addPathsToWatchlist() hands to the watcher.
    QMap<QString, QString> m_syncFolders;
    IniFile::Result m_lastSettingsWrite = IniFile::Result::Written; // warned about once
    // Empty until the first probe, so clientGeneration() then probes whatever program it is given.
    QString m_probedClient; // the program whose generation m_clientGeneration is
    SyncClient::Generation m_clientGeneration = SyncClient::Generation::OwncloudUpTo2;
    // Folders refused at the network gate, run again as soon as a fit network appears.
    QMap<QString, QString> m_refused;
    NetworkWatch *m_networkWatch = nullptr;
    QTimer *m_networkSettle = nullptr;
};

#endif // VELMORD_H
