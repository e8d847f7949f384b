// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "velmord.h"

#include <QDebug>
#include <QDir>
#include <QFileSystemWatcher>

// Watches the local directories of m_syncFolders and calls syncFolder() with the path of one that
// changed. A directory that does not exist at this moment is only logged, and with none to watch
// the signal stays unconnected.
void Velmord::addPathsToWatchlist()
{
    m_watcher = new QFileSystemWatcher(this);
    for (auto it = m_syncFolders.cbegin(); it != m_syncFolders.cend(); ++it) {
        const QString &path = it.key();
        if (QDir(path).exists()) {
            // Watching is not recursive: changes inside subdirectories are not reported.
            m_watcher->addPath(path);
            qDebug() << "/nDirectory: " << path << " Added to watchlist";
        } else {
            qDebug() << "/nDirectory: " << path << " Doesn't exist";
        }
    }

    const int count = m_watcher->directories().count();
    if (count == 0) {
        qDebug() << " No Directories Configured - Quitting";
        return;
    }
    qDebug() << QString::number(count, 10) << " Directories added to watchlist";
    connect(m_watcher, SIGNAL(directoryChanged(QString)), this, SLOT(syncFolder(QString)));
}
