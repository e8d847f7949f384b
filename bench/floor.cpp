// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The floor the daemon is measured against: the least a Qt D-Bus service can be.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QStringList>

class Floor : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.velmord.Floor")

public Q_SLOTS:
    Q_SCRIPTABLE QStringList status()
    {
        return QStringList { QStringLiteral("Syncing"), QStringLiteral("false") };
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Floor floor;
    QDBusConnection::sessionBus().registerService(QStringLiteral("org.velmord.Floor"));
    QDBusConnection::sessionBus().registerObject(QStringLiteral("/Floor"), &floor,
                                                 QDBusConnection::ExportScriptableSlots);
    return app.exec();
}

#include "floor.moc"
