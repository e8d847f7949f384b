// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "sandbox.h"

#include <signal.h>

#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

namespace {
// Builds an isolated home, search path and set of D-Bus buses under one directory, runs the daemon
// in it and lets a test steer and inspect it. Tests and the shell script below talk through files
// in state/: setters leave flags such as hold or crash, and the script leaves numbered records
// that the readers collect. Settings, databases and the network belong before start(), because the
// daemon receives a copy of the environment as it stands then. Once it runs, questions go over the
// private session bus, and its log builds up in m_output.
const char clientScript[] = R"SH(#!/bin/sh
# Stand-in sync client: records its arguments, then does what the test asked.
d='@STATE@'
n=$(cat "$d/count" 2>/dev/null || echo 0)
n=$((n + 1))
echo "$n" >"$d/count"
printf '%s\0' "$@" >"$d/call.$n"
printf '%s' "$0" >"$d/program.$n"
if [ "$1" = "--version" ]; then
    [ -f "$d/version.out" ] && cat "$d/version.out"
    exit 0
fi
# Whole or not at all: a test that reads it meanwhile must not take a pid of 0.
echo $$ >"$d/tmp.running.$n" && mv "$d/tmp.running.$n" "$d/running.$n"
while [ -f "$d/hold" ]; do sleep 0.02; done
[ -f "$d/crash" ] && kill -SEGV $$
if [ -f "$d/write" ]; then
    eval "local=\${$(($# - 1))}"
    : >"$local/.client-journal.$n"
fi
exit "$(cat "$d/exit" 2>/dev/null || echo 0)"
)SH";

// Replaces any earlier content. Empty bytes still create the file, which is all the script's flag
// tests look at. A failed open ends the test program, so no test goes on with half a setup.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
}

// Starts a bus of the sandbox's own, listening on <dir>/<name>.socket, and returns its address,
// or an empty text when it did not come up. It starts services from activationDir alone: with
// the machine's standard folders it would start an installed daemon against the real home.
QString startBus(QProcess &bus, const QString &dir, const QString &name,
                 const QString &activationDir = QString())
{
    const QString config = dir + QLatin1Char('/') + name + QStringLiteral(".conf");
    writeFile(
        config,
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                       "Configuration 1.0//EN\" "
                       "\"http://www.freedesktop.org/standards/dbus/1.0/"
                       "busconfig.dtd\">\n<busconfig><type>session</type>"
                       "<listen>unix:path=%1/%2.socket</listen>%3"
                       "<auth>EXTERNAL</auth><policy context=\"default\"><allow "
                       "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                       "<allow own=\"*\"/></policy></busconfig>\n")
            .arg(dir, name,
                 activationDir.isEmpty()
                     ? QString()
                     : QStringLiteral("<servicedir>%1</servicedir>").arg(activationDir))
            .toUtf8());
    bus.setProgram(QStringLiteral("dbus-daemon"));
    // With --nofork the bus stays the direct child of this QProcess, so killing the QProcess ends
    // it. --print-address=1 sends the address to standard output, where it is read below.
    bus.setArguments({ QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                       QStringLiteral("--config-file=") + config });
    bus.setStandardErrorFile(QProcess::nullDevice());
    bus.start();
    if (!bus.waitForStarted(10000))
        return QString();
    // Waits for a whole line, since one read may bring only part of the address. The short slices
    // let the deadline be checked between reads.
    QDeadlineTimer deadline(10000);
    while (!bus.canReadLine() && !deadline.hasExpired())
        bus.waitForReadyRead(100);
    return QString::fromUtf8(bus.readLine().trimmed());
}

// The fields of /proc/PID/stat after the command name, from the state on; empty when the
// process is gone.
QList<QByteArray> statFields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // The command name stands in parentheses and may itself contain spaces or a ')', so only the
    // last ')' ends it. From "42 (a) b) S 7 ..." the result starts with "S", "7": index 0 is the
    // state, index 1 the parent's pid.
    const int close = line.lastIndexOf(')');
    return close < 0 ? QList<QByteArray>() : line.mid(close + 2).split(' ');
}

} // namespace

// Backslashes are doubled first; in the other order, those just added before the quotes would be
// doubled too. The text a"b\c becomes "a\"b\\c", outer quotes included.
QString quoted(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// The order matters: folders come before the files in them, and the environment is filled before
// setNetwork() and startBus(), which pass it on to the processes they start.
Sandbox::Sandbox(const QString &activationDir)
{
    const QString r = m_dir.path();
    for (const char *sub :
         { "home", "config/quavren", "data/quavren/Databases", "bin", "tools", "state", "runtime" })
        QDir().mkpath(r + QLatin1Char('/') + QLatin1String(sub));
    // The search path holds the stand-in and what it needs, never a real client.
    for (const char *tool : { "cat", "sleep", "mv" }) {
        // Looked up in the test program's own search path. The narrowed PATH set below goes into
        // m_env and so reaches only child processes.
        const QString found = QStandardPaths::findExecutable(QLatin1String(tool));
        QFile::link(found, r + QStringLiteral("/tools/") + QLatin1String(tool));
    }
    QFile::setPermissions(r + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The master copy lives in state/, outside the search path, so addClientAs() can still copy it
    // after the one in bin/ has been removed.
    m_clientScript = r + QStringLiteral("/state/client.sh");
    writeFile(m_clientScript,
              QByteArray(clientScript).replace("@STATE@", QFile::encodeName(r + "/state")));
    // Must come before the copy: QFile::copy carries the permissions over, and that is how the
    // script in bin/ becomes executable.
    QFile::setPermissions(m_clientScript, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::copy(m_clientScript, clientPath());

    m_env.insert(QStringLiteral("PATH"),
                 r + QStringLiteral("/bin:") + r + QStringLiteral("/tools"));
    m_env.insert(QStringLiteral("HOME"), r + QStringLiteral("/home"));
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), r + QStringLiteral("/config"));
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), r + QStringLiteral("/data"));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), r + QStringLiteral("/runtime"));
    m_env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    m_env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));

    setNetwork(QStringLiteral("ethernet"));

    // The bus needs this address in its environment before it has printed one, so it is predicted
    // from the socket path. It must match the name "bus" passed to startBus(), which listens on
    // <dir>/bus.socket.
    if (!activationDir.isEmpty()) {
        // Started services inherit the bus's environment, so it gets the sandbox's own.
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                     QStringLiteral("unix:path=") + r + QStringLiteral("/bus.socket"));
        m_bus.setProcessEnvironment(m_env);
    }
    m_busAddress = startBus(m_bus, r, QStringLiteral("bus"), activationDir);
    // Replaces the prediction with the address the bus printed, or with an empty text when it did
    // not come up.
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
}

// Changes only what the next start() hands over; a daemon already running keeps its old address.
// Use changeNetwork() to alter the network under a running daemon.
void Sandbox::setNetwork(const QString &network, const QString &service)
{
    // The old service has to be gone first: a QProcess cannot be started again while it runs, and
    // both services would meet on the same system bus, which is kept between calls.
    if (m_network.state() != QProcess::NotRunning) {
        m_network.kill();
        m_network.waitForFinished(5000);
    }
    // Keep the machine's real network service out: only the test's network decides.
    m_env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                 QStringLiteral("unix:path=") + root() + QStringLiteral("/no-system-bus"));
    if (network == QLatin1String("absent"))
        return;
    // Any bus will do for a system bus: Qt finds it by its address alone.
    if (m_systemBus.state() == QProcess::NotRunning)
        m_systemBusAddress = startBus(m_systemBus, root(), QStringLiteral("system-bus"));
    m_env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_systemBusAddress);
    QStringList arguments { network };
    if (service == QLatin1String("connman"))
        arguments.prepend(QStringLiteral("--connman"));
    m_network.setProcessEnvironment(m_env);
    // Standard error goes to the test's own output, while standard output stays readable here
    // because it carries the "ready" and "ok" lines.
    m_network.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The service runs under the same launcher as the daemon. Without a launcher, the first word
    // is the service itself and mid(1) is empty.
    const QStringList command = daemonLauncher() + QStringList { QStringLiteral(TEST_FAKE_NM) };
    m_network.start(command.first(), command.mid(1) + arguments);
    if (!waitForNetworkLine("ready"))
        qFatal("the stand-in network service did not start");
}

// Takes one line and compares it whole, so a different line is used up and gives false. It stops
// early when the service exits, rather than sitting out the ten seconds.
bool Sandbox::waitForNetworkLine(const QByteArray &line)
{
    QDeadlineTimer deadline(10000);
    while (!m_network.canReadLine() && m_network.state() != QProcess::NotRunning
           && !deadline.hasExpired())
        m_network.waitForReadyRead(100);
    return m_network.readLine().trimmed() == line;
}

// Needs a service started by setNetwork(). It returns only after the service's "ok", so the test
// does not go on before the change has been taken.
void Sandbox::changeNetwork(const QString &network)
{
    m_network.write(network.toUtf8() + '\n');
    if (!waitForNetworkLine("ok"))
        qFatal("the stand-in network service did not take %s", qPrintable(network));
}

qint64 Sandbox::networkServicePid() const
{
    return m_network.state() == QProcess::NotRunning ? 0 : m_network.processId();
}

void Sandbox::useSystemBus(const QString &address)
{
    setNetwork(QStringLiteral("absent"));
    m_env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
}

// The hold is lifted first so that scripts waiting in their loop can go on and exit. stop() then
// drains the log before it is printed for a failed test, and the test's own connection is closed
// before its bus is killed.
Sandbox::~Sandbox()
{
    releaseClient();
    stop();
    if (QTest::currentTestFailed() && !m_output.isEmpty())
        qWarning("the daemon's log:\n%s", m_output.constData());
    for (QProcess *process : { &m_network, &m_systemBus }) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    if (!m_busName.isEmpty())
        QDBusConnection::disconnectFromBus(m_busName);
    if (m_bus.state() != QProcess::NotRunning) {
        m_bus.kill();
        m_bus.waitForFinished(5000);
    }
}

QString Sandbox::settingsPath() const
{
    return root() + QStringLiteral("/config/quavren/quavren.conf");
}

QString Sandbox::databaseDir() const
{
    return root() + QStringLiteral("/data/quavren/Databases");
}

QString Sandbox::clientPath() const
{
    return root() + QStringLiteral("/bin/owncloudcmd");
}

QString Sandbox::stateFile(const QString &name) const
{
    return root() + QStringLiteral("/state/") + name;
}

// Merges into an existing file: keys not named here keep their values. The QSettings object writes
// its changes out when it is destroyed, so the file is complete on return.
void Sandbox::writeSettings(const QVariantMap &values)
{
    QSettings settings(settingsPath(), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
}

// Replaces the whole file, byte for byte, without the escaping that QSettings would apply.
void Sandbox::writeSettingsText(const QByteArray &text)
{
    writeFile(settingsPath(), text);
}

// A missing file and an empty one both give an empty result.
QByteArray Sandbox::settingsText() const
{
    QFile file(settingsPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QVariant Sandbox::setting(const QString &key) const
{
    return QSettings(settingsPath(), QSettings::IniFormat).value(key);
}

// Overrides go in after the defaults and win on the same key: {"timer": 5} replaces the 1 and
// leaves the other three. An override can change a default but not leave its key out.
void Sandbox::writeArmedSettings(const QVariantMap &overrides)
{
    QVariantMap values { { QStringLiteral("username"), QStringLiteral("alice") },
                         { QStringLiteral("password"), QStringLiteral("Pa55-w0rd!") },
                         { QStringLiteral("serverURL"), QStringLiteral("https://cloud.example") },
                         { QStringLiteral("timer"), 1 } };
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        values.insert(it.key(), it.value());
    writeSettings(values);
}

QString Sandbox::writeDatabase(const QString &name, const QList<FolderRow> &rows)
{
    const QString path = databaseDir() + QLatin1Char('/') + name;
    // A name of its own for each call keeps this connection from replacing another one in the
    // program.
    const QString connection = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot create %s", qPrintable(path));
        QSqlQuery query(db);
        query.exec(
            QStringLiteral("CREATE TABLE SyncFolders (id INTEGER PRIMARY KEY, local, remote)"));
        // Prepared once and run per row; after each exec the bound values start again at the first
        // placeholder. In a new file the ids follow the list: 1, 2, 3.
        query.prepare(QStringLiteral("INSERT INTO SyncFolders (local, remote) VALUES (?, ?)"));
        for (const FolderRow &row : rows) {
            query.addBindValue(row.local);
            query.addBindValue(row.remote);
            if (!query.exec())
                qFatal("cannot insert into %s", qPrintable(path));
        }
    }
    // The inner block has destroyed the query and the database handle by now. Qt requires that, as
    // a connection must not be removed while something still uses it.
    QSqlDatabase::removeDatabase(connection);
    return path;
}

QString Sandbox::makeFolder(const QString &relative)
{
    const QString path = root() + QStringLiteral("/folders/") + relative;
    QDir().mkpath(path);
    return path;
}

// Without this file the script prints nothing for --version, yet still exits with 0.
void Sandbox::setVersionOutput(const QByteArray &bytes)
{
    writeFile(stateFile(QStringLiteral("version.out")), bytes);
}

// Applies to sync runs only, since the script leaves with 0 on --version before it reads this
// file. A shell exit status holds 0 to 255.
void Sandbox::setClientExit(int code)
{
    writeFile(stateFile(QStringLiteral("exit")), QByteArray::number(code));
}

// The script kills itself with SIGSEGV after recording the call and after any hold, so a crashed
// run still shows up in clientCalls() and runsStarted().
void Sandbox::setClientCrash()
{
    writeFile(stateFile(QStringLiteral("crash")), QByteArray());
}

// Removes only owncloudcmd; copies made by addClientAs() stay in the search path.
void Sandbox::setClientMissing()
{
    QFile::remove(clientPath());
}

// The script takes its last argument but one as the local folder: of four arguments, the third.
// Run 2 leaves an empty .client-journal.2 there.
void Sandbox::setClientWritesFolder()
{
    writeFile(stateFile(QStringLiteral("write")), QByteArray());
}

void Sandbox::addClientAs(const QString &name)
{
    const QString copy = root() + QStringLiteral("/bin/") + name;
    // QFile::copy refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(copy);
    QFile::copy(m_clientScript, copy);
}

// The link keeps the program's own file name, so it need not be called owncloudcmd.
void Sandbox::useRealClient(const QString &program)
{
    QFile::remove(clientPath());
    QFile::link(program, root() + QStringLiteral("/bin/") + QFileInfo(program).fileName());
}

// Stops sync runs after they have recorded their pid, so runsStarted() already counts a held run.
// Calls with --version do not wait.
void Sandbox::holdClient()
{
    writeFile(stateFile(QStringLiteral("hold")), QByteArray());
}

void Sandbox::releaseClient()
{
    QFile::remove(stateFile(QStringLiteral("hold")));
}

// Reads call.1, call.2 and so on up to the first number without a file, so entry 0 is run 1.
QList<QStringList> Sandbox::clientCalls() const
{
    QList<QStringList> calls;
    for (int n = 1;; ++n) {
        QFile file(stateFile(QStringLiteral("call.%1").arg(n)));
        if (!file.open(QIODevice::ReadOnly))
            break;
        // The script ends each argument with a NUL: "a" and "b" are stored as a\0b\0. Without
        // dropping the last NUL, the split would yield a third, empty argument.
        QByteArray bytes = file.readAll();
        QStringList args;
        if (bytes.endsWith('\0'))
            bytes.chop(1);
        if (file.size() > 0) { // an empty record is a call without arguments
            for (const QByteArray &arg : bytes.split('\0'))
                args << QString::fromUtf8(arg);
        }
        calls << args;
    }
    return calls;
}

// Numbered like clientCalls(), so the same index in both lists means the same run.
QStringList Sandbox::clientPrograms() const
{
    QStringList programs;
    for (int n = 1;; ++n) {
        QFile file(stateFile(QStringLiteral("program.%1").arg(n)));
        if (!file.open(QIODevice::ReadOnly))
            break;
        programs << QString::fromUtf8(file.readAll());
    }
    return programs;
}

// Positions shift against the numbered files: after one version query and one sync, the sync is
// entry 0 here but call.2 on disk.
QList<QStringList> Sandbox::syncCalls() const
{
    QList<QStringList> runs;
    for (const QStringList &call : clientCalls()) {
        if (call != QStringList { QStringLiteral("--version") })
            runs << call;
    }
    return runs;
}

// The command is m_launcher, then the build's launcher, then the program; its first word is what
// gets executed. Returning does not mean the daemon answers yet, which is what waitForReady()
// checks.
void Sandbox::start(const QString &program)
{
    const QStringList command = m_launcher + daemonLauncher()
        + QStringList { program.isEmpty() ? QStringLiteral(VELMORD_BIN) : program };
    m_daemon.setProgram(command.first());
    m_daemon.setArguments(command.mid(1));
    m_daemon.setProcessEnvironment(m_env);
    m_daemon.setWorkingDirectory(root() + QStringLiteral("/home"));
    // Both channels share one pipe, so output() sees standard error and standard output in a
    // single log.
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    m_daemon.start();
    m_daemon.waitForStarted(10000);
}

// An error reply counts as not ready, just like silence.
bool Sandbox::waitForReady(int msecs)
{
    if (m_daemon.state() == QProcess::NotRunning)
        return false;
    return call(QStringLiteral("dbusStatus"), msecs).type() == QDBusMessage::ReplyMessage;
}

void Sandbox::stop()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    // Moves what is left in the pipe into m_output, so the log outlives the process.
    output();
}

// Returns the whole log so far, not just the new part. readAll() empties the process's buffer, so
// m_output is the only copy, and it goes on growing across a restart.
QByteArray Sandbox::output()
{
    if (m_daemon.isOpen()) {
        // Take what is in the pipe now, not only what the event loop has read: a line the
        // daemon wrote before an answer that has arrived must be seen with it.
        while (m_daemon.state() == QProcess::Running && m_daemon.waitForReadyRead(0)) { }
        m_output += m_daemon.readAll();
    }
    return m_output;
}

// After a final newline the last entry is empty; a line still being written appears there cut
// short.
QStringList Sandbox::logLines()
{
    return QString::fromUtf8(output()).split(QLatin1Char('\n'));
}

// The line must match in full, and one logged before the call counts as well. With 0 ms the log is
// still checked once.
bool Sandbox::waitForLine(const QString &line, int msecs)
{
    QDeadlineTimer deadline(msecs);
    while (!logLines().contains(line)) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

bool Sandbox::hasLinesInOrder(const QStringList &expected)
{
    const QStringList lines = logLines();
    int at = 0;
    for (const QString &want : expected) {
        // Searching from the last match allows other lines in between. Stepping past each match
        // keeps one line from serving twice: expecting "a", "a" takes two such lines.
        at = lines.indexOf(want, at);
        if (at < 0) {
            qWarning("missing in order: %s", qPrintable(want));
            return false;
        }
        ++at;
    }
    return true;
}

// Connects on first use; later calls find the same connection by its name. The random name keeps
// it apart from other connections in the test program.
QDBusConnection Sandbox::bus()
{
    if (m_busName.isEmpty()) {
        m_busName = QUuid::createUuid().toString();
        QDBusConnection::connectToBus(m_busAddress, m_busName);
    }
    return QDBusConnection(m_busName);
}

QDBusMessage Sandbox::call(const QString &method, int msecs)
{
    const QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.velmord"), QStringLiteral("/org/velmord/Controller"),
        QStringLiteral("org.velmord.Controller"), method);
    // Poll until the daemon owns its name: it registers early but answers only after start-up.
    QDeadlineTimer deadline(msecs);
    QDBusMessage reply;
    do {
        // Waiting in a local event loop (QDBus::BlockWithGui) can miss the reply's wake-up
        // under an emulator and then never returns; polling the call cannot.
        QDBusPendingCall pending
            = bus().asyncCall(message, int(qMax<qint64>(1, deadline.remainingTime())));
        // Five seconds beyond the call's own timeout, as a backstop in case that timeout never
        // comes through. The loop below then ends all the same, and a Timeout error stands in for
        // the reply.
        QDeadlineTimer answered(deadline.remainingTime() + 5000);
        while (!pending.isFinished() && !answered.hasExpired())
            QTest::qWait(5);
        reply = pending.isFinished()
            ? pending.reply()
            : QDBusMessage::createError(QDBusError::Timeout, QStringLiteral("no answer"));
        // Only ServiceUnknown, meaning that nobody owns the name yet, is worth another try. A
        // reply or another error is the answer. The loop tests its deadline at the end, so at
        // least one call is made.
        if (reply.type() == QDBusMessage::ReplyMessage
            || reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
            break;
        QTest::qWait(20);
    } while (!deadline.hasExpired());
    return reply;
}

// A failure comes back as two entries, "error" and the message, so comparing it with an expected
// list shows the reason.
QStringList Sandbox::callList(const QString &method, int msecs)
{
    const QDBusReply<QStringList> reply = call(method, msecs);
    return reply.isValid() ? reply.value()
                           : QStringList { QStringLiteral("error"), reply.error().message() };
}

// Lists each run that recorded a pid, including runs that have ended since; processAlive() tells
// them apart. The order is by file name, so running.10 comes before running.2. The script's
// tmp.running files do not match the pattern.
QList<qint64> Sandbox::runningClientPids() const
{
    QList<qint64> pids;
    const QDir state(root() + QStringLiteral("/state"));
    for (const QString &name : state.entryList({ QStringLiteral("running.*") }, QDir::Files)) {
        QFile file(state.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            pids << file.readAll().trimmed().toLongLong();
    }
    return pids;
}

// The build gives the launcher as words split by '|': "run|-x" becomes "run", "-x". An empty
// setting gives an empty list, and programs then start directly.
QStringList daemonLauncher()
{
    return QStringLiteral(TEST_LAUNCHER).split(QLatin1Char('|'), Qt::SkipEmptyParts);
}

bool processAlive(qint64 pid)
{
    // A zombie has ended; whoever inherited it may simply not have reaped it yet.
    const QList<QByteArray> fields = statFields(pid);
    return !fields.isEmpty() && fields.first() != "Z";
}

// The check matters because kill() reads 0 and negative numbers as process groups: 0 would signal
// the test program's own group. Signal 0 only asks whether the process can be signalled.
bool sendSignal(qint64 pid, int signal)
{
    return pid > 0 && ::kill(pid_t(pid), signal) == 0;
}

QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 candidate = entry.toLongLong(&number);
        // Index 1 is the parent's pid. A process that has vanished gives no fields, which reads as
        // 0 and so matches no real parent. Only direct children are found, not their children.
        if (number && statFields(candidate).value(1).toLongLong() == pid)
            children << candidate;
    }
    return children;
}

// Counts sync runs that reached the hold point, finished ones included. Version queries leave the
// script earlier and write no such file.
int Sandbox::runsStarted() const
{
    return QDir(root() + QStringLiteral("/state"))
        .entryList({ QStringLiteral("running.*") }, QDir::Files)
        .count();
}
