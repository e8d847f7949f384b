// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The app's view of settings files: every key and value as this Qt version's QSettings reads
// them, one file after another, so that one start serves hundreds of files.
//   inireader FILE...        prints "file FILE", "status N", then "KEY TYPE TEXT DATA" per key,
//                            each field hex-encoded (TEXT: toString() as UTF-8, DATA: the
//                            variant as QDataStream writes it)
//   inireader --write FILE KEY VALUE...   sets text values as an app would
#include <QCoreApplication>
#include <QDataStream>
#include <QIODevice>
#include <QSettings>
#include <QStringList>

#include <cstdio>

namespace {
void print(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
}

QByteArray field(const QByteArray &bytes)
{
    // An empty field must still be a field.
    return bytes.isEmpty() ? QByteArray("-") : bytes.toHex();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--write")) {
        if (args.size() < 2 || args.size() % 2 != 0)
            return 2;
        QSettings settings(args[1], QSettings::IniFormat);
        for (int i = 2; i + 1 < args.size(); i += 2)
            settings.setValue(args[i], args[i + 1]);
        settings.sync();
        return settings.status() == QSettings::NoError ? 0 : 1;
    }
    for (const QString &path : args) {
        QSettings settings(path, QSettings::IniFormat);
        print("file " + path.toUtf8());
        print("status " + QByteArray::number(int(settings.status())));
        for (const QString &key : settings.allKeys()) {
            const QVariant value = settings.value(key);
            QByteArray data;
            QDataStream stream(&data, QIODevice::WriteOnly);
            stream << value;
            print(field(key.toUtf8()) + ' ' + field(value.typeName()) + ' '
                  + field(value.toString().toUtf8()) + ' ' + field(data));
        }
    }
    std::fflush(stdout);
    return 0;
}
