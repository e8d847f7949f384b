// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Folder runs refused at the network gate run again, once, as soon as a fit network appears;
// nothing else starts a cycle on a network change.
#include "sandbox.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// These two texts are counted as whole lines, so each has to keep the daemon's exact wording,
// including its own spelling of the last word and the double space in the second.
const QString refusedMobile
    = QStringLiteral("No Sync on Mobile Data - Check User Settings - Quitting");
const QString refusedNone = QStringLiteral("No Data Connection Available  - Quiting");
// Longer than the daemon's settling time, so that a run a change would start has started.
constexpr int quietMsecs = 3500;

// Builds the full line logged when a retry begins, with the medium in quotes, so that it can be
// counted and looked up in the log's order.
QString available(const QString &medium)
{
    return QStringLiteral("Network available:  ") + quoted(medium)
        + QStringLiteral("  - syncing the folders refused at the network gate");
}
} // namespace

// The daemon's status signals, as they arrive.
class Status : public QObject
{
    Q_OBJECT

public:
    // The empty service name accepts the signal from any sender on the sandbox's bus. Signals sent
    // before this subscription are not seen, so the tests create the object after start-up to
    // leave the first cycle out of their counts.
    explicit Status(Sandbox &box)
    {
        box.bus().connect(QString(), QStringLiteral("/org/velmord/Controller"),
                          QStringLiteral("org.velmord.Controller"), QStringLiteral("status"), this,
                          SLOT(onStatus(QString)));
    }

    // The texts in order of arrival. The list grows only while an event loop runs, as it does
    // inside QSignalSpy::wait() and the QTRY macros.
    QStringList seen;

Q_SIGNALS:
    void arrived();

private Q_SLOTS:
    void onStatus(const QString &text)
    {
        seen << text;
        // Emitted after the text is stored, so whoever waits for it with a QSignalSpy finds the
        // list already up to date.
        Q_EMIT arrived();
    }
};

class TestRetry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusedRunsOnce_data();
    void refusedRunsOnce();
    void nothingToRetry_data();
    void nothingToRetry();
};

void TestRetry::refusedRunsOnce_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("unfit"); // changes that leave the gate refusing
    QTest::addColumn<QString>("fit");
    QTest::addColumn<QString>("medium");
    QTest::addColumn<QStringList>("later"); // changes after the run, which start nothing
    QTest::newRow("NM: mobile data, another mobile network, then Wi-Fi")
        << "nm"
        << "gsm" << QStringList { "cdma" } << "wlan"
        << "WLAN" << QStringList { "ethernet", "gsm", "wlan" };
    QTest::newRow("NM: no network, then Ethernet")
        << "nm"
        << "none" << QStringList {} << "ethernet"
        << "Ethernet" << QStringList { "none", "ethernet" };
    // A metered Wi-Fi is expected to be refused with the mobile data text: refusedRunsOnce() picks
    // the other text for "none" alone.
    QTest::newRow("NM: metered Wi-Fi, then unmetered")
        << "nm"
        << "wlan+metered" << QStringList { "vpn:gsm" } << "wlan"
        << "WLAN" << QStringList {};
    QTest::newRow("ConnMan: cellular, then Wi-Fi")
        << "connman"
        << "cellular" << QStringList { "bluetooth" } << "wifi"
        << "WLAN" << QStringList { "cellular", "ethernet" };
}

// Start-up is refused for both folders, unfit changes start nothing, the fit one starts one cycle
// for both, and later changes start nothing again.
void TestRetry::refusedRunsOnce()
{
    QFETCH(QString, service);
    QFETCH(QString, start);
    QFETCH(QStringList, unfit);
    QFETCH(QString, fit);
    QFETCH(QString, medium);
    QFETCH(QStringList, later);
    Sandbox box;
    box.setNetwork(start, service);
    // 77 is a recognisable old value: if getLastSync still reports it after the retry, the cycle
    // did not record its time.
    box.writeArmedSettings({ { QStringLiteral("lastSync"), qlonglong(77) } });
    // Two folders tell one shared cycle from a cycle per folder: one gives two status signals in
    // all, the other would give four.
    const QString one = box.makeFolder("one"), two = box.makeFolder("two");
    box.writeDatabase(QStringLiteral("f.sqlite"), { { one, "/1" }, { two, "/2" } });
    box.start();
    QVERIFY(box.waitForReady());
    QCOMPARE(box.logLines().count(start == QLatin1String("none") ? refusedNone : refusedMobile), 2);
    QVERIFY(box.syncCalls().isEmpty());

    Status status(box);
    QSignalSpy spy(&status, &Status::arrived);
    for (const QString &network : unfit)
        box.changeNetwork(network);
    // wait() returns false when no signal arrived within the time, which is the wanted outcome
    // here. Rows without an unfit change skip the wait, as there would be nothing to observe.
    if (!unfit.isEmpty())
        QVERIFY2(!spy.wait(quietMsecs), qPrintable(status.seen.join(QLatin1Char(' '))));

    box.changeNetwork(fit);
    QTRY_COMPARE_WITH_TIMEOUT(status.seen.count(), 2, 15000);
    QCOMPARE(status.seen, QStringList({ QStringLiteral("SyncStart"), QStringLiteral("SyncStop") }));
    QCOMPARE(box.syncCalls().count(), 2); // both folders, in one cycle
    QCOMPARE(box.logLines().count(available(medium)), 1);
    // The order matters: the retry is announced first, then the cycle begins, and the gate is read
    // again inside it. The retry does not bypass the gate.
    QVERIFY2(box.hasLinesInOrder({ available(medium),
                                   QStringLiteral("Velmord::syncDirs() - m_syncing = true"),
                                   QStringLiteral("Network Connection Type:  ") + quoted(medium),
                                   QStringLiteral("Velmord::syncDirs() - m_syncing = false") }),
             box.output().constData());
    // The time reported over D-Bus must be new and must also be the one stored in the settings
    // file.
    const QString lastSync = box.callList(QStringLiteral("getLastSync")).value(1);
    QVERIFY(lastSync != QLatin1String("77"));
    QCOMPARE(box.setting(QStringLiteral("lastSync")).toString(), lastSync);

    // Forgotten once run: further changes start nothing.
    for (const QString &network : later)
        box.changeNetwork(network);
    // With an empty "later" list the wait still has a use: it shows that the fit network did not
    // start a second cycle after the first.
    QVERIFY(!spy.wait(quietMsecs));
    QCOMPARE(status.seen.count(), 2);
    QCOMPARE(box.syncCalls().count(), 2);
    QCOMPARE(box.logLines().filter(QStringLiteral("Network available:")).count(), 1);
}

void TestRetry::nothingToRetry_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("clientExit");
    QTest::addColumn<bool>("forceFirst"); // a forceSync runs the refused folder first
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<int>("runs"); // by the end
    // The single run is the one at start-up. Losing the network and getting another one adds
    // nothing, because no folder was refused at the gate in between.
    QTest::newRow("nothing refused")
        << "ethernet" << 0 << false << QStringList { "gsm", "none", "wlan" } << 1;
    // Exit code 1 makes the client fail after the gate has let the folder through. Such a run
    // counts as done, so the new network must not repeat it.
    QTest::newRow("the client failed, the gate let it go")
        << "ethernet" << 1 << false << QStringList { "none", "wlan" } << 1;
    // Start-up contributes 0 runs and forceSync 1. The change to "wlan" would be the second run if
    // the refusal were still remembered.
    QTest::newRow("refused, then run by forceSync")
        << "none" << 0 << true << QStringList { "wlan" } << 1;
}

void TestRetry::nothingToRetry()
{
    QFETCH(QString, start);
    QFETCH(int, clientExit);
    QFETCH(bool, forceFirst);
    QFETCH(QStringList, changes);
    QFETCH(int, runs);
    Sandbox box;
    box.setNetwork(start);
    box.setClientExit(clientExit);
    box.writeArmedSettings();
    box.writeDatabase(QStringLiteral("f.sqlite"), { { box.makeFolder("one"), "/1" } });
    box.start();
    QVERIFY(box.waitForReady());

    // Subscribed after start-up, so the cycle that rows starting on Ethernet have already run does
    // not show up in the status count.
    Status status(box);
    QSignalSpy spy(&status, &Status::arrived);
    if (forceFirst) {
        // Ethernet comes, and a forced cycle runs the folder before the settling time is over.
        box.changeNetwork(QStringLiteral("ethernet"));
        // Must follow the network change at once. If the settling time ran out first, the daemon
        // would start the retry itself and log the line whose absence is checked at the end.
        QCOMPARE(box.callList(QStringLiteral("forceSync")).value(1), QStringLiteral("syncing"));
        QCOMPARE(box.syncCalls().count(), 1);
        QTRY_COMPARE(status.seen.count(), 2); // sent before the reply, delivered in their turn
    }
    for (const QString &network : changes)
        box.changeNetwork(network);
    QVERIFY(!spy.wait(quietMsecs));
    // The two signals are the start and the stop of the forced cycle; in the other rows no cycle
    // may have started since the subscription.
    QCOMPARE(status.seen.count(), forceFirst ? 2 : 0);
    QCOMPARE(box.syncCalls().count(), runs);
    QVERIFY(!box.output().contains("Network available:"));
}

QTEST_GUILESS_MAIN(TestRetry)
#include "tst_retry.moc"
