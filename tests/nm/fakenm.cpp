// Test fixture: a stand-in NetworkManager on the (private) system bus, with one device whose
// type the test chooses, so that the daemon's network gate runs through Qt's real backend.
//   fakenm none|inactive:TYPE|TYPE      TYPE: ethernet, wlan, cellular, bluetooth, unknown
// It prints "ready" once it owns its name, and ends when its standard input closes.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QHash>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {
const QString base = QStringLiteral("/org/freedesktop/NetworkManager");
const QString activePath = base + QStringLiteral("/ActiveConnection/1");
const QString devicePath = base + QStringLiteral("/Devices/1");
} // namespace

class Manager : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)
    Q_PROPERTY(uint Connectivity READ connectivity)
    Q_PROPERTY(QDBusObjectPath PrimaryConnection READ primaryConnection)

public:
    Manager(QObject *parent, bool active)
        : QDBusAbstractAdaptor(parent)
        , m_active(active)
    {
    }
    uint state() const { return m_active ? 70 : 20; } // connected (global) or disconnected
    uint connectivity() const { return m_active ? 4 : 1; } // full or none
    QDBusObjectPath primaryConnection() const
    {
        return QDBusObjectPath(m_active ? activePath : QStringLiteral("/"));
    }

private:
    bool m_active;
};

class ActiveConnection : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Connection.Active")
    Q_PROPERTY(QList<QDBusObjectPath> Devices READ devices)

public:
    explicit ActiveConnection(QObject *parent)
        : QDBusAbstractAdaptor(parent)
    {
    }
    QList<QDBusObjectPath> devices() const { return { QDBusObjectPath(devicePath) }; }
};

class Device : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Device")
    Q_PROPERTY(uint DeviceType READ deviceType)
    Q_PROPERTY(uint Metered READ metered)

public:
    Device(QObject *parent, uint type)
        : QDBusAbstractAdaptor(parent)
        , m_type(type)
    {
    }
    uint deviceType() const { return m_type; }
    uint metered() const { return m_type == 8 ? 1 : 4; } // yes for the modem, else guessed no

private:
    uint m_type;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    QByteArray kind = argc > 1 ? QByteArray(argv[1]) : QByteArray("ethernet");
    const bool active = !kind.startsWith("inactive:") && kind != "none";
    kind.replace("inactive:", "");
    // NetworkManager's device types.
    static const QHash<QByteArray, uint> types { { "none", 0 },      { "unknown", 0 },
                                                 { "ethernet", 1 },  { "wlan", 2 },
                                                 { "bluetooth", 5 }, { "cellular", 8 } };
    if (!types.contains(kind)) {
        std::fprintf(stderr, "fakenm: unknown network %s\n", kind.constData());
        return 2;
    }

    QObject manager, connection, device;
    new Manager(&manager, active);
    new ActiveConnection(&connection);
    new Device(&device, types.value(kind));
    QDBusConnection bus = QDBusConnection::systemBus();
    const bool ok = bus.registerObject(base, &manager, QDBusConnection::ExportAdaptors)
        && bus.registerObject(activePath, &connection, QDBusConnection::ExportAdaptors)
        && bus.registerObject(devicePath, &device, QDBusConnection::ExportAdaptors)
        && bus.registerService(QStringLiteral("org.freedesktop.NetworkManager"));
    if (!ok) {
        std::fprintf(stderr, "fakenm: cannot register on the system bus\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}

#include "fakenm.moc"
