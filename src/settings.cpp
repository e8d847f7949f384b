// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "velmord.h"

#include "inifile.h"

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

void Velmord::readSettings()
{
    m_settingsPath = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)
        + QStringLiteral("/quavren/quavren.conf");
    if (!QFile::exists(m_settingsPath))
        qDebug() << "No Settings File - Quiting";
    qDebug() << QString(QStringLiteral("Retrieve settings from ") + m_settingsPath);

    const std::unique_ptr<QSettings> settings = IniFile::openForReading(m_settingsPath);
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
    // Skip the write only where it would lose the app's data: a file that could not be read,
    // or one that holds something but no settings (it is not the app's INI file). A file with
    // a line Qt cannot parse still had its keys read, and gets the key as always.
    const QFileInfo file(m_settingsPath);
    const bool unreadable = file.exists()
        && (file.isDir() || settings->status() == QSettings::AccessError
            || !QFile(m_settingsPath).open(QIODevice::ReadOnly));
    if (unreadable || (file.size() > 0 && settings->allKeys().isEmpty())) {
        qWarning() << "Velmord::Velmord - Settings file is not in INI format, left unchanged:"
                   << m_settingsPath;
        return;
    }
    writeSetting(QStringLiteral("owncloudcmdVersion"), version, "Velmord::Velmord");
}

void Velmord::writeLastSync()
{
    writeSetting(QStringLiteral("lastSync"), QString::number(m_lastSync), "Velmord::syncDir()");
}

// A refusal is logged once, not at every folder run, until a write goes through again.
void Velmord::writeSetting(const QString &key, const QString &value, const char *caller)
{
    const IniFile::Result result = IniFile::setValue(m_settingsPath, key, value);
    if (result == m_lastSettingsWrite)
        return;
    m_lastSettingsWrite = result;
    switch (result) {
    case IniFile::Result::Written:
        break;
    case IniFile::Result::Unsure:
        qWarning() << caller << "- Settings file too unusual to edit safely, left unchanged:"
                   << m_settingsPath;
        break;
    case IniFile::Result::ReadOnly:
        qWarning() << caller << "- Settings file is read-only, left unchanged:" << m_settingsPath;
        break;
    case IniFile::Result::Failed:
        qWarning() << caller << "- Settings file could not be written:" << m_settingsPath;
        break;
    }
}
