// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The control interface on the bus: methods, the status signal and their order.
#include "sandbox.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>

namespace {
// Both strings are part of the contract on the bus. Method calls are sent to this path and
// interface, the signal subscription filters on them, and introspection picks out the interface by
// the same name.
const QString path = QStringLiteral("/org/velmord/Controller");
const QString interface = QStringLiteral("org.velmord.Controller");

// The daemon's own lines in a piece of its log. Qt itself (6.8 and later) logs refused calls
// under its qt.dbus.* categories, which the daemon never uses, so those lines are Qt's.
QList<QByteArray> daemonLines(const QByteArray &log)
{
    // A log that ends in a newline yields an empty last element: "a\nb\n" splits into "a", "b" and
    // "". An empty log still yields one empty element, so last() is valid here and the result
    // becomes an empty list.
    QList<QByteArray> lines = log.split('\n');
    if (lines.last().isEmpty())
        lines.removeLast();
    // remove_if moves the kept lines to the front in their order, and erase cuts off what is left
    // behind them. Only the start of a line is tested, so a daemon line that mentions the category
    // further in is kept.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QByteArray &line) { return line.startsWith("qt.dbus."); }),
                lines.end());
    return lines;
}
} // namespace

// Records status signals and replies in the order they arrive.
class Listener : public QObject
{
    Q_OBJECT

public:
    // The empty service name accepts the signal from any sender, so a test can subscribe before
    // the daemon has joined the bus. The slot takes the whole QDBusMessage, which keeps the
    // signal's header fields for later checks.
    explicit Listener(Sandbox &box)
        : m_box(box)
    {
        box.bus().connect(QString(), path, interface, QStringLiteral("status"), this,
                          SLOT(onStatus(QDBusMessage)));
    }

    // Returns at once; the reply is recorded when the event loop delivers it. A reply list of
    // "Syncing" and "false" becomes the event "dbusStatus=Syncing,false", and a failed call
    // records the error name instead. The 60 second limit leaves room for calls that wait behind a
    // held client.
    void callAsync(const QString &method)
    {
        const QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.velmord"),
                                                                    path, interface, method);
        auto *watcher = new QDBusPendingCallWatcher(m_box.bus().asyncCall(message, 60000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method, watcher] {
            // The typed reply is invalid both for an error and for a reply that isn't a string
            // list, so a changed return type shows up as an error name in the events.
            const QDBusPendingReply<QStringList> reply = *watcher;
            events << method + QLatin1Char('=')
                    + (reply.isValid() ? reply.value().join(QLatin1Char(','))
                                       : reply.error().name());
            // The watcher is still emitting its signal here, so it must be deleted later from the
            // event loop, not on the spot.
            watcher->deleteLater();
        });
    }

    // Signals and replies share this one list, which is what lets a test compare their relative
    // order.
    QStringList events;
    // Holds the same signals as events does, without the replies, for checks on the message
    // itself.
    QList<QDBusMessage> signalMessages;

private Q_SLOTS:
    void onStatus(const QDBusMessage &message)
    {
        signalMessages << message;
        events << message.arguments().value(0).toString();
    }

private:
    // The box must outlive the listener; the tests declare the box first, so it is destroyed last.
    Sandbox &m_box;
};

class TestDBus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void introspection();
    void unexportedRefused_data();
    void unexportedRefused();
    void forceSyncRepliesAfterItsCycle();
    void callsDuringStartupCycleWait();
    void statusSignalWireForm();
};

// Walks the XML and remembers the interface it is in. Method names and arguments are gathered
// separately, and any other element inside the interface goes into members too, so an additional
// signal, property or annotation would fail the last comparison.
void TestDBus::introspection()
{
    Sandbox box;
    box.start();
    QVERIFY(box.waitForReady());
    const QDBusMessage reply = box.bus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.velmord"), path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect")));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);

    QXmlStreamReader xml(reply.arguments().value(0).toString());
    QString current;
    QStringList methods, members;
    // A parse error also ends this loop, which is why hasError() is checked after it.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.attributes().value(QLatin1String("name")).toString();
        if (xml.name() == QLatin1String("interface")) {
            current = name;
        } else if (current == interface && xml.name() == QLatin1String("method")) {
            methods << name;
        } else if (current == interface && xml.name() == QLatin1String("arg")) {
            members << xml.attributes().value(QLatin1String("direction")).toString()
                    + QLatin1Char(':') + xml.attributes().value(QLatin1String("type")).toString();
        } else if (current == interface) {
            members << xml.name().toString() + QLatin1Char(':') + name;
        }
    }
    QVERIFY(!xml.hasError());
    QCOMPARE(methods,
             QStringList({ QStringLiteral("forceSync"), QStringLiteral("dbusVersionNumber"),
                           QStringLiteral("dbusStatus"), QStringLiteral("getLastSync") }));
    const QString out = QStringLiteral("out:as");
    QCOMPARE(members, QStringList({ out, out, out, out }));
}

void TestDBus::unexportedRefused_data()
{
    QTest::addColumn<QString>("method");
    for (const char *name :
         { "syncNow", "syncDirs", "syncDir", "emitSignal", "loadDB", "getSyncFolders",
           "addPathsToWatchlist", "getOwncloudCmd", "getVersionNumber", "syncFolder" })
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestDBus::unexportedRefused()
{
    QFETCH(QString, method);
    Sandbox box;
    box.writeArmedSettings();
    box.writeDatabase(QStringLiteral("f.sqlite"), { { box.makeFolder("a"), "/a" } });
    box.start();
    QVERIFY(box.waitForReady());
    // Taken once the daemon is ready, so that the text added later belongs to the calls below.
    const QByteArray before = box.output();

    const QDBusMessage reply = box.call(method);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    // A call with arguments does not reach an exported method either.
    QDBusMessage withArgs = QDBusMessage::createMethodCall(QStringLiteral("org.velmord"), path,
                                                           interface, QStringLiteral("dbusStatus"));
    // The additional string changes the call's signature, so it no longer matches the method that
    // takes no arguments.
    withArgs << QStringLiteral("extra");
    QCOMPARE(box.bus().call(withArgs).type(), QDBusMessage::ErrorMessage);

    QCOMPARE(box.callList(QStringLiteral("dbusStatus")).value(1), QStringLiteral("false"));
    const QByteArray after = box.output();
    QVERIFY(after.startsWith(before));
    QCOMPARE(daemonLines(after.mid(before.size())), QList<QByteArray>());
    // The single run belongs to the start-up cycle; the refused calls started none.
    QCOMPARE(box.syncCalls().count(), 1);
}

void TestDBus::forceSyncRepliesAfterItsCycle()
{
    Sandbox box;
    box.writeArmedSettings();
    box.writeDatabase(QStringLiteral("f.sqlite"), { { box.makeFolder("a"), "/a" } });
    box.start();
    QVERIFY(box.waitForReady());
    Listener listener(box);

    // Held only now, because the start-up cycle had to finish before the daemon could become
    // ready.
    box.holdClient();
    listener.callAsync(QStringLiteral("forceSync"));
    listener.callAsync(QStringLiteral("forceSync"));
    QTRY_COMPARE_WITH_TIMEOUT(box.runsStarted(), 2, 10000); // start-up run + first forced run
    QTRY_COMPARE(listener.events, QStringList { QStringLiteral("SyncStart") });
    // While the client runs the daemon answers nothing, not even a status question.
    listener.callAsync(QStringLiteral("dbusStatus"));
    // That something does not happen can't be polled for, so this gives an early answer time to
    // show up.
    QTest::qWait(200);
    QCOMPARE(listener.events, QStringList { QStringLiteral("SyncStart") });
    box.releaseClient();

    const QString forced = QStringLiteral("forceSync=Velmord::forceSync:,syncing");
    // Two forced cycles give a start, a stop and a reply each, and the status reply makes seven.
    QTRY_COMPARE_WITH_TIMEOUT(listener.events.count(), 7, 10000);
    QCOMPARE(listener.events,
             QStringList({ QStringLiteral("SyncStart"), QStringLiteral("SyncStop"), forced,
                           QStringLiteral("SyncStart"), QStringLiteral("SyncStop"), forced,
                           QStringLiteral("dbusStatus=Syncing,false") }));
    QCOMPARE(box.syncCalls().count(), 3);
    QCOMPARE(box.logLines().count(
                 QStringLiteral("[velmord](Velmord::forceSync()) - force a sync event")),
             2);
}

void TestDBus::callsDuringStartupCycleWait()
{
    Sandbox box;
    box.writeArmedSettings();
    box.writeDatabase(QStringLiteral("f.sqlite"), { { box.makeFolder("a"), "/a" } });
    Listener listener(box); // subscribed before the daemon exists
    // Holding before the start keeps the start-up cycle open until the forced call has been sent.
    box.holdClient();
    box.start();
    QTRY_COMPARE_WITH_TIMEOUT(box.runsStarted(), 1, 10000);
    QTRY_COMPARE(listener.events, QStringList { QStringLiteral("SyncStart") });
    listener.callAsync(QStringLiteral("forceSync"));
    QTest::qWait(200);
    QCOMPARE(listener.events, QStringList { QStringLiteral("SyncStart") });
    box.releaseClient();

    QTRY_COMPARE_WITH_TIMEOUT(listener.events.count(), 5, 10000);
    // The waiting call gets a full cycle of its own after the start-up cycle, rather than being
    // answered by it.
    QCOMPARE(listener.events,
             QStringList({ QStringLiteral("SyncStart"), QStringLiteral("SyncStop"),
                           QStringLiteral("SyncStart"), QStringLiteral("SyncStop"),
                           QStringLiteral("forceSync=Velmord::forceSync:,syncing") }));
}

void TestDBus::statusSignalWireForm()
{
    Sandbox box; // no settings: forceSync runs over an empty folder map
    box.start();
    QVERIFY(box.waitForReady());
    Listener listener(box);
    listener.callAsync(QStringLiteral("forceSync"));
    QTRY_COMPARE(listener.events.count(), 3);
    QCOMPARE(listener.events.last(), QStringLiteral("forceSync=Velmord::forceSync:,syncing"));
    QVERIFY(box.hasLinesInOrder(
        { QStringLiteral("[velmord](Velmord::forceSync()) - force a sync event"),
          QStringLiteral("Velmord::syncDirs() - m_syncing = true"),
          QStringLiteral("Velmord::syncDirs() - m_syncing = false") }));
    QVERIFY(!box.output().contains("Directory:"));

    const QStringList texts { QStringLiteral("SyncStart"), QStringLiteral("SyncStop") };
    // Three events with the reply last mean that the first two are signals, so both indexes exist.
    for (int i = 0; i < 2; ++i) {
        const QDBusMessage &message = listener.signalMessages.at(i);
        QCOMPARE(message.type(), QDBusMessage::SignalMessage);
        QCOMPARE(message.path(), path);
        QCOMPARE(message.interface(), interface);
        QCOMPARE(message.member(), QStringLiteral("status"));
        QCOMPARE(message.signature(), QStringLiteral("s"));
        QCOMPARE(message.arguments(), QVariantList { texts.at(i) });
        QVERIFY(message.service().startsWith(QLatin1Char(':')));
    }
}

QTEST_GUILESS_MAIN(TestDBus)
#include "tst_dbus.moc"
