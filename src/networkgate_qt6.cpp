#include "networkgate.h"

#include <QDebug>
#include <QNetworkInformation>
#include <QNetworkInterface>

namespace {
enum class Medium { None, Ethernet, WLAN, Bluetooth, Cellular, Unknown };

// The words of the Qt 5 build's bearer names, so that logs read the same on both.
QString mediumName(Medium medium)
{
    switch (medium) {
    case Medium::None:
        return QString();
    case Medium::Ethernet:
        return QStringLiteral("Ethernet");
    case Medium::WLAN:
        return QStringLiteral("WLAN");
    case Medium::Bluetooth:
        return QStringLiteral("Bluetooth");
    case Medium::Cellular:
        return QStringLiteral("Cellular");
    case Medium::Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

// Without a backend, as Qt 5's generic bearer engine judged: interfaces that are up and
// running, loopback left out; Ethernet is preferred over WLAN, and either over the rest.
Medium mediumFromInterfaces()
{
    Medium best = Medium::None;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
            || (flags & QNetworkInterface::IsLoopBack))
            continue;
        switch (interface.type()) {
        case QNetworkInterface::Ethernet:
            return Medium::Ethernet;
        case QNetworkInterface::Wifi: // also Ieee80211, the same value
            best = Medium::WLAN;
            break;
        default:
            if (best == Medium::None)
                best = Medium::Unknown;
            break;
        }
    }
    return best;
}

Medium currentMedium()
{
    // Tried on every run while none is loaded: the network service may start after the daemon.
    if (!QNetworkInformation::instance())
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability
                                                   | QNetworkInformation::Feature::TransportMedium);
    const QNetworkInformation *info = QNetworkInformation::instance();
    if (!info || info->reachability() == QNetworkInformation::Reachability::Unknown)
        return mediumFromInterfaces();
    if (info->reachability() == QNetworkInformation::Reachability::Disconnected)
        return Medium::None;
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return Medium::Ethernet;
    case QNetworkInformation::TransportMedium::WiFi:
        return Medium::WLAN;
    case QNetworkInformation::TransportMedium::Bluetooth:
        return Medium::Bluetooth;
    case QNetworkInformation::TransportMedium::Cellular:
        return Medium::Cellular;
    case QNetworkInformation::TransportMedium::Unknown:
        break;
    }
    return Medium::Unknown;
}
} // namespace

bool networkAllows(bool mobileData)
{
    const Medium medium = currentMedium();
    qDebug() << "Network Connection Type: " << mediumName(medium);
    qDebug() << "Mobile Data Sync: " << mobileData;
    if (medium == Medium::None) {
        qWarning() << "No Data Connection Available  - Quiting";
        return false;
    }
    if (!mobileData && medium != Medium::Ethernet && medium != Medium::WLAN) {
        qDebug() << "No Sync on Mobile Data - Check User Settings - Quitting";
        return false;
    }
    return true;
}
