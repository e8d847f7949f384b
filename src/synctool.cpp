// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "velmord.h"

#include <QDebug>
#include <QFile>
#include <QStandardPaths>

#ifndef VELMORD_PACKAGED_OWNCLOUDCMD
// Finds the sync client to run and keeps track of which command line it takes. getOwncloudCmd()
// chooses the program, getVersionNumber() probes it and stores the outcome in m_probedClient and
// m_clientGeneration, and clientGeneration() answers from that pair. Both fields must change
// together, or a generation would be reported for the wrong program.
#define VELMORD_PACKAGED_OWNCLOUDCMD                                                               \
    "/opt/apps/quavren/current/lib/aarch64-linux-gnu/bin/owncloudcmd"
#endif

QString Velmord::getOwncloudCmd()
{
    qDebug() << "Arm64";
    const QString packaged = QStringLiteral(VELMORD_PACKAGED_OWNCLOUDCMD);
    if (QFile::exists(packaged)) {
        qDebug() << "Using Arm owncloudcmd Binary - Mobile";
        return packaged;
    }
    const QString owncloudcmd = QStringLiteral("owncloudcmd");
    const QString nextcloudcmd = QStringLiteral("nextcloudcmd");
    // nextcloudcmd is taken only when it is on the PATH and owncloudcmd is not. With neither
    // installed the bare name owncloudcmd is still returned, so a result here does not prove that
    // the program can start.
    if (QStandardPaths::findExecutable(owncloudcmd).isEmpty()
        && !QStandardPaths::findExecutable(nextcloudcmd).isEmpty()) {
        qDebug() << "Using Local nextcloudcmd Binary - Desktop";
        return nextcloudcmd;
    }
    qDebug() << "Using Local owncloudcmd Binary - Desktop";
    return owncloudcmd;
}

QString Velmord::getVersionNumber()
{
    const QString program = getOwncloudCmd();
    const QString output = SyncClient::versionOutput(program);
    m_probedClient = program;
    m_clientGeneration = SyncClient::recognise(program, output);

    if (output.indexOf(QLatin1String("version"), 0, Qt::CaseSensitive) != -1)
        return output.left(26).simplified();
    return tr("unspecified");
}

SyncClient::Generation Velmord::clientGeneration(const QString &program)
{
    // Probed at start-up; again only when another client has been chosen since.
    if (program != m_probedClient) {
        m_probedClient = program;
        m_clientGeneration = SyncClient::recognise(program, SyncClient::versionOutput(program));
    }
    return m_clientGeneration;
}
