// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Test fixture: a stand-in NetworkManager 1.42 (or ConnMan 1.41) on the system bus, for the
// networks that cannot run here (Wi-Fi, modems, Bluetooth, bridges, VPNs, metered links). It
// answers with the real services' objects, paths, property types and signals.
//   fakenm [--connman] NETWORK
// NETWORK: "none" (only NetworkManager's loopback connection), or a connection kind:
//   NetworkManager: ethernet, wlan, gsm, cdma, bluetooth, bridge, bond, team, vlan, veth,
//   macvlan, wireguard, tun, generic; "vpn:KIND" (a VPN over KIND); "local:KIND" (connected
//   without a default route); any of them with "+metered" (the user marked it metered).
//   ConnMan: ethernet, wifi, cellular, bluetooth, gadget, "vpn:KIND".
// It prints "ready" once it owns its name. Each line on its standard input is a new NETWORK:
// that connection takes over under a new active connection object, with the signals the real
// service sends; "ok" follows once they are sent. It ends when its standard input closes.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QMap>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <unistd.h>
#include <utility>

namespace {
// Publishes a made-up network set-up on D-Bus in the form of one of two network services. main()
// has each network word parsed into a Wanted and passes it to NetworkManager::set() or
// Connman::set(), which rewrite the shared Objects tree and send the change signals. Objects
// answers method calls from that same tree, so a read that follows a signal agrees with it. Input
// supplies further words while the event loop runs. The first word is applied before the tree and
// the service name are registered, so the tree is already filled when the name appears.
const QString nmService = QStringLiteral("org.freedesktop.NetworkManager");
const QString nmBase = QStringLiteral("/org/freedesktop/NetworkManager");
const QString nmActive = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString nmDevice = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString connmanManager = QStringLiteral("net.connman.Manager");
const QString connmanService = QStringLiteral("net.connman.Service");

// One element of ConnMan's service list: an object path with its property dictionary, (oa{sv}) as
// a D-Bus signature.
struct ServiceEntry
{
    QDBusObjectPath path;
    QVariantMap properties;
};

// The begin and end calls join the two fields into one D-Bus struct; without them they would go
// out as two separate values.
QDBusArgument &operator<<(QDBusArgument &argument, const ServiceEntry &entry)
{
    argument.beginStructure();
    argument << entry.path << entry.properties;
    argument.endStructure();
    return argument;
}

// The program only sends entries, but qDBusRegisterMetaType() needs the reading operator as well.
// It must take the fields in the order in which operator<< writes them.
const QDBusArgument &operator>>(const QDBusArgument &argument, ServiceEntry &entry)
{
    argument.beginStructure();
    argument >> entry.path >> entry.properties;
    argument.endStructure();
    return argument;
}
} // namespace

// The macro specialises a Qt template, which cannot be done inside the unnamed namespace; that is
// why the namespace is closed above and opened again below. QVariant::fromValue() needs these
// declarations.
Q_DECLARE_METATYPE(ServiceEntry)
Q_DECLARE_METATYPE(QList<ServiceEntry>)

namespace {
// What a network word asks for.
struct Wanted
{
    QString kind; // empty: none
    QString base; // what a VPN rides on
    // Connman::set() reads neither local nor metered, so "local:wifi" has the same effect there as
    // "wifi".
    bool local = false;
    bool metered = false;
};

// Takes the word apart in a fixed order: the suffix, then "local:", then "vpn:".
// "local:vpn:wlan+metered" gives kind "vpn", base "wlan" and both flags, while "vpn:local:wlan"
// gives base "local:wlan", which both set() methods refuse. The result is false only when nothing
// is left, as with "local:"; unknown kinds are found by set(). Fields the word does not mention
// are not reset, so the caller must pass a fresh Wanted.
bool parse(const QString &word, Wanted *wanted)
{
    QString rest = word.trimmed();
    if (rest.endsWith(QLatin1String("+metered"))) {
        wanted->metered = true;
        rest.chop(int(qstrlen("+metered")));
    }
    if (rest.startsWith(QLatin1String("local:"))) {
        wanted->local = true;
        rest = rest.mid(6);
    }
    if (rest.startsWith(QLatin1String("vpn:"))) {
        wanted->base = rest.mid(4);
        rest = QStringLiteral("vpn");
    }
    // "none" leaves kind empty but still counts as a valid word.
    if (rest != QLatin1String("none"))
        wanted->kind = rest;
    return !rest.isEmpty();
}

// Objects by path, their interfaces and properties, as the service exports them.
class Objects : public QDBusVirtualObject
{
public:
    // Object path, then interface name, then property name.
    QMap<QString, QMap<QString, QVariantMap>> objects;
    // ConnMan's methods answer from these instead of org.freedesktop.DBus.Properties.
    bool connman = false;
    // Paths in the order in which GetServices lists them, connected services first.
    QList<QString> serviceOrder;

    // Derives the node tree from the flat map. An object at exactly this path contributes its
    // interfaces; one further down contributes the next path component as a child node. For "/org"
    // the object "/org/freedesktop/NetworkManager" yields the node "freedesktop", although no
    // object exists at "/org/freedesktop". The root is treated apart because it already ends in a
    // slash, and "//" would match nothing.
    QString introspect(const QString &path) const override
    {
        QString xml;
        for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
            if (it.key() == path) {
                for (const QString &interface : it.value().keys())
                    xml += QStringLiteral("<interface name=\"%1\"/>").arg(interface);
            } else if (it.key().startsWith(path == QLatin1String("/") ? path
                                                                      : path + QLatin1Char('/'))) {
                // Skips the path and the slash after it: 5 characters for "/org", 1 for "/".
                const QString child
                    = it.key().mid(path.size() + (path == QLatin1String("/") ? 0 : 1));
                xml += QStringLiteral("<node name=\"%1\"/>")
                           .arg(child.section(QLatin1Char('/'), 0, 0));
            }
        }
        return xml;
    }

    // Picks the first case that fits: an unknown path, then the standard properties interface in
    // NetworkManager mode, then ConnMan's own methods, and otherwise UnknownMethod. Each branch
    // fills reply, so one answer goes out whichever is taken, and returning true tells Qt that the
    // message has been dealt with. In ConnMan mode a call on the standard properties interface
    // ends in UnknownMethod.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const auto object = objects.constFind(message.path());
        QDBusMessage reply;
        if (object == objects.cend()) {
            reply = message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                QStringLiteral("No such object path '%1'").arg(message.path()));
        } else if (message.interface() == propertiesInterface && !connman) {
            const QString interface = message.arguments().value(0).toString();
            // An interface the object does not have gives an empty map: GetAll then returns an
            // empty dictionary, while Get ends in the InvalidArgs error.
            const QVariantMap values = object->value(interface);
            if (message.member() == QLatin1String("GetAll")) {
                reply = message.createReply(QVariant::fromValue(values));
            } else if (message.member() == QLatin1String("Get")
                       && values.contains(message.arguments().value(1).toString())) {
                // Get returns a D-Bus variant; without the QDBusVariant wrapper the value would go
                // out under its bare type.
                reply = message.createReply(QVariant::fromValue(
                    QDBusVariant(values.value(message.arguments().value(1).toString()))));
            } else {
                // Set arrives here too, since the properties are read-only for clients.
                reply = message.createErrorReply(
                    QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                    QStringLiteral("No such interface or property"));
            }
        } else if (connman && message.member() == QLatin1String("GetProperties")
                   && object->contains(message.interface())) {
            reply = message.createReply(QVariant::fromValue(object->value(message.interface())));
        } else if (connman && message.member() == QLatin1String("GetServices")
                   && message.interface() == connmanManager) {
            reply = message.createReply(QVariant::fromValue(services()));
        } else if (connman && message.member() == QLatin1String("GetTechnologies")
                   && message.interface() == connmanManager) {
            // The typed empty list still gives the reply its array signature, which an empty
            // QVariantList would not.
            reply = message.createReply(QVariant::fromValue(QList<ServiceEntry>()));
        } else {
            reply = message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                QStringLiteral("No such method '%1'").arg(message.member()));
        }
        connection.send(reply);
        return true;
    }

    // Walks serviceOrder instead of the map, which is sorted by path and would lose the order of
    // the services.
    QList<ServiceEntry> services() const
    {
        QList<ServiceEntry> list;
        for (const QString &path : serviceOrder)
            list << ServiceEntry { QDBusObjectPath(path),
                                   objects.value(path).value(connmanService) };
        return list;
    }
};

// The element type decides the signature: a QStringList would be sent as an array of strings, not
// of object paths.
QVariant paths(const QStringList &list)
{
    QList<QDBusObjectPath> out;
    for (const QString &path : list)
        out << QDBusObjectPath(path);
    return QVariant::fromValue(out);
}

// Makes the value go out as an object path instead of a string. The callers pass "/" where a
// property refers to no object.
QVariant path(const QString &text)
{
    return QVariant::fromValue(QDBusObjectPath(text));
}

// NetworkManager's connection types and device types.
struct Kind
{
    const char *connectionType;
    uint deviceType;
    const char *interface;
};

// The keys are also the words that NetworkManager::set() accepts, apart from "vpn", which has no
// device type of its own. gsm and cdma share device type 8 and differ in their connection type. A
// new kind needs only a row here, unless it is to count as metered, which set() decides.
const QHash<QString, Kind> &nmKinds()
{
    static const QHash<QString, Kind> kinds {
        { QStringLiteral("ethernet"), { "802-3-ethernet", 1, "eth0" } },
        { QStringLiteral("wlan"), { "802-11-wireless", 2, "wlan0" } },
        { QStringLiteral("gsm"), { "gsm", 8, "cdc-wdm0" } },
        { QStringLiteral("cdma"), { "cdma", 8, "ttyUSB0" } },
        { QStringLiteral("bluetooth"), { "bluetooth", 5, "bnep0" } },
        { QStringLiteral("bond"), { "bond", 10, "bond0" } },
        { QStringLiteral("vlan"), { "vlan", 11, "eth0.7" } },
        { QStringLiteral("bridge"), { "bridge", 13, "br0" } },
        { QStringLiteral("generic"), { "generic", 14, "gen0" } },
        { QStringLiteral("team"), { "team", 15, "team0" } },
        { QStringLiteral("tun"), { "tun", 16, "tun0" } },
        { QStringLiteral("macvlan"), { "macvlan", 18, "macvlan0" } },
        { QStringLiteral("veth"), { "veth", 20, "veth0" } },
        { QStringLiteral("wireguard"), { "wireguard", 29, "wg0" } },
    };
    return kinds;
}

// Maintains NetworkManager's part of the tree. A device stays once it has been created, whereas
// the active connections of one set() are removed by the next and replaced by new objects; the
// loopback connection is the exception. It keeps only a reference to Objects, which therefore has
// to outlive it.
class NetworkManager
{
public:
    explicit NetworkManager(Objects &objects, QDBusConnection bus)
        : m_objects(objects)
        , m_bus(bus)
    {
        // This assignment sends no signals. The properties that depend on the network, such as
        // State and PrimaryConnection, are missing here and are added by the first set().
        m_objects.objects[nmBase][nmService] = {
            { QStringLiteral("Version"), QStringLiteral("1.42.4") },
            { QStringLiteral("NetworkingEnabled"), true },
            { QStringLiteral("WirelessEnabled"), true },
            { QStringLiteral("WwanEnabled"), true },
            { QStringLiteral("Startup"), false },
            { QStringLiteral("ActivatingConnection"), path(QStringLiteral("/")) },
            { QStringLiteral("ConnectivityCheckAvailable"), false },
            { QStringLiteral("ConnectivityCheckEnabled"), false },
        };
        // NetworkManager's own connection on lo, always active.
        m_loopbackDevice = device(QStringLiteral("loopback"), 32, QStringLiteral("lo"));
        // The device has to exist first, because activeConnection() marks it as activated. The
        // path is kept out of m_up, so set() does not take this connection down.
        m_loopback = activeConnection(QStringLiteral("lo"), QStringLiteral("loopback"),
                                      { m_loopbackDevice }, false);
    }

    // Checks the whole word before it changes anything, so a refused word leaves the current
    // network up. After that the order matters: old connections go down, new objects are created,
    // and only then do the manager's properties point to them, so that a client following a newly
    // announced path finds its object.
    bool set(const Wanted &wanted)
    {
        if (!wanted.kind.isEmpty() && wanted.kind != QLatin1String("vpn")
            && !nmKinds().contains(wanted.kind))
            return false;
        // A base must be present exactly when the kind is "vpn". "vpn:wlan" passes; a bare "vpn"
        // fails because its base is empty. The base must also be in the table, which rules out
        // "vpn:vpn".
        if ((wanted.kind == QLatin1String("vpn")) != !wanted.base.isEmpty()
            || (!wanted.base.isEmpty() && !nmKinds().contains(wanted.base)))
            return false;
        // What was up goes down; the new connection gets new active connection objects.
        for (const QString &old : std::as_const(m_up))
            deactivate(old);
        m_up.clear();
        // These values stay as they are for "none" and for a local connection, neither of which
        // has a primary connection.
        QString primary = QStringLiteral("/");
        QString primaryType;
        if (!wanted.kind.isEmpty()) {
            QString specific = QStringLiteral("/");
            QStringList devices;
            // A VPN needs two connections. The base comes first because its path becomes the VPN's
            // SpecificObject; it is created with Default false, as the default route belongs to
            // the VPN. Both connections name the base's device.
            if (!wanted.base.isEmpty()) {
                const Kind base = nmKinds().value(wanted.base);
                devices = QStringList { device(wanted.base, base.deviceType,
                                               QLatin1String(base.interface)) };
                specific = activeConnection(wanted.base, QLatin1String(base.connectionType),
                                            devices, false);
                m_up << specific;
            } else {
                const Kind kind = nmKinds().value(wanted.kind);
                devices = QStringList { device(wanted.kind, kind.deviceType,
                                               QLatin1String(kind.interface)) };
            }
            const QString type = wanted.kind == QLatin1String("vpn")
                ? QStringLiteral("vpn")
                : QLatin1String(nmKinds().value(wanted.kind).connectionType);
            const QString connection
                = activeConnection(wanted.kind, type, devices, !wanted.local, specific);
            // Puts a VPN before its base, so that set() lists it first in ActiveConnections and
            // later takes it down first.
            m_up.prepend(connection);
            // A local connection appears in ActiveConnections all the same; it is only kept from
            // being the primary one.
            if (!wanted.local) {
                primary = connection;
                primaryType = type;
            }
        }
        const bool up = !wanted.kind.isEmpty();
        uint metered = 0; // unknown, as with no primary device
        // The user's mark goes before the kind: "gsm+metered" gives 1, "gsm" 3 and "wlan" 4. Only
        // wanted.kind is looked at, so "vpn:gsm" gives 4.
        if (up)
            metered = wanted.metered                                                            ? 1
                : (wanted.kind == QLatin1String("gsm") || wanted.kind == QLatin1String("cdma")) ? 3
                                                                                                : 4;
        // "none" gives 20, "local:wlan" 60 and "wlan" 70. The variable has to be a uint, because
        // an int would be sent under another D-Bus type.
        const uint state = !up ? 20 : wanted.local ? 60 : 70;
        // With the loopback connection at the end the list is not empty even after "none".
        change(nmBase, nmService, QStringLiteral("ActiveConnections"),
               paths(m_up + QStringList { m_loopback }));
        change(nmBase, nmService, QStringLiteral("State"), state);
        change(nmBase, nmService, QStringLiteral("Connectivity"),
               uint(!up                ? 1
                        : wanted.local ? 2
                                       : 4));
        change(nmBase, nmService, QStringLiteral("PrimaryConnection"), path(primary));
        change(nmBase, nmService, QStringLiteral("PrimaryConnectionType"), primaryType);
        change(nmBase, nmService, QStringLiteral("Metered"), metered);
        return true;
    }

private:
    // Creates the device of a kind on first use and afterwards returns the same path, ignoring
    // type and interface. Numbering by m_devices.size() + 1 gives no duplicates because entries
    // are not removed. The loopback device takes Devices/1 in the constructor, so the first device
    // a network word needs becomes Devices/2.
    QString device(const QString &kind, uint type, const QString &interface)
    {
        if (m_devices.contains(kind))
            return m_devices.value(kind);
        const QString devicePath = nmBase + QStringLiteral("/Devices/%1").arg(m_devices.size() + 1);
        m_devices.insert(kind, devicePath);
        m_objects.objects[devicePath][nmDevice] = {
            { QStringLiteral("DeviceType"), type },
            { QStringLiteral("Interface"), interface },
            { QStringLiteral("State"), uint(30) }, // disconnected
            { QStringLiteral("Managed"), true },
            { QStringLiteral("Metered"), uint(0) },
            { QStringLiteral("ActiveConnection"), path(QStringLiteral("/")) },
        };
        QStringList all;
        for (const QString &p : m_devices)
            all << p;
        // The map yields the paths in order of kind, so they are sorted again by path. The
        // comparison is textual: Devices/10 comes before Devices/2.
        all.sort();
        change(nmBase, nmService, QStringLiteral("Devices"), paths(all));
        change(nmBase, nmService, QStringLiteral("AllDevices"), paths(all));
        return devicePath;
    }

    // Creates an active connection under a fresh number, so a kind that returns gets a new path
    // and clients see a different object. The object itself is added without a signal; clients
    // learn of it from its devices and from the ActiveConnections change in set(). The devices
    // must already exist.
    QString activeConnection(const QString &id, const QString &type, const QStringList &devices,
                             bool isDefault, const QString &specific = QStringLiteral("/"))
    {
        const QString connectionPath
            = nmBase + QStringLiteral("/ActiveConnection/%1").arg(++m_serial);
        // The serial is padded to twelve decimal digits in the Uuid, so serial 7 ends in
        // 000000000007. The uint casts keep the D-Bus type unsigned.
        m_objects.objects[connectionPath][nmActive] = {
            { QStringLiteral("Id"), id },
            { QStringLiteral("Uuid"),
              QStringLiteral("00000000-0000-4000-8000-%1")
                  .arg(m_serial, 12, 10, QLatin1Char('0')) },
            { QStringLiteral("Type"), type },
            { QStringLiteral("Connection"),
              path(nmBase + QStringLiteral("/Settings/%1").arg(m_serial)) },
            { QStringLiteral("SpecificObject"), path(specific) },
            { QStringLiteral("Devices"), paths(devices) },
            { QStringLiteral("State"), uint(2) }, // activated
            { QStringLiteral("StateFlags"), uint(92) },
            { QStringLiteral("Default"), isDefault },
            { QStringLiteral("Default6"), false },
            { QStringLiteral("Vpn"), type == QLatin1String("vpn") },
            { QStringLiteral("Master"), path(QStringLiteral("/")) },
            { QStringLiteral("Controller"), path(QStringLiteral("/")) },
        };
        for (const QString &devicePath : devices) {
            // A VPN only borrows the device of its base. The device's ActiveConnection must go on
            // naming the base connection, which was set just before.
            if (type == QLatin1String("vpn"))
                continue;
            change(devicePath, nmDevice, QStringLiteral("State"), uint(100)); // activated
            change(devicePath, nmDevice, QStringLiteral("ActiveConnection"), path(connectionPath));
        }
        return connectionPath;
    }

    void deactivate(const QString &connectionPath)
    {
        // A copy, taken before the changes below, that still has the type and the device list.
        const QVariantMap connection = m_objects.objects.value(connectionPath).value(nmActive);
        change(connectionPath, nmActive, QStringLiteral("State"), uint(4)); // deactivated
        QDBusMessage signal
            = QDBusMessage::createSignal(connectionPath, nmActive, QStringLiteral("StateChanged"));
        signal << uint(4) << uint(2); // deactivated by the user
        m_bus.send(signal);
        // The base connection is also in m_up and releases the device when its own turn comes, so
        // the VPN leaves it alone.
        if (connection.value(QStringLiteral("Type")).toString() != QLatin1String("vpn")) {
            for (const QDBusObjectPath &devicePath : qvariant_cast<QList<QDBusObjectPath>>(
                     connection.value(QStringLiteral("Devices")))) {
                change(devicePath.path(), nmDevice, QStringLiteral("State"), uint(30));
                change(devicePath.path(), nmDevice, QStringLiteral("ActiveConnection"),
                       path(QStringLiteral("/")));
            }
        }
        // Has to come last: change() looks objects up with operator[], so a later call for this
        // path would create the object again.
        m_objects.objects.remove(connectionPath);
    }

    // One standard PropertiesChanged per changed property, as NetworkManager 1.42 sends them,
    // and its own StateChanged for the manager's state.
    void change(const QString &objectPath, const QString &interface, const QString &name,
                const QVariant &value)
    {
        // Creates the object and the interface if they are missing, so a mistyped path adds an
        // object instead of failing.
        QVariantMap &values = m_objects.objects[objectPath][interface];
        const bool changed = !values.contains(name) || values.value(name) != value;
        values.insert(name, value);
        // An equal value sends nothing. Going from "ethernet" to "wlan" keeps State at 70, so
        // clients see new connections but no change of the manager's state.
        if (!changed)
            return;
        QDBusMessage signal = QDBusMessage::createSignal(objectPath, propertiesInterface,
                                                         QStringLiteral("PropertiesChanged"));
        // The last argument lists properties invalidated without a value. It is empty because the
        // new value is sent along, but the signal's signature requires it.
        signal << interface << QVariant::fromValue(QVariantMap { { name, value } })
               << QStringList();
        m_bus.send(signal);
        // Devices and active connections have a State property too, so the path has to be compared
        // as well as the name.
        if (objectPath == nmBase && name == QLatin1String("State")) {
            QDBusMessage state
                = QDBusMessage::createSignal(nmBase, nmService, QStringLiteral("StateChanged"));
            state << value;
            m_bus.send(state);
        }
    }

    Objects &m_objects;
    QDBusConnection m_bus;
    // Kind to device path; entries stay for the life of the program.
    QMap<QString, QString> m_devices;
    // The connections made by the last set(), without the loopback connection.
    QStringList m_up;
    QString m_loopback;
    QString m_loopbackDevice;
    // The number of the newest active connection; it only grows, so paths are not reused.
    int m_serial = 0;
};

// Maintains ConnMan's part of the tree. A service is created once and afterwards only changes its
// State and its place in the list, unlike the connections of NetworkManager above. It too refers
// to an Objects that has to outlive it.
class Connman
{
public:
    explicit Connman(Objects &objects, QDBusConnection bus)
        : m_objects(objects)
        , m_bus(bus)
    {
        // Switches Objects from the standard properties interface to ConnMan's own methods.
        m_objects.connman = true;
        m_objects.objects[QStringLiteral("/")][connmanManager] = {
            { QStringLiteral("State"), QStringLiteral("idle") },
            { QStringLiteral("OfflineMode"), false },
            { QStringLiteral("SessionMode"), false },
        };
    }

    // Refuses an unknown word before it changes anything. Otherwise it sets the listed services
    // idle, brings the wanted ones online at the front of the list, and then announces the list
    // and the overall state. A service that was online and is wanted again goes idle and back to
    // online, and both changes are signalled.
    bool set(const Wanted &wanted)
    {
        static const QStringList kinds { QStringLiteral("ethernet"), QStringLiteral("wifi"),
                                         QStringLiteral("cellular"), QStringLiteral("bluetooth"),
                                         QStringLiteral("gadget"),   QStringLiteral("vpn") };
        if ((!wanted.kind.isEmpty() && !kinds.contains(wanted.kind))
            || (!wanted.base.isEmpty() && !kinds.contains(wanted.base)))
            return false;
        // Services that were connected stay listed, idle, behind the connected ones.
        for (const QString &old : m_objects.serviceOrder)
            setService(old, QStringLiteral("idle"));
        QStringList connected;
        if (!wanted.base.isEmpty())
            connected << service(wanted.base);
        // Goes in front of the base, so "vpn:wifi" lists the VPN before the Wi-Fi service; both
        // are online.
        if (!wanted.kind.isEmpty())
            connected.prepend(service(wanted.kind));
        for (const QString &servicePath : connected) {
            // Taken out here and put back in front below, so a path is not listed twice. After
            // wifi, ethernet and wifi again the order is wifi, ethernet.
            m_objects.serviceOrder.removeAll(servicePath);
            setService(servicePath, QStringLiteral("online"));
        }
        m_objects.serviceOrder = connected + m_objects.serviceOrder;
        QDBusMessage services = QDBusMessage::createSignal(QStringLiteral("/"), connmanManager,
                                                           QStringLiteral("ServicesChanged"));
        // The second argument names the services that have gone. It is empty because services are
        // kept once they have been created.
        services << QVariant::fromValue(m_objects.services())
                 << QVariant::fromValue(QList<QDBusObjectPath>());
        m_bus.send(services);
        const QString state
            = connected.isEmpty() ? QStringLiteral("idle") : QStringLiteral("online");
        QVariantMap &manager = m_objects.objects[QStringLiteral("/")][connmanManager];
        // Moving from one network to another leaves this at "online", so the signal is sent only
        // on the way to or from having no network.
        if (manager.value(QStringLiteral("State")) != state) {
            manager.insert(QStringLiteral("State"), state);
            QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/"), connmanManager,
                                                             QStringLiteral("PropertyChanged"));
            signal << QStringLiteral("State") << QVariant::fromValue(QDBusVariant(state));
            m_bus.send(signal);
        }
        return true;
    }

private:
    QString service(const QString &kind)
    {
        // ConnMan names a service by its technology, its device's address and more.
        static const QStringList suffixes { QStringLiteral("020000007702_cable"),
                                            QStringLiteral("020000007703_6e6574_managed_psk"),
                                            QStringLiteral("262012345678_internet_context1"),
                                            QStringLiteral("020000007704"),
                                            QStringLiteral("020000007705_usb"),
                                            QStringLiteral("example_org") };
        // The position of a kind here selects its suffix above: "wifi" is at index 1 and gives the
        // path ending in wifi_020000007703_6e6574_managed_psk. set() checks words against a list
        // of its own, so a new kind has to be added to all three lists, at the same position in
        // these two.
        static const QStringList kinds { QStringLiteral("ethernet"), QStringLiteral("wifi"),
                                         QStringLiteral("cellular"), QStringLiteral("bluetooth"),
                                         QStringLiteral("gadget"),   QStringLiteral("vpn") };
        const QString servicePath = QStringLiteral("/net/connman/service/%1_%2")
                                        .arg(kind, suffixes.value(kinds.indexOf(kind)));
        // A new service starts idle, so that the setService() call in set() finds a difference and
        // signals that it is online.
        if (!m_objects.objects.contains(servicePath)) {
            m_objects.objects[servicePath][connmanService] = {
                { QStringLiteral("Type"), kind },
                { QStringLiteral("Name"),
                  kind == QLatin1String("ethernet") ? QStringLiteral("Wired") : kind },
                { QStringLiteral("State"), QStringLiteral("idle") },
                { QStringLiteral("Favorite"), true },
                { QStringLiteral("AutoConnect"), true },
            };
        }
        return servicePath;
    }

    // Stores and signals only a real change, so services that are already idle stay quiet when
    // set() goes through the list.
    void setService(const QString &servicePath, const QString &state)
    {
        QVariantMap &values = m_objects.objects[servicePath][connmanService];
        if (values.value(QStringLiteral("State")) == state)
            return;
        values.insert(QStringLiteral("State"), state);
        QDBusMessage signal = QDBusMessage::createSignal(servicePath, connmanService,
                                                         QStringLiteral("PropertyChanged"));
        signal << QStringLiteral("State") << QVariant::fromValue(QDBusVariant(state));
        m_bus.send(signal);
    }

    Objects &m_objects;
    QDBusConnection m_bus;
};
} // namespace

// Lines from standard input; the end of the input ends the program.
class Input : public QObject
{
    Q_OBJECT

public:
    explicit Input(std::function<void(const QString &)> handle)
        : m_handle(std::move(handle))
        , m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        // The connection is made by name: if Qt has no signal with this signature there is only a
        // warning at run time, and no input is read.
        connect(&m_notifier, SIGNAL(activated(QSocketDescriptor)), this, SLOT(readable()));
    }

private Q_SLOTS:
    // Does a single read per notification, so it does not wait for more data than is there. The
    // bytes are gathered in m_pending until a newline arrives, which copes with a line split over
    // two reads as well as with several lines in one. Decoding only whole lines also keeps a
    // multi-byte character from being cut in two.
    void readable()
    {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // 0 is the end of the input and a negative value an error; both stop the event loop, and
        // an unfinished line is dropped.
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        m_pending.append(buffer, int(got));
        int end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
            m_pending.remove(0, end + 1);
            // A blank line is skipped without an "ok", so a caller must not wait for one.
            if (!line.isEmpty())
                m_handle(line);
        }
    }

private:
    std::function<void(const QString &)> m_handle;
    QSocketNotifier m_notifier;
    QByteArray m_pending;
};

// Returns 2 when the first network word is refused, 1 when the bus registration fails, and
// otherwise the event loop's code.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Has to come before the first apply(), whose signals already carry these types; QtDBus cannot
    // marshal a type it does not know.
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    qDBusRegisterMetaType<ServiceEntry>();
    qDBusRegisterMetaType<QList<ServiceEntry>>();
    QStringList args = app.arguments().mid(1);
    // The option is recognised only as the first argument; anywhere else it is ignored or taken
    // for a network word.
    const bool asConnman = !args.isEmpty() && args.first() == QLatin1String("--connman");
    if (asConnman)
        args.removeFirst();

    QDBusConnection bus = QDBusConnection::systemBus();
    Objects objects;
    NetworkManager *nm = nullptr;
    Connman *connman = nullptr;
    // Just one of the two pointers is set, and apply() tells the mode from nm.
    if (asConnman)
        connman = new Connman(objects, bus);
    else
        nm = new NetworkManager(objects, bus);
    // Starts from a fresh Wanted for each word, as parse() needs, so a "+metered" does not carry
    // over to the next one.
    auto apply = [&](const QString &word) {
        Wanted wanted;
        return parse(word, &wanted) && (nm ? nm->set(wanted) : connman->set(wanted));
    };
    if (!apply(args.value(0, QStringLiteral("ethernet")))) {
        std::fprintf(stderr, "fakenm: unknown network %s\n", qPrintable(args.value(0)));
        return 2;
    }
    // The name is requested only after the objects are in place, because clients start asking as
    // soon as it appears. SubPath sends calls for "/" and every path below it to the one Objects.
    const bool ok
        = bus.registerVirtualObject(QStringLiteral("/"), &objects, QDBusConnection::SubPath)
        && bus.registerService(asConnman ? QStringLiteral("net.connman") : nmService);
    if (!ok) {
        std::fprintf(stderr, "fakenm: cannot register on the system bus\n");
        return 1;
    }
    std::printf("ready\n");
    // Standard output is buffered when it goes to a pipe, so without the flush the waiting reader
    // would not see the line.
    std::fflush(stdout);

    // Every line handed over gets one "ok", a refused one too, after the message on standard
    // error. The blocking GetId call is a round trip on the same connection: its reply comes after
    // the bus has taken in the signals sent before it.
    Input input([&](const QString &line) {
        if (!apply(line))
            std::fprintf(stderr, "fakenm: unknown network %s\n", qPrintable(line));
        // Everything sent is on its way before the test goes on.
        bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        std::printf("ok\n");
        std::fflush(stdout);
    });
    const int code = app.exec();
    // Both objects refer to objects, which is still alive here; deleting the null one has no
    // effect.
    delete nm;
    delete connman;
    return code;
}

#include "fakenm.moc"
