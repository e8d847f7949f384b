#include "inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSettings>

#include <utility>

namespace {
struct Line
{
    int start; // first byte
    int end; // one past the last byte before the line break
    int next; // first byte of the next line
};

// Logical lines: a line ending in an odd number of backslashes continues on the next one.
QList<Line> splitLines(const QByteArray &text)
{
    QList<Line> lines;
    int start = 0;
    int from = 0;
    while (start < text.size()) {
        const int newline = text.indexOf('\n', from);
        const int stop = newline < 0 ? text.size() : newline;
        int end = stop;
        if (end > start && text.at(end - 1) == '\r')
            --end;
        int backslashes = 0;
        while (end - backslashes > start && text.at(end - backslashes - 1) == '\\')
            ++backslashes;
        if (newline >= 0 && backslashes % 2 == 1) {
            from = newline + 1;
            continue;
        }
        const int next = newline < 0 ? text.size() : newline + 1;
        lines.append(Line { start, end, next });
        start = from = next;
    }
    return lines;
}

// A text as a value line holds it, in a form that both Qt versions read back unchanged.
QByteArray escapedValue(const QString &value)
{
    // As Qt's own INI writer escapes without a codec: ASCII only, so nothing depends on how
    // the reader decodes raw bytes.
    QString text = value;
    if (text.startsWith(QLatin1Char('@')))
        text.prepend(QLatin1Char('@'));
    QByteArray out;
    bool needsQuotes = false;
    bool escapeNextIfHex = false;
    for (const QChar qc : std::as_const(text)) {
        const ushort ch = qc.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        const bool hex
            = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
        if (escapeNextIfHex && hex) {
            // A hex escape takes every hex digit that follows it.
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfHex = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            escapeNextIfHex = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            if (ch <= 0x1f || ch >= 0x7f) {
                out += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfHex = true;
            } else {
                out += char(ch);
            }
        }
    }
    if (needsQuotes || out.startsWith(' ') || out.endsWith(' '))
        out = '"' + out + '"';
    return out;
}
} // namespace

namespace IniFile {

std::unique_ptr<QSettings> openForReading(const QString &path)
{
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Raw bytes are UTF-8 as Qt 6 writes them; escaped values read the same either way.
    settings->setIniCodec("UTF-8");
#endif
    return settings;
}

bool setValue(const QString &path, const QString &key, const QString &value)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // The lock that QSettings takes for its writes, so that the app's writes and ours take turns.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(10000))
        return false;

    QByteArray text;
    const bool existed = QFileInfo::exists(path);
    if (existed) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        text = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return false;
    }

    const QByteArray eol = text.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");
    const QByteArray keyBytes = key.toUtf8();
    const QByteArray line = keyBytes + '=' + escapedValue(value);

    // Top-level keys are those before the first section and those of [General].
    QList<Line> ours;
    int afterTopLevel = -1; // where a new key goes: after the last top-level key or header
    bool topLevel = true;
    for (const Line &l : splitLines(text)) {
        const QByteArray content = text.mid(l.start, l.end - l.start).trimmed();
        if (content.startsWith('[')) {
            const int close = content.indexOf(']');
            const QByteArray name = content.mid(1, close < 0 ? -1 : close - 1).trimmed();
            topLevel = name.toLower() == "general";
            if (topLevel && afterTopLevel < 0)
                afterTopLevel = l.next;
            continue;
        }
        if (!topLevel || content.startsWith(';'))
            continue;
        const int equals = content.indexOf('=');
        if (equals < 0)
            continue;
        afterTopLevel = l.next;
        if (content.left(equals).trimmed() == keyBytes)
            ours.append(l);
    }

    if (!ours.isEmpty()) {
        for (int i = ours.size() - 1; i >= 0; --i)
            text.replace(ours[i].start, ours[i].end - ours[i].start, line);
    } else if (afterTopLevel >= 0) {
        QByteArray insert = line + eol;
        if (afterTopLevel == text.size() && !text.isEmpty() && !text.endsWith('\n'))
            insert.prepend(eol);
        text.insert(afterTopLevel, insert);
    } else {
        text.prepend(QByteArray("[General]") + eol + line + eol + (text.isEmpty() ? "" : eol));
    }

    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.setPermissions(existed ? QFileInfo(path).permissions()
                               : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (out.write(text) != text.size())
        return false;
    return out.commit();
}

} // namespace IniFile
