// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "velmord.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>

// Answers callers with string lists of two items, a label and its value as text, and broadcasts
// status text as a signal on the session bus. The sync state and last sync time come straight from
// m_syncing and m_lastSync, while forceSync starts work through syncDirs.
void Velmord::emitSignal(QString text)
{
    QDBusMessage message = QDBusMessage::createSignal(QStringLiteral("/org/velmord/Controller"),
                                                      QStringLiteral("org.velmord.Controller"),
                                                      QStringLiteral("status"));
    message << QVariant(text);
    QDBusConnection::sessionBus().send(message);
}

QStringList Velmord::forceSync()
{
    qDebug() << "[velmord](Velmord::forceSync()) - force a sync event";
    syncDirs();
    // Fixed text, whatever syncDirs did; dbusStatus is the call that reports m_syncing.
    return QStringList { QStringLiteral("Velmord::forceSync:"), QStringLiteral("syncing") };
}

QStringList Velmord::dbusVersionNumber()
{
    return QStringList { QStringLiteral("Version"), getVersionNumber() };
}

QStringList Velmord::dbusStatus()
{
    return QStringList { QStringLiteral("Syncing"),
                         m_syncing ? QStringLiteral("true") : QStringLiteral("false") };
}

QStringList Velmord::getLastSync()
{
    return QStringList { QStringLiteral("lastSync"), QString::number(m_lastSync, 10) };
}
