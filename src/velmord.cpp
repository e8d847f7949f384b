// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "velmord.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDebug>
#include <QTimer>

// Brings the daemon up: it goes on the session bus, reads its settings, collects the folders and
// starts the timer that drives syncDirs(). An empty user name, password or server URL, or an
// interval of 0, ends the set-up early; the object then stays on the bus, with m_timer still null
// and no first sync.
Velmord::Velmord()
{
    QCoreApplication::setApplicationName(QStringLiteral("velmor"));

    // Registration failures are not fatal: the daemon still syncs on its timer without a bus.
    QDBusConnection::sessionBus().registerService(QStringLiteral("org.velmord"));
    QDBusConnection::sessionBus().registerObject(QStringLiteral("/org/velmord/Controller"), this,
                                                 QDBusConnection::ExportScriptableSlots
                                                     | QDBusConnection::ExportScriptableSignals);
    qDebug() << "[velmord](Velmord::Velmord()) - Registering with dbus";

    readSettings();

    if (m_username.length() == 0 || m_password.length() == 0 || m_serverURL.length() == 0) {
        qWarning() << "Connection details missing  - Quiting";
        return;
    }
    if (m_syncInterval == 0) {
        qDebug() << "Velmord::Velmord - No Sync - Sync interval:" << m_syncInterval;
        return;
    }

    getSyncFolders();

    m_timer = new QTimer(this);
    connect(m_timer, SIGNAL(timeout()), this, SLOT(syncDirs()));
    // The interval is in milliseconds: 60000 is logged below as 60 seconds.
    m_timer->setInterval(m_syncInterval);
    m_timer->start();
    qDebug() << "Sync Frequency: "
             << QString(QString::number(m_syncInterval / 1000) + QStringLiteral(" seconds"));

    // The timer first fires after a full interval, so the first cycle is started here.
    if (!m_syncFolders.isEmpty())
        syncDirs();
}

Velmord::~Velmord() = default;
