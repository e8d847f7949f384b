// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Installing the session files, and starting the daemon the way a session does.
#include "sandbox.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QXmlStreamReader>

#include <signal.h>

namespace {
// cmake --install of this build tree into prefix, below destDir when one is given.
bool install(const QString &prefix, const QString &destDir = QString())
{
    QProcess cmake;
    // A DESTDIR inherited from the caller, as in a package build, would redirect the files away
    // from the prefix. It is therefore removed when no destDir is given, not merely left alone.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (destDir.isEmpty())
        env.remove(QStringLiteral("DESTDIR"));
    else
        env.insert(QStringLiteral("DESTDIR"), destDir);
    cmake.setProcessEnvironment(env);
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    // --install copies what has already been built, so the build tree must be complete before
    // these tests run. --prefix replaces the prefix the tree was configured with.
    cmake.start(QStringLiteral(CMAKE_COMMAND),
                { QStringLiteral("--install"), QStringLiteral(PROJECT_BINARY_DIR),
                  QStringLiteral("--prefix"), prefix });
    // A program that cannot be started, a timeout of 60 seconds, a crash and a nonzero exit code
    // all count as failure; cmake's output is shown only then.
    const bool ok = cmake.waitForFinished(60000) && cmake.exitStatus() == QProcess::NormalExit
        && cmake.exitCode() == 0;
    if (!ok)
        qWarning("%s", cmake.readAll().constData());
    return ok;
}

// Blank lines are dropped, so they play no part in the comparisons. A file that cannot be opened
// gives an empty list, which makes the caller's check fail.
QStringList lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void installedFiles();
    void interfaceDescription();
    void unitVerifies();
    void busActivation();
};

// With the prefix /usr and a separate DESTDIR, the files land in the temporary directory while the
// paths written inside them stay those of a system install, such as /usr/bin/velmord.
void TestSession::installedFiles()
{
    QTemporaryDir dest;
    QVERIFY(install(QStringLiteral("/usr"), dest.path()));
    const QString root = dest.path() + QStringLiteral("/usr");
    QVERIFY(QFileInfo(root + QStringLiteral("/bin/velmord")).isExecutable());
    QVERIFY(QFileInfo::exists(
        root + QStringLiteral("/share/dbus-1/interfaces/org.velmord.Controller.xml")));
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/share/man/man1/velmord.1.gz")));
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/share/doc/velmord/changelog.gz")));

    // Each listed line has to be present somewhere in the unit; other lines and their order are
    // left open. The D-Bus service file further down is compared as a whole instead.
    const QStringList unit = lines(root + QStringLiteral("/lib/systemd/user/velmord.service"));
    for (const char *line :
         { "[Service]", "Type=dbus", "BusName=org.velmord", "ExecStart=/usr/bin/velmord",
           "Restart=on-failure", "[Install]", "WantedBy=default.target" })
        QVERIFY2(unit.contains(QLatin1String(line)), line);

    // Where the kernel refuses user namespaces, the unit starts only with this drop-in.
    const QStringList dropIn
        = lines(root + QStringLiteral("/share/velmord/no-user-namespaces.conf"));
    for (const char *line : { "[Service]", "PrivateUsers=no" })
        QVERIFY2(dropIn.contains(QLatin1String(line)), line);
    // The drop-in overrides this setting, so the two checks belong together: without the line in
    // the unit there would be nothing for it to switch off.
    QVERIFY(unit.contains(QStringLiteral("PrivateUsers=yes")));

    QCOMPARE(lines(root + QStringLiteral("/share/dbus-1/services/org.velmord.service")),
             QStringList({ QStringLiteral("[D-BUS Service]"), QStringLiteral("Name=org.velmord"),
                           QStringLiteral("Exec=/usr/bin/velmord"),
                           QStringLiteral("SystemdService=velmord.service") }));
}

// Flattens the installed XML into one line per interface, method or signal and compares the
// complete list, so adding, removing or reordering a member of the interface fails here until the
// list is updated.
void TestSession::interfaceDescription()
{
    QTemporaryDir dest;
    QVERIFY(install(dest.path()));
    QFile file(dest.path() + QStringLiteral("/share/dbus-1/interfaces/org.velmord.Controller.xml"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList seen;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        // An argument is appended to the entry of the element before it: the method forceSync
        // followed by an "out" argument of type "as" becomes "method forceSync out:as". This
        // relies on no "arg" coming before the first named element, as last() needs a non-empty
        // list.
        if (xml.name() == QLatin1String("arg"))
            seen.last() += QLatin1Char(' ')
                + attributes.value(QLatin1String("direction")).toString() + QLatin1Char(':')
                + attributes.value(QLatin1String("type")).toString();
        else if (xml.name() != QLatin1String("node"))
            seen << xml.name().toString() + QLatin1Char(' ')
                    + attributes.value(QLatin1String("name")).toString();
    }
    // The reader also reports its end after a syntax error, so leaving the loop does not prove
    // that the whole file was read.
    QVERIFY(!xml.hasError());
    QCOMPARE(seen,
             QStringList({ QStringLiteral("interface org.velmord.Controller"),
                           QStringLiteral("method forceSync out:as"),
                           QStringLiteral("method dbusVersionNumber out:as"),
                           QStringLiteral("method dbusStatus out:as"),
                           QStringLiteral("method getLastSync out:as"),
                           QStringLiteral("signal status out:s") }));
}

void TestSession::unitVerifies()
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed (package systemd)");
    QTemporaryDir dest;
    QVERIFY(install(dest.path())); // a real prefix, so ExecStart names an existing binary
    const QString unit = dest.path() + QStringLiteral("/lib/systemd/user/velmord.service");
    // The prefix given at install time must reach ExecStart, otherwise the verification below
    // would look for a binary in another place.
    QVERIFY(lines(unit).contains(QStringLiteral("ExecStart=") + dest.path()
                                 + QStringLiteral("/bin/velmord")));
    // As a user unit: its implicit dbus.socket is the session bus's (package dbus-user-session).
    QTemporaryDir runtime;
    // The user mode of systemd-analyze needs a runtime directory, which a build machine without a
    // login session may not provide; an empty temporary one takes its place.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess verify;
    verify.setProcessEnvironment(env);
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(analyze, { QStringLiteral("--user"), QStringLiteral("verify"), unit });
    QVERIFY(verify.waitForFinished(60000));
    const QByteArray output = verify.readAll();
    // The exit code alone is not enough, since systemd-analyze can print warnings and still return
    // 0. Output that names this unit is a failure, while messages about other units are let
    // through.
    QVERIFY2(verify.exitCode() == 0, output.constData());
    QVERIFY2(!output.contains("velmord.service"), output.constData());
}

// Installs into a temporary prefix, gives a private bus that directory of service files, and calls
// the daemon by name without starting it first.
void TestSession::busActivation()
{
    QTemporaryDir dest;
    QVERIFY(install(dest.path()));
    const QString services = dest.path() + QStringLiteral("/share/dbus-1/services");
    if (!daemonLauncher().isEmpty()) {
        // No binfmt handler here: the bus must start a foreign binary through the emulator.
        const QString path = services + QStringLiteral("/org.velmord.service");
        QStringList text = lines(path);
        // Inserts at position 5, right behind "Exec=", so that "Exec=/prefix/bin/velmord" becomes
        // "Exec=", the launcher's words, a space and then the binary's path.
        for (QString &line : text) {
            if (line.startsWith(QLatin1String("Exec=")))
                line.insert(5, daemonLauncher().join(QLatin1Char(' ')) + QLatin1Char(' '));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.join(QLatin1Char('\n')).toUtf8() + '\n');
    }
    // Created after the service file has been rewritten, so that the bus is started on a directory
    // with its final contents.
    Sandbox box(services);
    QVERIFY(box.isValid());
    QDBusConnectionInterface *bus = box.bus().interface();
    // Shows that nobody owns the name yet; otherwise the call below could be answered by a running
    // daemon and would prove nothing about activation.
    QVERIFY(!bus->isServiceRegistered(QStringLiteral("org.velmord")).value());
    QVERIFY(bus->activatableServiceNames().value().contains(QStringLiteral("org.velmord")));

    // No daemon runs: the bus starts the installed one to answer the call.
    const QDBusMessage reply
        = box.bus().call(QDBusMessage::createMethodCall(QStringLiteral("org.velmord"),
                                                        QStringLiteral("/org/velmord/Controller"),
                                                        QStringLiteral("org.velmord.Controller"),
                                                        QStringLiteral("dbusStatus")),
                         QDBus::Block, 30000);
    // The pid is fetched and the process ended before any comparison, because a failing QCOMPARE
    // leaves the function at once and the daemon would stay behind. The check for a value above 0
    // matters too: kill() with pid 0 signals the caller's own process group.
    const QDBusReply<uint> pid = bus->servicePid(QStringLiteral("org.velmord"));
    if (pid.isValid() && pid.value() > 0)
        ::kill(pid_t(pid.value()), SIGTERM); // the bus does not end what it started
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(reply.arguments().value(0).toStringList(),
             QStringList({ QStringLiteral("Syncing"), QStringLiteral("false") }));
    // Checked last for the same reason: by now the process has been told to stop, whatever the
    // outcome.
    QVERIFY(pid.isValid());
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
