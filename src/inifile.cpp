// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryFile>

#include <algorithm>
#include <utility>

namespace {
const char bom[] = "\xef\xbb\xbf";

// Where the INI readers of Qt 5 and Qt 6 differ: only in how they decode a key's raw bytes.
enum class Reader { Qt5, Qt6 };
constexpr Reader readers[] = { Reader::Qt6, Reader::Qt5 };

bool isSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

// One logical line as QSettings splits the text: leading blanks and `;` comment lines are
// skipped, a backslash takes the next byte with it (a line break too), quotes carry over line
// breaks, and outside quotes a line ends at a line break or at a `;`. equalsPos is the first
// `=` outside quotes, or -1.
bool readLine(const QByteArray &data, int &pos, int &lineStart, int &lineLen, int &equalsPos)
{
    const int size = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = pos;
    while (lineStart < size && isSpace(data.at(lineStart)))
        ++lineStart;
    int i = lineStart;
    while (i < size) {
        const char ch = data.at(i++);
        if (ch == '=') {
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (ch == '\\') {
            if (i < size) {
                const char next = data.at(i++);
                if (i < size) {
                    const char after = data.at(i);
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (ch == ';') {
            if (i == lineStart + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < size && isSpace(data.at(i)))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    pos = i;
    lineLen = i - lineStart;
    return lineLen > 0;
}

// A key or section name as the reader names it: `\` is `/`, `%XX` and `%UXXXX` are code points.
QString unescapedKey(const QByteArray &bytes, int from, int to, Reader reader)
{
    // Qt 5 takes each raw byte as Latin-1; Qt 6 decodes UTF-8, which drops a leading BOM.
    QByteArray raw = bytes.mid(from, to - from);
    QString text;
    if (reader == Reader::Qt5) {
        text = QString::fromLatin1(raw);
    } else {
        if (raw.startsWith(bom))
            raw.remove(0, 3);
        text = QString::fromUtf8(raw);
    }
    QString result;
    int i = 0;
    while (i < text.size()) {
        const QChar ch = text.at(i);
        if (ch == QLatin1Char('\\')) {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != QLatin1Char('%') || i == text.size() - 1) {
            result += ch;
            ++i;
            continue;
        }
        int digits = 2;
        int first = i + 1;
        if (text.at(first) == QLatin1Char('U')) {
            ++first;
            digits = 4;
        }
        bool ok = false;
        const ushort code
            = first + digits > text.size() ? 0 : text.mid(first, digits).toUShort(&ok, 16);
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(code);
        i = first + digits;
    }
    return result;
}

struct Entry
{
    QString section; // empty for top-level keys
    QString key; // with its section
    QByteArray value; // as the file holds it
    int start; // the key's logical line in the file
    int end;
};

// What one Qt version's QSettings makes of a file, with where each part lies.
struct View
{
    bool ok = true; // no malformed section header (QSettings::FormatError otherwise)
    bool mapped = true; // every key line lies within one stretch of the file
    QList<Entry> entries; // in the order the reader takes them: a later one wins
    QList<int> topLevelHeaderEnds; // where the line of each top-level header ends

    QMap<QString, QByteArray> values() const
    {
        QMap<QString, QByteArray> map;
        for (const Entry &e : entries)
            map.insert(e.key, e.value);
        return map;
    }
};

View readView(const QByteArray &data, Reader reader)
{
    View view;
    // Every stretch of the file between headers, per section; a section named twice is read
    // as one, its stretches joined by a line break, and sections are read in order of name.
    struct Stretch
    {
        int start;
        int end;
    };
    QMap<QString, QList<Stretch>> sections;
    QString section;
    // Both readers skip the BOM when they look for headers, but not in the keys before the first.
    int stretchStart = 0;
    int pos = data.startsWith(bom) ? 3 : 0;
    int lineStart = 0;
    int lineLen = 0;
    int equalsPos = -1;
    while (readLine(data, pos, lineStart, lineLen, equalsPos)) {
        if (data.at(lineStart) != '[')
            continue;
        sections[section].append({ stretchStart, lineStart });
        const int close = data.indexOf(']', lineStart);
        QByteArray name;
        if (close == -1 || close >= lineStart + lineLen) {
            view.ok = false;
            name = data.mid(lineStart + 1, lineLen - 1);
        } else {
            name = data.mid(lineStart + 1, close - lineStart - 1);
        }
        name = name.trimmed();
        if (name.compare("general", Qt::CaseInsensitive) == 0) {
            section.clear();
            view.topLevelHeaderEnds.append(pos);
        } else if (name.compare("%general", Qt::CaseInsensitive) == 0) {
            section = QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
        } else {
            section = unescapedKey(name, 0, name.size(), reader) + QLatin1Char('/');
        }
        stretchStart = pos;
    }
    sections[section].append({ stretchStart, int(data.size()) });

    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        QByteArray joined;
        QList<int> offsets; // where each stretch begins in joined
        for (const Stretch &s : it.value()) {
            if (!joined.isEmpty())
                joined += '\n';
            offsets.append(joined.size());
            joined += data.mid(s.start, s.end - s.start);
        }
        int at = 0;
        while (readLine(joined, at, lineStart, lineLen, equalsPos)) {
            if (equalsPos == -1)
                continue;
            int keyEnd = equalsPos;
            while (keyEnd > lineStart
                   && (joined.at(keyEnd - 1) == ' ' || joined.at(keyEnd - 1) == '\t'))
                --keyEnd;
            int n = int(offsets.size()) - 1;
            while (offsets.at(n) > lineStart)
                --n;
            const Stretch &s = it.value().at(n);
            const int start = s.start + lineStart - offsets.at(n);
            const int end = start + lineLen;
            if (end > s.end)
                view.mapped = false;
            view.entries.append(
                { it.key(), it.key() + unescapedKey(joined, lineStart, keyEnd, reader),
                  joined.mid(equalsPos + 1, lineStart + lineLen - equalsPos - 1), start, end });
        }
    }
    return view;
}

// Just after the line break that ends the physical line holding pos, or the end of the text.
int afterLineBreak(const QByteArray &text, int pos)
{
    while (pos < text.size() && text.at(pos) != '\n' && text.at(pos) != '\r')
        ++pos;
    if (pos == text.size())
        return pos;
    if (text.at(pos) == '\r' && pos + 1 < text.size() && text.at(pos + 1) == '\n')
        return pos + 2;
    return pos + 1;
}

// The text as each reader sees it, in the order of readers.
QList<View> readViews(const QByteArray &text)
{
    QList<View> views;
    for (const Reader reader : readers)
        views.append(readView(text, reader));
    return views;
}

// The edit keeps every key as both Qt versions read it, and gives the key the value.
bool editIsSafe(const QList<View> &before, const QByteArray &after, const QString &key,
                const QByteArray &value)
{
    const QList<View> now = readViews(after);
    for (int i = 0; i < now.size(); ++i) {
        if (!before[i].mapped || !now[i].mapped || (before[i].ok && !now[i].ok))
            return false;
        QMap<QString, QByteArray> expected = before[i].values();
        expected.insert(key, value);
        if (now[i].values() != expected)
            return false;
    }
    return true;
}

// The text with the key set, or a null array where no edit keeps the app's keys as they read.
QByteArray edited(const QByteArray &text, const QString &key, const QByteArray &value)
{
    // The file's own line break; a new file gets Unix ones.
    QByteArray eol("\n");
    if (text.contains("\r\n"))
        eol = "\r\n";
    else if (!text.contains('\n') && text.contains('\r'))
        eol = "\r";
    const QByteArray line = key.toUtf8() + '=' + value;
    const int head = text.startsWith(bom) ? 3 : 0;
    const QList<View> views = readViews(text);
    QList<QByteArray> candidates;

    // Its own lines replaced, where each reader finds them (a BOM before the first kept).
    for (const View &view : views) {
        QList<Entry> ours;
        for (const Entry &e : view.entries) {
            if (e.section.isEmpty() && e.key == key)
                ours.append(e);
        }
        if (ours.isEmpty())
            continue;
        std::sort(ours.begin(), ours.end(),
                  [](const Entry &a, const Entry &b) { return a.start > b.start; });
        QByteArray out = text;
        for (const Entry &e : std::as_const(ours)) {
            const int start = std::max(e.start, head);
            out.replace(start, e.end - start, line);
        }
        candidates.append(out);
    }

    // A new line after the last top-level key, or after a top-level header; one added at the
    // end of a text without a final line break needs one before it.
    const auto insertAt = [&](int place) {
        const bool open = place == text.size() && !text.isEmpty() && !text.endsWith('\n')
            && !text.endsWith('\r');
        return QByteArray(text).insert(place, (open ? eol : QByteArray()) + line + eol);
    };
    for (const View &view : views) {
        int last = -1;
        for (const Entry &e : view.entries) {
            if (e.section.isEmpty())
                last = std::max(last, e.end);
        }
        if (last >= 0)
            candidates.append(insertAt(afterLineBreak(text, last)));
        for (int i = view.topLevelHeaderEnds.size() - 1; i >= 0; --i)
            candidates.append(insertAt(afterLineBreak(text, view.topLevelHeaderEnds.at(i))));
    }
    // A [General] section of its own before everything else, or the line at the very end.
    candidates.append(QByteArray(text).insert(head,
                                              QByteArray("[General]") + eol + line + eol
                                                  + (text.size() > head ? eol : QByteArray())));
    candidates.append(insertAt(text.size()));
    // After a last line that a backslash continues over its line break, a blank line ends it.
    candidates.append(text + eol + line + eol);

    for (const QByteArray &candidate : std::as_const(candidates)) {
        if (editIsSafe(views, candidate, key, value))
            return candidate;
    }
    return QByteArray();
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
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 5 takes a leading BOM into the first key's name, Qt 6 does not; read such a file as
    // Qt 6 does, from a private copy without the BOM (QSettings reads all of it at once).
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.peek(3) == bom) {
        QTemporaryFile copy;
        file.seek(3);
        if (copy.open() && copy.write(file.readAll()) >= 0 && copy.flush()) {
            auto settings = std::make_unique<QSettings>(copy.fileName(), QSettings::IniFormat);
            settings->setIniCodec("UTF-8");
            return settings;
        }
    }
#endif
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Raw bytes are UTF-8 as Qt 6 writes them; escaped values read the same either way.
    settings->setIniCodec("UTF-8");
#endif
    return settings;
}

Result setValue(const QString &path, const QString &key, const QString &value)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return Result::Failed;
    // The lock that QSettings takes for its writes, so that the app's writes and ours take turns.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(10000))
        return Result::Failed;

    QByteArray text;
    const bool existed = QFileInfo::exists(path);
    if (existed) {
        QFile file(path);
        // As QSettings judges a file it may write; the save below could replace it anyway.
        if (!file.open(QIODevice::ReadWrite))
            return file.open(QIODevice::ReadOnly) ? Result::ReadOnly : Result::Failed;
        text = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return Result::Failed;
    }

    text = edited(text, key, escapedValue(value));
    if (text.isNull())
        return Result::Unsure;

    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return Result::Failed;
    // Never wider than the file was: it holds the password.
    out.setPermissions(existed ? QFileInfo(path).permissions()
                               : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (out.write(text) != text.size() || !out.commit())
        return Result::Failed;
    return Result::Written;
}

} // namespace IniFile
