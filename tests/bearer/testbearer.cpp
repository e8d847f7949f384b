// Test fixture: a bearer engine whose one network the test chooses through
// VELMORD_TEST_BEARER, so the daemon's network gate runs through Qt's real manager.
#include <QtNetwork/private/qbearerengine_p.h>
#include <QtNetwork/private/qbearerplugin_p.h>
#include <QtNetwork/private/qnetworkconfiguration_p.h>

#include <QHash>

namespace {
// Offers Qt's bearer management at most one made-up network. The plugin creates the engine,
// initialize() turns the environment variable into a configuration, and the other overrides answer
// from what it stored. bearerFromName() reports through known whether the word was in its table,
// because the fallback BearerUnknown is also the value of the valid word "unknown".
QNetworkConfiguration::BearerType bearerFromName(const QByteArray &name, bool *known)
{
    static const QHash<QByteArray, QNetworkConfiguration::BearerType> types {
        { "unknown", QNetworkConfiguration::BearerUnknown },
        { "ethernet", QNetworkConfiguration::BearerEthernet },
        { "wlan", QNetworkConfiguration::BearerWLAN },
        { "2g", QNetworkConfiguration::Bearer2G },
        { "cdma2000", QNetworkConfiguration::BearerCDMA2000 },
        { "wcdma", QNetworkConfiguration::BearerWCDMA },
        { "hspa", QNetworkConfiguration::BearerHSPA },
        { "bluetooth", QNetworkConfiguration::BearerBluetooth },
        { "wimax", QNetworkConfiguration::BearerWiMAX },
        { "evdo", QNetworkConfiguration::BearerEVDO },
        { "lte", QNetworkConfiguration::BearerLTE },
        { "3g", QNetworkConfiguration::Bearer3G },
        { "4g", QNetworkConfiguration::Bearer4G },
    };
    *known = types.contains(name);
    return types.value(name, QNetworkConfiguration::BearerUnknown);
}
} // namespace

class TestBearerEngine : public QBearerEngine
{
    Q_OBJECT

public:
    // "none": no network at all; "inactive:<type>": a known network that is down;
    // "<type>": one active network of that type, which is also the default.
    Q_INVOKABLE void initialize()
    {
        // The same mutex is taken by hasIdentifier() and defaultConfiguration(), which read what
        // is written here.
        QMutexLocker locker(&mutex);
        QByteArray wanted = qgetenv("VELMORD_TEST_BEARER");
        if (wanted.isEmpty() || wanted == "none")
            return;
        bool active = true;
        // "inactive:wlan" leaves active false and wanted as "wlan", so the name and id are the
        // same as for an active "wlan".
        if (wanted.startsWith("inactive:")) {
            active = false;
            wanted = wanted.mid(int(qstrlen("inactive:")));
        }
        bool known = false;
        const QNetworkConfiguration::BearerType type = bearerFromName(wanted, &known);
        // Ends the process, so that a misspelt word cannot pass for a network of unknown type.
        if (!known)
            qFatal("testbearer: unknown bearer %s", wanted.constData());

        QNetworkConfigurationPrivatePointer config(new QNetworkConfigurationPrivate);
        config->name = QString::fromLatin1(wanted);
        config->id = QStringLiteral("testbearer:") + config->name;
        config->isValid = true;
        config->type = QNetworkConfiguration::InternetAccessPoint;
        config->purpose = QNetworkConfiguration::PublicPurpose;
        config->bearerType = type;
        // Active includes the Discovered flag, but not the other way round: an inactive network is
        // listed without counting as connected.
        config->state = active
            ? QNetworkConfiguration::StateFlags(QNetworkConfiguration::Active)
            : QNetworkConfiguration::StateFlags(QNetworkConfiguration::Discovered);
        accessPointConfigurations.insert(config->id, config);
        // Set for an inactive network too, so the default can be one that is down.
        m_default = config;
    }

    // There is nothing to scan, but the manager waits for this signal before it reports an update
    // as finished.
    Q_INVOKABLE void requestUpdate() { emit updateCompleted(); }

    bool hasIdentifier(const QString &id) override
    {
        QMutexLocker locker(&mutex);
        return accessPointConfigurations.contains(id);
    }
    QNetworkConfigurationManager::Capabilities capabilities() const override { return {}; }
    // The engine only describes networks; it has no backend for opening a session.
    QNetworkSessionPrivate *createSessionBackend() override { return nullptr; }
    QNetworkConfigurationPrivatePointer defaultConfiguration() override
    {
        QMutexLocker locker(&mutex);
        return m_default;
    }

private:
    // Null when the variable is empty or "none".
    QNetworkConfigurationPrivatePointer m_default;
};

class TestBearerPlugin : public QBearerEnginePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QBearerEngineFactoryInterface" FILE "testbearer.json")

public:
    QBearerEngine *create(const QString &key) const override
    {
        return key == QLatin1String("testbearer") ? new TestBearerEngine : nullptr;
    }
};

#include "testbearer.moc"
