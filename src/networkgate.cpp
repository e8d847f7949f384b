// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "networkgate.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDebug>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTimer>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const QString nmService = QStringLiteral("org.freedesktop.NetworkManager");
const QString nmPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString nmActive = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString connmanService = QStringLiteral("net.connman");
const QString connmanManager = QStringLiteral("net.connman.Manager");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");

// One D-Bus call may take this long, and all calls of one reading together a little more, so
// that a hung service costs the gate well under 2 s before the interfaces decide.
constexpr int callDeadline = 1000;
constexpr int readingDeadline = 1500;

// ConnMan's list of services: (object, properties) pairs.
struct ConnmanService
{
    QDBusObjectPath path;
    QVariantMap properties;
};
using ConnmanServices = QList<ConnmanService>;

const QDBusArgument &operator>>(const QDBusArgument &argument, ConnmanService &service)
{
    argument.beginStructure();
    argument >> service.path >> service.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const ConnmanService &service)
{
    argument.beginStructure();
    argument << service.path << service.properties;
    argument.endStructure();
    return argument;
}
} // namespace

Q_DECLARE_METATYPE(ConnmanService)
Q_DECLARE_METATYPE(ConnmanServices)

namespace {
// The calls of one reading, sharing one deadline.
class Reader
{
public:
    Reader()
        : m_bus(QDBusConnection::systemBus())
        , m_deadline(readingDeadline)
    {
    }

    bool connected() const { return m_bus.isConnected(); }
    bool answered() const { return m_failure.isEmpty(); }
    QString failure() const { return m_failure; } // the first error of the reading

    // The reply, or an error message when the service is missing, fails or is too slow.
    QDBusMessage call(const QString &service, const QString &path, const QString &interface,
                      const QString &method, const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        // Asking must never start a service that is installed but not running.
        message.setAutoStartService(false);
        const qint64 left = m_deadline.remainingTime();
        if (left <= 0) {
            if (m_failure.isEmpty())
                m_failure = QStringLiteral("org.freedesktop.DBus.Error.Timeout");
            return message.createErrorReply(QDBusError::Timeout, QString());
        }
        const QDBusMessage reply
            = m_bus.call(message, QDBus::Block, int(qMin<qint64>(callDeadline, left)));
        if (reply.type() == QDBusMessage::ErrorMessage && !isAnswer(reply.errorName())
            && m_failure.isEmpty())
            m_failure = reply.errorName();
        return reply;
    }

    QVariantMap all(const QString &service, const QString &path, const QString &interface)
    {
        const QDBusMessage reply
            = call(service, path, properties, QStringLiteral("GetAll"), { interface });
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return qdbus_cast<QVariantMap>(reply.arguments().first());
    }

    // Errors that say what is not there (a service that does not run, an object that went
    // while it was read) rather than that the service failed to answer.
    static bool isAnswer(const QString &error)
    {
        static const QStringList answers {
            QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
            QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
            QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
            QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
            QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
        };
        return answers.contains(error);
    }

private:
    QDBusConnection m_bus;
    QDeadlineTimer m_deadline;
    QString m_failure;
};

QString objectPath(const QVariant &value)
{
    return qvariant_cast<QDBusObjectPath>(value).path();
}

QList<QDBusObjectPath> objectPaths(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QList<QDBusObjectPath>>(value);
    return qvariant_cast<QList<QDBusObjectPath>>(value);
}

// NetworkManager's connection types; the wired virtual kinds carry an Ethernet link.
NetworkState::Medium nmMedium(const QString &type)
{
    static const QHash<QString, NetworkState::Medium> media {
        { QStringLiteral("802-3-ethernet"), NetworkState::Ethernet },
        { QStringLiteral("bridge"), NetworkState::Ethernet },
        { QStringLiteral("bond"), NetworkState::Ethernet },
        { QStringLiteral("team"), NetworkState::Ethernet },
        { QStringLiteral("vlan"), NetworkState::Ethernet },
        { QStringLiteral("veth"), NetworkState::Ethernet },
        { QStringLiteral("macvlan"), NetworkState::Ethernet },
        { QStringLiteral("802-11-wireless"), NetworkState::WLAN },
        { QStringLiteral("gsm"), NetworkState::Cellular },
        { QStringLiteral("cdma"), NetworkState::Cellular },
        { QStringLiteral("bluetooth"), NetworkState::Bluetooth },
    };
    return media.value(type, NetworkState::Unknown);
}

// Tunnels name no medium of their own: NetworkManager tells what a VPN rides on through the
// active connection's specific object.
bool ridesOnAnother(const QString &type)
{
    return type == QLatin1String("vpn") || type == QLatin1String("wireguard")
        || type == QLatin1String("tun") || type == QLatin1String("ip-tunnel");
}

NetworkState::Medium nmConnectionMedium(Reader &reader, QString type, QString path)
{
    for (int hops = 0; hops < 4; ++hops) {
        if (!ridesOnAnother(type))
            return nmMedium(type);
        const QString base = objectPath(
            reader.all(nmService, path, nmActive).value(QStringLiteral("SpecificObject")));
        if (base.isEmpty() || base == QLatin1String("/") || base == path)
            return NetworkState::Unknown;
        path = base;
        type = reader.all(nmService, path, nmActive).value(QStringLiteral("Type")).toString();
    }
    return NetworkState::Unknown;
}

// Ethernet before WLAN before the rest, as a person would choose.
int preference(NetworkState::Medium medium)
{
    switch (medium) {
    case NetworkState::Ethernet:
        return 3;
    case NetworkState::WLAN:
        return 2;
    case NetworkState::None:
        return 0;
    default:
        return 1;
    }
}

// Up when NetworkManager reports a connected state with a connection other than its own
// always-active loopback one; the medium is that of the primary connection.
NetworkState fromNetworkManager(Reader &reader, const QVariantMap &manager)
{
    NetworkState state;
    if (manager.value(QStringLiteral("State")).toUInt() < 50) // below connected-local
        return state;
    const QString primary = objectPath(manager.value(QStringLiteral("PrimaryConnection")));
    const QString primaryType = manager.value(QStringLiteral("PrimaryConnectionType")).toString();
    if (!primary.isEmpty() && primary != QLatin1String("/")
        && primaryType != QLatin1String("loopback")) {
        state.medium = nmConnectionMedium(reader, primaryType, primary);
        // The user's choice only; NetworkManager's guesses (3, 4) do not count.
        state.metered = manager.value(QStringLiteral("Metered")).toUInt() == 1;
        return state;
    }
    // Connected without a default route (a local network only): the best activated connection.
    const QList<QDBusObjectPath> active
        = objectPaths(manager.value(QStringLiteral("ActiveConnections")));
    for (const QDBusObjectPath &path : active) {
        const QVariantMap connection = reader.all(nmService, path.path(), nmActive);
        const QString type = connection.value(QStringLiteral("Type")).toString();
        if (connection.value(QStringLiteral("State")).toUInt() != 2 // activated
            || type.isEmpty() || type == QLatin1String("loopback"))
            continue;
        const NetworkState::Medium medium = nmConnectionMedium(reader, type, path.path());
        if (preference(medium) > preference(state.medium))
            state.medium = medium;
    }
    return state;
}

NetworkState::Medium connmanMedium(const QString &type)
{
    if (type == QLatin1String("ethernet"))
        return NetworkState::Ethernet;
    if (type == QLatin1String("wifi"))
        return NetworkState::WLAN;
    if (type == QLatin1String("cellular"))
        return NetworkState::Cellular;
    if (type == QLatin1String("bluetooth"))
        return NetworkState::Bluetooth;
    return NetworkState::Unknown;
}

bool connmanConnected(const QString &state)
{
    return state == QLatin1String("ready") || state == QLatin1String("online");
}

// Up when the manager is ready or online; the medium is that of the first service, which
// ConnMan keeps first while it is the default; a VPN is judged by the service it rides on.
NetworkState fromConnman(Reader &reader, const QDBusMessage &managerReply)
{
    NetworkState state;
    const QVariantMap manager = qdbus_cast<QVariantMap>(managerReply.arguments().value(0));
    if (!connmanConnected(manager.value(QStringLiteral("State")).toString()))
        return state;
    const QDBusMessage reply = reader.call(connmanService, QStringLiteral("/"), connmanManager,
                                           QStringLiteral("GetServices"));
    state.medium = NetworkState::Unknown;
    if (reply.type() != QDBusMessage::ReplyMessage)
        return state;
    const ConnmanServices services = qdbus_cast<ConnmanServices>(reply.arguments().value(0));
    for (const ConnmanService &service : services) {
        const QString type = service.properties.value(QStringLiteral("Type")).toString();
        if (!connmanConnected(service.properties.value(QStringLiteral("State")).toString())
            || type == QLatin1String("vpn"))
            continue;
        state.medium = connmanMedium(type);
        break;
    }
    return state;
}

// Without a network service: interfaces that are up and running, loopback left out.
NetworkState fromInterfaces()
{
    NetworkState state;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
            || (flags & QNetworkInterface::IsLoopBack))
            continue;
        NetworkState::Medium medium = NetworkState::Unknown;
        if (interface.type() == QNetworkInterface::Ethernet)
            medium = NetworkState::Ethernet;
        else if (interface.type() == QNetworkInterface::Wifi) // also Ieee80211, the same value
            medium = NetworkState::WLAN;
        if (preference(medium) > preference(state.medium))
            state.medium = medium;
    }
    return state;
}

void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        qDBusRegisterMetaType<ConnmanService>();
        qDBusRegisterMetaType<ConnmanServices>();
        return true;
    }();
    Q_UNUSED(registered)
}

void notAnswered(const QString &service, const Reader &reader)
{
    qDebug() << "Network service" << service << "did not answer:" << reader.failure()
             << "- judging from the network interfaces";
}
} // namespace

QString NetworkState::name() const
{
    switch (medium) {
    case None:
        return QString();
    case Ethernet:
        return QStringLiteral("Ethernet");
    case WLAN:
        return QStringLiteral("WLAN");
    case Bluetooth:
        return QStringLiteral("Bluetooth");
    case Cellular:
        return QStringLiteral("Cellular");
    case Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

bool NetworkState::allows(bool mobileData) const
{
    if (!isUp())
        return false;
    return mobileData || (!metered && (medium == Ethernet || medium == WLAN));
}

NetworkState readNetwork()
{
    registerTypes();
    Reader reader;
    if (!reader.connected())
        return fromInterfaces();

    const QVariantMap nm = [&] {
        const QDBusMessage reply
            = reader.call(nmService, nmPath, properties, QStringLiteral("GetAll"), { nmService });
        return reply.type() == QDBusMessage::ReplyMessage
            ? qdbus_cast<QVariantMap>(reply.arguments().value(0))
            : QVariantMap();
    }();
    if (!reader.answered()) {
        notAnswered(nmService, reader);
        return fromInterfaces();
    }
    if (!nm.isEmpty()) {
        const NetworkState state = fromNetworkManager(reader, nm);
        if (reader.answered())
            return state;
        notAnswered(nmService, reader);
        return fromInterfaces();
    }

    const QDBusMessage connman = reader.call(connmanService, QStringLiteral("/"), connmanManager,
                                             QStringLiteral("GetProperties"));
    if (connman.type() == QDBusMessage::ReplyMessage) {
        const NetworkState state = fromConnman(reader, connman);
        if (reader.answered())
            return state;
    }
    if (!reader.answered())
        notAnswered(connmanService, reader);
    return fromInterfaces();
}

bool networkAllows(bool mobileData)
{
    const NetworkState state = readNetwork();
    qDebug() << "Network Connection Type: " << state.name();
    qDebug() << "Mobile Data Sync: " << mobileData;
    if (!state.isUp()) {
        qWarning() << "No Data Connection Available  - Quiting";
        return false;
    }
    if (!state.allows(mobileData)) {
        qDebug() << "No Sync on Mobile Data - Check User Settings - Quitting";
        return false;
    }
    return true;
}

NetworkWatch::NetworkWatch(QObject *parent)
    : QObject(parent)
{
}

NetworkWatch::~NetworkWatch()
{
    stop();
}

void NetworkWatch::start()
{
    if (m_active)
        return;
    m_active = true;
    subscribe(true);

    // Links and addresses, for a machine without a network service, and for what a service
    // does not announce.
    m_netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_netlink >= 0) {
        sockaddr_nl address {};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR
            | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        if (::bind(m_netlink, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            m_notifier = new QSocketNotifier(m_netlink, QSocketNotifier::Read, this);
            connect(m_notifier, SIGNAL(activated(QSocketDescriptor)), this, SLOT(kernelEvent()));
        } else {
            ::close(m_netlink);
            m_netlink = -1;
        }
    }

    // What no event reaches (a service's state it does not signal) is still seen in time.
    m_fallback = new QTimer(this);
    m_fallback->setInterval(60 * 1000);
    connect(m_fallback, SIGNAL(timeout()), this, SIGNAL(changed()));
    m_fallback->start();
}

void NetworkWatch::stop()
{
    if (!m_active)
        return;
    m_active = false;
    subscribe(false);
    delete m_notifier;
    m_notifier = nullptr;
    if (m_netlink >= 0)
        ::close(m_netlink);
    m_netlink = -1;
    delete m_fallback;
    m_fallback = nullptr;
}

void NetworkWatch::subscribe(bool on)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    struct Signal
    {
        QString service, path, interface, name;
        QStringList arguments; // matched against the signal's first arguments
    };
    const QString dbus = QStringLiteral("org.freedesktop.DBus");
    const Signal signalsOfServices[] = {
        { nmService, nmPath, nmService, QStringLiteral("StateChanged"), {} },
        { nmService, nmPath, properties, QStringLiteral("PropertiesChanged"), {} },
        { connmanService,
          QStringLiteral("/"),
          connmanManager,
          QStringLiteral("PropertyChanged"),
          {} },
        { connmanService,
          QStringLiteral("/"),
          connmanManager,
          QStringLiteral("ServicesChanged"),
          {} },
        // A service that starts or ends changes what the gate reads.
        { dbus,
          QStringLiteral("/org/freedesktop/DBus"),
          dbus,
          QStringLiteral("NameOwnerChanged"),
          { nmService } },
        { dbus,
          QStringLiteral("/org/freedesktop/DBus"),
          dbus,
          QStringLiteral("NameOwnerChanged"),
          { connmanService } },
    };
    for (const Signal &s : signalsOfServices) {
        if (on)
            bus.connect(s.service, s.path, s.interface, s.name, s.arguments, QString(), this,
                        SLOT(serviceSignal()));
        else
            bus.disconnect(s.service, s.path, s.interface, s.name, s.arguments, QString(), this,
                           SLOT(serviceSignal()));
    }
}

void NetworkWatch::serviceSignal()
{
    Q_EMIT changed();
}

void NetworkWatch::kernelEvent()
{
    char buffer[8192];
    while (::recv(m_netlink, buffer, sizeof buffer, 0) > 0) { }
    Q_EMIT changed();
}

// Its own object, so that a program using the gate alone does not pull in the daemon.
#include "moc_networkgate.cpp"
