/*
 * Answers whether a folder run may go ahead by asking Qt's bearer classes afresh on each call:
 * without an active configuration it refuses, and otherwise the bearer of the default
 * configuration decides.
 */
#include "networkgate.h"

#include <QDebug>

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#include <QNetworkConfigurationManager>

bool networkAllows(bool mobileData)
{
    QNetworkConfigurationManager manager;
    qDebug() << "Network Connection Type: " << manager.defaultConfiguration().bearerTypeName();
    qDebug() << "Mobile Data Sync: " << mobileData;
    if (manager.allConfigurations(QNetworkConfiguration::Active).isEmpty()) {
        qWarning() << "No Data Connection Available  - Quiting";
        return false;
    }
    const QNetworkConfiguration::BearerType bearer = manager.defaultConfiguration().bearerType();
    // Bluetooth, cellular and unknown bearers all count as mobile data here and pass only with
    // mobileData set.
    if (!mobileData && bearer != QNetworkConfiguration::BearerEthernet
        && bearer != QNetworkConfiguration::BearerWLAN) {
        qDebug() << "No Sync on Mobile Data - Check User Settings - Quitting";
        return false;
    }
    return true;
}
QT_WARNING_POP
