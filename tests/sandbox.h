// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef SANDBOX_H
#define SANDBOX_H

// A private world for one daemon: its own bus, home, settings, folder database and a
// stand-in sync client that records how it was called and behaves as the test says.

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

struct FolderRow
{
    QVariant local;
    QVariant remote;
};

class Sandbox
{
public:
    // With activationDir, the bus starts services described in that folder.
    explicit Sandbox(const QString &activationDir = QString());
    ~Sandbox();

    bool isValid() const { return !m_busAddress.isEmpty(); }
    QString root() const { return m_dir.path(); }
    QString settingsPath() const;
    QString databaseDir() const;
    QString busAddress() const { return m_busAddress; }

    // Settings as the app writes them (QSettings, INI).
    void writeSettings(const QVariantMap &values);
    void writeSettingsText(const QByteArray &text);
    QByteArray settingsText() const;
    QVariant setting(const QString &key) const;
    // Settings that arm the timer, with these values on top.
    void writeArmedSettings(const QVariantMap &overrides = {});

    // A folder database under the app's data folder; the table is left out when rows is null.
    QString writeDatabase(const QString &name, const QList<FolderRow> &rows);
    QString makeFolder(const QString &relative);

    // The stand-in client.
    void setVersionOutput(const QByteArray &bytes);
    void setClientExit(int code);
    void setClientCrash();
    void setClientMissing();
    void addClientAs(const QString &name); // another copy of the stand-in, e.g. "nextcloudcmd"
    void useRealClient(const QString &program); // in place of the stand-in, under its own name
    void setClientWritesFolder(); // each run leaves a file in its local folder
    void holdClient(); // runs wait until released
    void releaseClient();
    int runsStarted() const; // folder runs that have reached the client
    QList<qint64> runningClientPids() const; // process ids of those runs
    QList<QStringList> clientCalls() const; // every call, --version included
    QList<QStringList> syncCalls() const; // the folder runs only
    QStringList clientPrograms() const; // the path each call was made under
    QString clientPath() const;

    QProcessEnvironment &environment() { return m_env; }
    // The network the daemon's gate reads: a stand-in NetworkManager (service "nm") or ConnMan
    // ("connman") on a private system bus with this network ("none", "ethernet", "wlan",
    // "vpn:wlan", "wlan+metered", ...: tests/nm/fakenm.cpp lists them), or "absent": no network
    // service, the interfaces decide.
    void setNetwork(const QString &network, const QString &service = QStringLiteral("nm"));
    // The stand-in's connection changes under a running daemon, with the service's signals.
    void changeNetwork(const QString &network);
    qint64 networkServicePid() const; // 0 when none runs
    // The daemon reads this system bus instead (the real services in a private namespace).
    void useSystemBus(const QString &address);
    // A command that the daemon is started through, e.g. {"unshare", "-n"}.
    void setLauncher(const QStringList &launcher) { m_launcher = launcher; }

    // The daemon.
    void start(const QString &program = QString());
    bool waitForReady(int msecs = 20000); // the constructor has returned and the bus answers
    void stop();
    QByteArray output();
    QStringList logLines();
    bool waitForLine(const QString &line, int msecs = 20000);
    // The lines appear in this order, each as a whole line.
    bool hasLinesInOrder(const QStringList &expected);
    QProcess &daemon() { return m_daemon; }

    QDBusConnection bus();
    QDBusMessage call(const QString &method, int msecs = 30000);
    QStringList callList(const QString &method, int msecs = 30000);

private:
    QString stateFile(const QString &name) const;
    bool waitForNetworkLine(const QByteArray &line);

    QTemporaryDir m_dir;
    QString m_clientScript;
    QProcess m_bus;
    QProcess m_systemBus;
    QProcess m_network;
    QString m_systemBusAddress;
    QStringList m_launcher;
    QProcess m_daemon;
    QString m_busAddress;
    QString m_busName;
    QProcessEnvironment m_env;
    QByteArray m_output;
};

// What the programs of this build are started through: empty, or the emulator of a cross build.
QStringList daemonLauncher();

bool processAlive(qint64 pid);
// Sends a signal to one process; false, sending nothing, for no process (pid 0 or less), which
// kill() would take as this whole process group: ctest and every test beside this one.
bool sendSignal(qint64 pid, int signal);
QList<qint64> childrenOf(qint64 pid); // processes whose parent is pid

// A text value as the daemon's debug stream writes it: in double quotes, quotes escaped.
QString quoted(const QString &text);

#endif // SANDBOX_H
