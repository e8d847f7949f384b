#include "velmord.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
// Whole hours that still fit a signed 32-bit count of milliseconds.
constexpr int maxIntervalHours = 596;
constexpr int msecsPerHour = 3600000;
} // namespace

std::unique_ptr<QSettings> Velmord::readSettings()
{
    m_settingsPath = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)
        + QStringLiteral("/quavren/quavren.conf");
    if (!QFile::exists(m_settingsPath))
        qDebug() << "No Settings File - Quiting";
    qDebug() << QString(QStringLiteral("Retrieve settings from ") + m_settingsPath);

    auto settings = std::make_unique<QSettings>(m_settingsPath, QSettings::IniFormat);
    m_username = settings->value(QStringLiteral("username"), QVariant()).toString();
    m_password = settings->value(QStringLiteral("password"), QVariant()).toString();
    m_serverURL = settings->value(QStringLiteral("serverURL"), QVariant()).toString();
    m_mobileData = settings->value(QStringLiteral("mobileData"), QVariant()).toBool();
    m_hiddenFiles = settings->value(QStringLiteral("hiddenfiles"), QVariant()).toString();

    const int hours = settings->value(QStringLiteral("timer"), QVariant()).toInt();
    if (hours < 0 || hours > maxIntervalHours) {
        qWarning() << "Velmord::Velmord - Sync interval out of range (0 to 596 hours), ignored:"
                   << hours;
        m_syncInterval = 0;
    } else {
        m_syncInterval = hours * msecsPerHour;
    }
    m_lastSync = settings->value(QStringLiteral("lastSync"), QVariant()).toLongLong();

    const QString version = getVersionNumber();
    // A file that holds something but no settings is not the app's INI file: writing the
    // version key would replace its content.
    if (settings->status() != QSettings::NoError
        || (QFileInfo(m_settingsPath).size() > 0 && settings->allKeys().isEmpty())) {
        qWarning() << "Velmord::Velmord - Settings file is not in INI format, left unchanged:"
                   << m_settingsPath;
        return settings;
    }
    settings->setValue(QStringLiteral("owncloudcmdVersion"), QVariant(version));
    return settings;
}

void Velmord::writeLastSync()
{
    // The app's keys and the file's permissions survive: QSettings rewrites the file atomically.
    QSettings settings(m_settingsPath, QSettings::IniFormat);
    settings.setValue(QStringLiteral("lastSync"), QVariant(qlonglong(m_lastSync)));
}
