// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "velmord.h"

#include <QDebug>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

// Finds the app's SQLite file under the user's data directory and copies its local and remote
// folder pairs into m_syncFolders. Both methods here use Qt's unnamed default connection, so each
// call replaces the one set up before.
void Velmord::getSyncFolders()
{
    const QString dbDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/quavren/Databases");
    qDebug() << "Writeable Path: " << dbDir;

    const QStringList entries = QDir(dbDir).entryList(QStringList { QStringLiteral("*.sqlite") },
                                                      QDir::NoFilter, QDir::NoSort);
    if (entries.isEmpty()) {
        // Opening a path that does not exist would make SQLite create an empty database there.
        qDebug() << "No folder database found in" << dbDir;
        return;
    }
    // Only the first match is read, in directory order because of NoSort.
    const QString &entry = entries.first();
    qDebug() << "DB Name: " << entry;

    const QString fullPath = dbDir + QStringLiteral("/") + entry;
    qDebug() << "Attempting to access DB: " << fullPath;

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(fullPath);
    if (db.open()) {
        qDebug() << "Database: connection ok";
        const QStringList tables = db.tables(QSql::AllTables);
        qDebug() << "Database Tables:" << (tables.isEmpty() ? QString() : tables.first());
        {
            // The inner scope destroys the query before db.close() below, so no statement is still
            // active on the connection then.
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT local, remote FROM SyncFolders"));
            while (query.next())
                m_syncFolders.insert(query.value(0).toString(), query.value(1).toString());
        }
    } else {
        qDebug() << "Error: connection with database fail";
    }
    db.close();
}

// Leaves the default connection open on path: the local handle going out of scope does not close
// it, since Qt keeps the connection registered. A failed open is only logged.
void Velmord::loadDB(QString path)
{
    qDebug() << "Attempting to access DB: " << path;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(path);
    if (db.open())
        qDebug() << "Database: connection ok";
    else
        qDebug() << "Error: connection with database fail";
}
