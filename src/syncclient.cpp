// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "syncclient.h"

#include "clientprocess.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <iterator>
#include <utility>

namespace SyncClient {
namespace {

// Filled once by recognise() and handed to each table entry in turn, so the entries judge the same
// facts.
struct Probe
{
    QString programName;
    QString firstLine;
    int major; // of the first version number on the first line, or -1
};

enum class Layout {
    LocalWebdavUrl, // LOCAL SERVER_URL/remote.php/webdav/REMOTE
    LocalServerRemote, // LOCAL SERVER_URL REMOTE
    PathLocalServer, // --path REMOTE LOCAL SERVER_URL
};

struct Entry
{
    Generation generation;
    // The first entry to return true wins, so a narrower test must stand before a wider one.
    bool (*recognises)(const Probe &);
    const char *hiddenFlag;
    Layout layout;
    // These clients read an option value that begins with a dash as an unknown option, then
    // print their usage and exit 0, having synced nothing.
    bool dashValueIsOption;
};

// In the order they are tried; the last one takes every client.
const Entry generations[] = {
    { Generation::Nextcloud,
      [](const Probe &p) {
          // Tried before the version test, or a Nextcloud client of version 3 would be taken for
          // Owncloud3. The program name counts only when no version was found: a nextcloudcmd
          // whose first line gives 2.5 without the word falls through to the last entry.
          return p.firstLine.contains(QLatin1String("nextcloud"), Qt::CaseInsensitive)
              || (p.major < 0 && p.programName == QLatin1String("nextcloudcmd"));
      },
      "-h", Layout::PathLocalServer, true },
    // Here -h means --help.
    { Generation::Owncloud3, [](const Probe &p) { return p.major >= 3; }, "--sync-hidden-files",
      Layout::LocalServerRemote, false },
    { Generation::OwncloudUpTo2, [](const Probe &) { return true; }, "-h", Layout::LocalWebdavUrl,
      true },
};

// A generation missing from the table gets the last entry, so the reference is valid for any
// value.
const Entry &entry(Generation generation)
{
    for (const Entry &e : generations) {
        if (e.generation == generation)
            return e;
    }
    return generations[std::size(generations) - 1];
}

} // namespace

// Works on text alone and starts nothing. With empty output major stays -1, and only the file name
// can still tell a Nextcloud client.
Generation recognise(const QString &program, const QString &output)
{
    Probe probe { QFileInfo(program).fileName(), QString(), -1 };
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        probe.firstLine = line.trimmed();
        if (!probe.firstLine.isEmpty())
            break;
    }
    // The first line only: the lines after it name library versions.
    static const QRegularExpression number(QStringLiteral("(\\d+)\\.\\d+"));
    // "version 2.11.0" gives major 2; "version 3", with no dot and minor number, does not match
    // and leaves -1.
    const QRegularExpressionMatch match = number.match(probe.firstLine);
    if (match.hasMatch())
        probe.major = match.captured(1).toInt();
    for (const Entry &e : generations) {
        if (e.recognises(probe))
            return e.generation;
    }
    return Generation::OwncloudUpTo2;
}

QString versionOutput(const QString &program)
{
    ClientProcess process;
    process.start(program, QStringList { QStringLiteral("--version") }, QIODevice::ReadWrite);
    // Blocks without a time limit until the client ends.
    process.waitForFinished(-1);
    QByteArray bytes = process.readAllStandardOutput();
    // Whatever follows the first zero byte is dropped before decoding.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

// Joins the parts as they are, so remote must bring its own leading slash: "/Docs" ends up as
// "/remote.php/webdav/Docs".
QString webdavUrl(const QString &serverURL, const QString &remote)
{
    return serverURL + QStringLiteral("/remote.php/webdav") + remote;
}

// Either refusal or arguments is filled, never both, so the caller must look at refusal before it
// starts the client.
Command command(Generation generation, const Folder &folder)
{
    const Entry &e = entry(generation);
    Command command;
    if (e.dashValueIsOption) {
        // The remote folder is an option value only after --path. Elsewhere an empty text takes
        // its place, which never begins with a dash.
        const std::pair<const char *, QString> values[]
            = { { "user name", folder.user },
                { "password", folder.password },
                { "remote folder",
                  e.layout == Layout::PathLocalServer ? folder.remote : QString() } };
        for (const auto &value : values) {
            // The message names the kind of value, not the value itself, so a password stays out
            // of the log.
            if (value.second.startsWith(QLatin1Char('-'))) {
                command.refusal
                    = QStringLiteral("the sync client cannot take a %1 that begins with "
                                     "a dash")
                          .arg(QLatin1String(value.first));
                return command;
            }
        }
    }

    command.arguments
        = QStringList { QStringLiteral("--user"),     folder.user,
                        QStringLiteral("--password"), folder.password,
                        QStringLiteral("--silent"),   QStringLiteral("--non-interactive") };
    if (folder.hiddenFiles)
        command.arguments << QLatin1String(e.hiddenFlag);
    // Positional arguments come last, in the order this client expects.
    switch (e.layout) {
    case Layout::LocalWebdavUrl:
        command.arguments << folder.local << webdavUrl(folder.serverURL, folder.remote);
        break;
    case Layout::LocalServerRemote:
        command.arguments << folder.local << folder.serverURL << folder.remote;
        break;
    case Layout::PathLocalServer:
        command.arguments << QStringLiteral("--path") << folder.remote << folder.local
                          << folder.serverURL;
        break;
    }
    return command;
}

} // namespace SyncClient
