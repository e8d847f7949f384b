#include "velmord.h"

#include "clientprocess.h"

#include <QDebug>
#include <QFile>

#ifndef VELMORD_PACKAGED_OWNCLOUDCMD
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
    qDebug() << "Using Local owncloudcmd Binary - Desktop";
    return QStringLiteral("owncloudcmd");
}

QString Velmord::getVersionNumber()
{
    const QString program = getOwncloudCmd();
    ClientProcess process;
    process.start(program, QStringList { QStringLiteral("--version") }, QIODevice::ReadWrite);
    process.waitForFinished(-1);

    QByteArray bytes = process.readAllStandardOutput();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const QString output = QString::fromUtf8(bytes);

    if (output.indexOf(QLatin1String("version"), 0, Qt::CaseSensitive) != -1)
        return output.left(26).simplified();
    return tr("unspecified");
}
