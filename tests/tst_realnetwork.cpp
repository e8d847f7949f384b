// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The network gate against the real NetworkManager and the real ConnMan, each in private
// namespaces with a private system bus and a veth link (tests/nm/namespace.sh), the machine's
// own network untouched. Root only; skipped with the reason elsewhere.
#include "sandbox.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <signal.h>
#include <unistd.h>

namespace {
// The tests compare this with whole log lines, so the double space and the spelling have to match
// the daemon's output exactly.
const QString noNetwork = QStringLiteral("No Data Connection Available  - Quiting");

// One set of namespaces with the service's files, its bus and the veth pair.
class RealNetwork
{
public:
    explicit RealNetwork(const QString &service)
        : m_service(service)
    {
    }

    // kill() hits unshare alone; --kill-child carries its death over to the forked child, which is
    // the first process of the PID namespace. The wait comes before the members are destroyed, so
    // the temporary directory is not removed under a running unshare.
    ~RealNetwork()
    {
        if (m_unshare.state() != QProcess::NotRunning) {
            // The namespace's first process takes every other one in it along.
            m_unshare.kill();
            m_unshare.waitForFinished(10000);
        }
    }

    // Returns true once the script has created the file "ready" and the namespaces' first process
    // is known. run() and launcher() depend on the pid found here, so nothing else should be
    // called before this has succeeded.
    bool start()
    {
        m_unshare.setProcessChannelMode(QProcess::ForwardedChannels);
        // --fork is needed with --pid, because a new PID namespace holds the children of unshare
        // and not unshare itself. --mount-proc then gives those children a /proc that matches
        // their own pids.
        m_unshare.start(
            QStringLiteral("unshare"),
            { QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("--uts"),
              QStringLiteral("--ipc"), QStringLiteral("--pid"), QStringLiteral("--fork"),
              QStringLiteral("--mount-proc"), QStringLiteral("--kill-child"), QStringLiteral("--"),
              QStringLiteral("bash"), script(), QStringLiteral("init"), m_dir.path(), m_service });
        // The loop also ends when unshare has exited, so a failing script is reported at once and
        // not after the full 30 seconds.
        QDeadlineTimer deadline(30000);
        while (!QFile::exists(m_dir.path() + QStringLiteral("/ready"))) {
            if (deadline.hasExpired() || m_unshare.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(20);
        }
        // The child of unshare is the first process inside, and its pid as seen from outside is
        // what nsenter takes as its target. With no child found, value(0) yields 0 and start()
        // returns false.
        const QList<qint64> children = childrenOf(m_unshare.processId());
        m_init = children.value(0);
        return m_init > 0;
    }

    // A command of the namespace script, run inside the namespaces.
    bool run(const QString &command)
    {
        // Joins the mount, UTS, IPC, network and PID namespaces of m_init, so the script acts on
        // the private network. A timeout, a crash and a nonzero exit code all come back as false;
        // what the script prints goes straight to the test's own output.
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral("nsenter"),
                      { QStringLiteral("-t"), QString::number(m_init), QStringLiteral("-m"),
                        QStringLiteral("-u"), QStringLiteral("-i"), QStringLiteral("-n"),
                        QStringLiteral("-p"), QStringLiteral("--"), QStringLiteral("bash"),
                        script(), command, m_dir.path() });
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QString systemBus() const
    {
        return QStringLiteral("unix:path=") + m_dir.path() + QStringLiteral("/system_bus_socket");
    }

    // The daemon runs in the network namespace alone: the bus sockets are paths, reachable
    // from there, and the rest of its world stays the sandbox's.
    QStringList launcher() const
    {
        // The prefix for the daemon's command line: "--" ends nsenter's options, so whatever is
        // appended is taken as the program and its arguments. Of all the namespaces, -n joins just
        // the network one.
        return { QStringLiteral("nsenter"), QStringLiteral("-t"), QString::number(m_init),
                 QStringLiteral("-n"), QStringLiteral("--") };
    }

    QString serviceLog() const
    {
        // Gives the last 3000 bytes at most, to be appended to a failure message. A log that
        // cannot be opened gives an empty string, so callers need no check of their own.
        QFile log(m_dir.path() + QStringLiteral("/service.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(3000))
                                             : QString();
    }

    static QString script() { return QStringLiteral(TEST_SOURCE_DIR "/nm/namespace.sh"); }

private:
    QString m_service;
    // Declared before m_unshare and therefore destroyed after it: the directory with the bus
    // socket and the log outlives the process that uses it.
    QTemporaryDir m_dir;
    QProcess m_unshare;
    // Pid of the namespaces' first process, seen from outside them; 0 until start() has found it.
    qint64 m_init = 0;
};

// Returns the name of the first tool that cannot be found, or an empty string when they are all
// there. "nm" selects the NetworkManager tools, any other value the ConnMan ones.
QString missingTool(const QString &service)
{
    QStringList tools { QStringLiteral("unshare"), QStringLiteral("nsenter"), QStringLiteral("ip"),
                        QStringLiteral("dbus-daemon"), QStringLiteral("dbus-send") };
    if (service == QLatin1String("nm"))
        tools << QStringLiteral("NetworkManager") << QStringLiteral("nmcli")
              << QStringLiteral("nm-online");
    else
        tools << QStringLiteral("connmand") << QStringLiteral("connmanctl");
    // The second search covers the system directories, since PATH may lack the sbin ones where the
    // daemons are often installed. A tool counts as missing when both searches fail.
    const QStringList path { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                             QStringLiteral("/usr/bin"), QStringLiteral("/bin") };
    for (const QString &tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty()
            && QStandardPaths::findExecutable(tool, path).isEmpty())
            return tool;
    }
    return QString();
}
} // namespace

class TestRealNetwork : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void gate_data();
    void gate();
    void retryWhenUp_data();
    void retryWhenUp();
};

// A skip or a failure in initTestCase() applies to the whole program, so the test functions below
// can take root, the tools and working namespaces for granted.
void TestRealNetwork::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the real network services run in private namespaces");
    // Both services are required: if one is missing, the rows of the other and the row without a
    // service are skipped as well.
    for (const char *service : { "nm", "connman" }) {
        const QString missing = missingTool(QLatin1String(service));
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (Debian: network-manager, "
                                            "connman, iproute2, dbus-daemon, util-linux)")
                                 .arg(missing)));
    }
    // A chroot, or a container without the rights, cannot make the namespaces: that is this
    // machine's limit, not the gate's fault. CI must prove the gate, so there it fails.
    QProcess probe;
    // The same namespace options as in RealNetwork::start(), apart from --kill-child, with "true"
    // as the command. The two lists have to stay in step, or the probe would pass where start()
    // fails.
    probe.start(QStringLiteral("unshare"),
                { QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("--uts"),
                  QStringLiteral("--ipc"), QStringLiteral("--pid"), QStringLiteral("--fork"),
                  QStringLiteral("--mount-proc"), QStringLiteral("--"), QStringLiteral("true") });
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit
        || probe.exitCode() != 0) {
        const QString why
            = QStringLiteral("cannot make private namespaces here (%1); a bare "
                             "chroot cannot, the machine itself can")
                  .arg(QString::fromLocal8Bit(probe.readAllStandardError().trimmed()));
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL(qPrintable(why));
        QSKIP(qPrintable(why));
    }
}

void TestRealNetwork::gate_data()
{
    QTest::addColumn<QString>("service");
    // Each step: a command of the namespace script (none for the daemon's start), "=", what
    // the next run's gate reads: the medium when it runs, "none" when it refuses, and with
    // "hung:" in front the one line saying the service did not answer.
    QTest::addColumn<QStringList>("steps");
    for (const char *service : { "nm", "connman" }) {
        const QString name = QLatin1String(service) == QLatin1String("nm")
            ? QStringLiteral("NetworkManager")
            : QStringLiteral("ConnMan");
        // The first step has an empty verdict and just starts the service, so the daemon first
        // starts at "=Ethernet" with the network already up. The four later steps are each judged
        // by a forced cycle of that same daemon.
        QTest::addRow("%s: connection and cable", qPrintable(name))
            << QString::fromLatin1(service)
            << QStringList { "service-start=",   "=Ethernet",       "link-down=none",
                             "link-up=Ethernet", "cable-down=none", "cable-up=Ethernet" };
        // The order is turned round here: the daemon starts with no network service on the bus and
        // refuses, then must find the service that appears later without being restarted.
        QTest::addRow("%s: started after the daemon", qPrintable(name))
            << QString::fromLatin1(service) << QStringList { "=none", "service-start=Ethernet" };
        // Gone, the service leaves the interfaces to decide: NetworkManager leaves eth0 up and
        // configured when it ends, ConnMan takes it down.
        const QString gone = QLatin1String(service) == QLatin1String("nm")
            ? QStringLiteral("service-stop=Ethernet")
            : QStringLiteral("service-stop=none");
        QTest::addRow("%s: hung, then gone", qPrintable(name))
            << QString::fromLatin1(service)
            << QStringList { "service-start=", "=Ethernet", "service-hang=hung:Ethernet",
                             "service-resume=Ethernet", gone };
    }
}

// Plays the steps of one row against a single daemon. The log and the list of client calls are
// read from their beginning each time, so the checks compare running totals and not what one step
// added.
void TestRealNetwork::gate()
{
    QFETCH(QString, service);
    QFETCH(QStringList, steps);
    RealNetwork network(service);
    QVERIFY2(network.start(), "the private namespaces did not come up");
    Sandbox box;
    // The bus address, the launcher, the settings and the folder database have to be in place
    // before box.start() further down, because the first cycle runs during start-up.
    box.useSystemBus(network.systemBus());
    box.setLauncher(network.launcher());
    box.writeArmedSettings();
    box.writeDatabase(QStringLiteral("f.sqlite"), { { box.makeFolder("one"), "/1" } });

    // Totals so far: cycles that ran the folder, cycles that reached the gate, and gate checks the
    // service left unanswered. The refusals need no counter of their own, they are gates - runs.
    int runs = 0;
    int gates = 0;
    int unanswered = 0;
    for (const QString &step : steps) {
        // Split at the first "=": "service-hang=hung:Ethernet" gives the command "service-hang"
        // and the verdict "hung:Ethernet", while "=none" gives an empty command and "none".
        const QString command = step.section(QLatin1Char('='), 0, 0);
        QString verdict = step.section(QLatin1Char('='), 1);
        if (!command.isEmpty())
            QVERIFY2(network.run(command), qPrintable(command + network.serviceLog()));
        // A step without a verdict changes the network and nothing more; no cycle is started, so
        // the totals stay as they are.
        if (verdict.isEmpty())
            continue;
        QElapsedTimer timer;
        timer.start();
        // The first judged step starts the daemon, whose start-up cycle meets the gate. Later
        // steps force a cycle, and the checks after it do not wait, so they rely on the forceSync
        // reply coming after the cycle has ended.
        if (box.daemon().state() == QProcess::NotRunning) {
            box.start();
            QVERIFY2(box.waitForReady(), box.output().constData());
        } else {
            QCOMPARE(box.callList(QStringLiteral("forceSync")).value(1), QStringLiteral("syncing"));
        }
        ++gates;
        const bool hung = verdict.startsWith(QLatin1String("hung:"));
        // The prefix of five characters is cut off, leaving the medium the gate must still arrive
        // at. The limit of 4 seconds covers the whole forced cycle, so a silent service may not
        // hold it up for long.
        if (hung) {
            verdict = verdict.mid(5);
            QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
        }
        const QStringList lines = box.logLines();
        unanswered += hung ? 1 : 0;
        QCOMPARE(lines.filter(QStringLiteral("did not answer:")).count(), unanswered);
        // One gate line per judged step: a cycle that the daemon started by itself in between
        // would make this count too high.
        const QStringList gate = lines.filter(QStringLiteral("Network Connection Type:"));
        QCOMPARE(gate.count(), gates);
        // An example from the first row: after "link-down=none" there are 2 gate lines and 1 run,
        // so 1 refusal is expected; after "cable-down=none" there are 4 and 2, so 2 refusals.
        if (verdict == QLatin1String("none")) {
            QCOMPARE(gate.last(), QStringLiteral("Network Connection Type:  \"\""));
            QCOMPARE(lines.count(noNetwork), gates - runs);
        } else {
            QVERIFY2(gate.last() == QStringLiteral("Network Connection Type:  ") + quoted(verdict),
                     qPrintable(step + QLatin1Char('\n') + gate.last()));
            ++runs;
        }
        QVERIFY2(box.syncCalls().count() == runs,
                 qPrintable(step + QLatin1Char('\n') + QString::fromUtf8(box.output())));
    }
}

void TestRealNetwork::retryWhenUp_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("down"); // empty: down from the start
    QTest::addColumn<QString>("up");
    QTest::newRow("NetworkManager") << "nm"
                                    << "link-down"
                                    << "link-up";
    QTest::newRow("ConnMan") << "connman"
                             << "link-down"
                             << "link-up";
    // The null string makes retryWhenUp() start the daemon while the link is still down, and
    // "none" keeps it from starting a service. The daemon then has to notice the interface coming
    // up without one.
    QTest::newRow("no network service") << "none" << QString() << "link-up-by-hand";
}

// A folder run is refused, either at start-up or by a forced cycle after the link went down; then
// the link comes up and the run must follow by itself.
void TestRealNetwork::retryWhenUp()
{
    QFETCH(QString, service);
    QFETCH(QString, down);
    QFETCH(QString, up);
    RealNetwork network(service);
    QVERIFY2(network.start(), "the private namespaces did not come up");
    if (service != QLatin1String("none"))
        QVERIFY2(network.run(QStringLiteral("service-start")), qPrintable(network.serviceLog()));
    Sandbox box;
    box.useSystemBus(network.systemBus());
    box.setLauncher(network.launcher());
    box.writeArmedSettings();
    box.writeDatabase(QStringLiteral("f.sqlite"), { { box.makeFolder("one"), "/1" } });
    box.start();
    QVERIFY2(box.waitForReady(), box.output().constData());
    // With a "down" step the network is up at first, so the start-up cycle has already run the one
    // folder; without it the start-up cycle was the refused one.
    int runs = down.isEmpty() ? 0 : 1;
    QCOMPARE(box.syncCalls().count(), runs);

    if (!down.isEmpty()) {
        QVERIFY2(network.run(down), qPrintable(network.serviceLog()));
        QCOMPARE(box.callList(QStringLiteral("forceSync")).value(1), QStringLiteral("syncing"));
        QCOMPARE(box.syncCalls().count(), runs);
    }
    // Both paths lead to exactly one refusal by now, which is what the return of the network has
    // to make good.
    QCOMPARE(box.logLines().count(noNetwork), 1);
    QVERIFY(network.run(up));
    // No call: the network coming back runs the refused folder.
    QTRY_COMPARE_WITH_TIMEOUT(box.syncCalls().count(), runs + 1, 30000);
    // Besides the number of runs, the line naming the reason must be there once, which ties the
    // extra run to the network coming back.
    QCOMPARE(box.logLines().count(QStringLiteral("Network available:  \"Ethernet\"  - syncing "
                                                 "the folders refused at the network gate")),
             1);
}

QTEST_GUILESS_MAIN(TestRealNetwork)
#include "tst_realnetwork.moc"
