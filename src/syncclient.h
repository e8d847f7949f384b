// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef SYNCCLIENT_H
#define SYNCCLIENT_H

#include <QString>
#include <QStringList>

// The sync clients the daemon can run take different command lines. Each generation is
// recognised from what the client prints for --version and knows the command line it takes,
// so that a folder run asks here and never looks at versions itself.
namespace SyncClient {

enum class Generation {
    OwncloudUpTo2, // owncloudcmd 2.x, and any client whose output tells nothing
    Owncloud3, // owncloudcmd 3 and later
    Nextcloud, // nextcloudcmd
};

// program is what the locator chose; output the client's --version output.
Generation recognise(const QString &program, const QString &output);

// What the client prints for --version on its standard output, up to a NUL byte; empty when it
// cannot start.
QString versionOutput(const QString &program);

// The folder's WebDAV URL, as the 2.x clients take it and the log names it.
QString webdavUrl(const QString &serverURL, const QString &remote);

struct Folder
{
    QString user;
    QString password;
    QString serverURL;
    QString local;
    QString remote;
    bool hiddenFiles = false;
};

struct Command
{
    QStringList arguments;
    // Why this client cannot be given the folder's settings; empty when it can.
    QString refusal;
};

Command command(Generation generation, const Folder &folder);

} // namespace SyncClient

#endif // SYNCCLIENT_H
