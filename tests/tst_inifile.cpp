// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The settings writer against the app's view of the file: QSettings of Qt 5 and of Qt 6, each
// in a reader program of its own, read the file before and after the daemon's two writes.
#include "inifile.h"
#include "sandbox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <random>

#include <sys/wait.h>
#include <unistd.h>

namespace {
// Three bytes long; withoutDaemonLines() counts on that length when it skips the mark to look for
// a header behind it.
const QByteArray byteOrderMark("\xef\xbb\xbf");

// What the daemon writes, and the lines it writes them as.
const QString version = QStringLiteral("owncloudcmd version 2,11");
const QString lastSync = QStringLiteral("1766336400000");
// The quotes are needed because of the comma: QSettings splits an unquoted value at commas into a
// list, and toString() of a list of several strings is empty. withoutDaemonLines() searches for
// these exact bytes, so a change in how the daemon writes a value must be repeated here.
const QByteArray versionLine("owncloudcmdVersion=\"owncloudcmd version 2,11\"");
const QByteArray lastSyncLine("lastSync=1766336400000");

// A value as a reader reports it. The type and the stream form stand beside the text so that a
// change from, say, a string to a list is noticed even where toString() gives the same text for
// both.
struct Value
{
    QByteArray type;
    QByteArray text; // toString(), UTF-8
    // Compared only between two readings of the same reader, so a stream form that differs between
    // Qt 5 and Qt 6 does no harm.
    QByteArray data; // the variant as QDataStream writes it
    bool operator==(const Value &o) const
    {
        return type == o.type && text == o.text && data == o.data;
    }
};

struct Reading
{
    // Stays -1 when no reader output was taken in, which is how handEditedFiles() notices a failed
    // reader.
    int status = -1;
    QMap<QString, Value> keys;
};

// The first item of the command is the program to start, and the rest are arguments that go before
// the file names. Under an emulator the program is the emulator and the reader itself is one of
// the arguments.
struct Reader
{
    QString name;
    QStringList command;
};

// Every reader built: the one of this build's Qt version runs as the tests do (under the
// emulator of a cross build), the other natively.
QList<Reader> readers()
{
    QList<Reader> list;
    const QString own = QStringLiteral(INIREADER_OWN);
    const QString other = QStringLiteral(INIREADER_OTHER);
    list.append({ QStringLiteral("Qt %1").arg(QT_VERSION_MAJOR), daemonLauncher() << own });
    // An empty path means the other reader was not built. The list then has one entry, and the
    // tests run with that one alone.
    if (!other.isEmpty())
        list.append({ QStringLiteral("Qt %1").arg(QT_VERSION_MAJOR == 5 ? 6 : 5), { other } });
    return list;
}

QByteArray fromField(const QByteArray &field)
{
    // A lone "-" stands for an empty field. Other fields are hex, so a space or line break inside
    // a key or value cannot split the reader's output in the wrong place: the key "a b" arrives as
    // 612062.
    return field == "-" ? QByteArray() : QByteArray::fromHex(field);
}

// The app's view of each file through one reader; empty when the reader failed.
QList<Reading> appRead(const Reader &reader, const QStringList &files)
{
    QProcess process;
    process.setProgram(reader.command.first());
    process.setArguments(reader.command.mid(1) + files);
    process.start();
    // The two minutes cover the whole batch of files, not a single one. A program that does not
    // start also ends up here, as waitForFinished() then returns false.
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    QList<Reading> readings;
    // The output is a flat list of lines: "file" opens a reading, and the status and key lines
    // after it belong to that reading. A key line has four fields: key, type, text and data. Its
    // first field is hex or "-", so it can't be mistaken for "file" or "status". The empty piece
    // after the last line break has one field and matches no branch.
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.first() == "file") {
            readings.append(Reading());
        } else if (fields.first() == "status" && !readings.isEmpty()) {
            readings.last().status = fields.value(1).toInt();
        } else if (fields.size() == 4 && !readings.isEmpty()) {
            readings.last().keys.insert(
                QString::fromUtf8(fromField(fields[0])),
                { fromField(fields[1]), fromField(fields[2]), fromField(fields[3]) });
        }
    }
    // Callers pair readings with files by position, so an output with a reading too few or too
    // many counts as a failure as a whole.
    return readings.size() == files.size() ? readings : QList<Reading>();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Opened without QIODevice::Text, so the line breaks reach the disk as given; the mix of LF,
    // CRLF and CR is part of what is tested.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The placeholder keeps an unreadable file from passing for an empty one in the byte
    // comparisons.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// A key that reads the daemon's: QSettings looks keys up without empty parts, so a key that
// a file names "lastSync/" or "/lastSync" reads the value of "lastSync".
bool isDaemonKey(const QString &key)
{
    // Only top-level keys match. "/lastSync" becomes "lastSync" and is the daemon's, while
    // "Sync//lastSync" becomes "Sync/lastSync" and stays an app key that must not change.
    const QString normalized
        = key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
    return normalized == QLatin1String("owncloudcmdVersion")
        || normalized == QLatin1String("lastSync");
}

// The daemon's two writes, as at start-up and after a folder run, and the text after each.
struct Writes
{
    IniFile::Result version;
    // Kept apart from the final text so that each write can be judged alone: a refused second
    // write has to leave this text, not the original one.
    QByteArray afterVersion;
    IniFile::Result lastSync;
    QByteArray afterLastSync;
    bool refused() const
    {
        return version != IniFile::Result::Written || lastSync != IniFile::Result::Written;
    }
};

Writes daemonWrites(const QString &path)
{
    // The second write works on the file the first one left, so a [General] header opened for the
    // version is already there when lastSync is written.
    Writes w;
    w.version = IniFile::setValue(path, QStringLiteral("owncloudcmdVersion"), version);
    w.afterVersion = readFile(path);
    w.lastSync = IniFile::setValue(path, QStringLiteral("lastSync"), lastSync);
    w.afterLastSync = readFile(path);
    return w;
}

// Empty when the reading after the daemon's writes keeps every app key, shows each daemon key
// as written (as before where that write was refused) and the file no less well-formed;
// otherwise what differs.
QString compare(const Reading &before, const Reading &after, const Writes &writes)
{
    // Only a rise counts. A file that becomes better formed through the writes, say from 2 to 0,
    // passes.
    if (after.status > before.status)
        return QStringLiteral("status %1 became %2").arg(before.status).arg(after.status);
    for (auto it = before.keys.cbegin(); it != before.keys.cend(); ++it) {
        // A key that has vanished gives a default Value with three empty fields, which differs
        // from the old value as soon as one of its fields held something.
        if (!isDaemonKey(it.key()) && !(after.keys.value(it.key()) == it.value()))
            return QStringLiteral("app key %1 changed from \"%2\" to \"%3\"")
                .arg(it.key(), QString::fromUtf8(it.value().text),
                     QString::fromUtf8(after.keys.value(it.key()).text));
    }
    // The loop above can't see additions. A key turns up here when, for example, a line that used
    // to belong to a longer value starts to read as a line of its own.
    for (auto it = after.keys.cbegin(); it != after.keys.cend(); ++it) {
        if (!isDaemonKey(it.key()) && !before.keys.contains(it.key()))
            return QStringLiteral("new key %1").arg(it.key());
    }
    const std::tuple<QString, QString, IniFile::Result> written[] = {
        { QStringLiteral("owncloudcmdVersion"), version, writes.version },
        { QStringLiteral("lastSync"), lastSync, writes.lastSync },
    };
    for (const auto &[key, value, result] : written) {
        const Value now = after.keys.value(key);
        // A written key is compared by its text alone, since its type may well differ from what
        // stood there before. A refused one must match the old value in all three fields; if the
        // key was missing before and after, two default Values are compared and are equal.
        if (result == IniFile::Result::Written ? now.text != value.toUtf8()
                                               : !(now == before.keys.value(key)))
            return QStringLiteral("the daemon's key %1 reads \"%2\"")
                .arg(key, QString::fromUtf8(now.text));
    }
    return QString();
}

// The text without the lines the daemon wrote, the [General] header it opens in a file without
// top-level keys, and the line breaks it adds after a last line.
QByteArray withoutDaemonLines(QByteArray after, const QByteArray &before)
{
    // The order of the line breaks matters. With "\r" before "\r\n" a stray "\n" would stay
    // behind, and with the empty one first all breaks would. The empty one at the end catches a
    // daemon line that has no break of its own or is followed by other text.
    for (const QByteArray &line : { versionLine, lastSyncLine }) {
        for (const char *eol : { "\r\n", "\n", "\r", "" })
            after.replace(line + eol, QByteArray());
    }
    // A header the daemon opens comes after the byte order mark, so the start of the text is
    // looked at from there.
    const int head = before.startsWith(byteOrderMark) ? 3 : 0;
    for (const char *eol : { "\r\n", "\n", "\r" }) {
        const QByteArray opened = QByteArray("[General]") + eol + eol;
        // With the daemon's lines already gone, the header it opened is followed directly by the
        // blank line that set it off: "[General]\n\n[Sync]\n..." for a file that began with
        // "[Sync]". A file that began this way itself keeps its header.
        if (after.mid(head).startsWith(opened) && !before.mid(head).startsWith(opened))
            after.remove(head, opened.size());
        // A file that was empty, or held the byte order mark alone, has nothing to set the header
        // off from, so just the header and its break are left over.
        const QByteArray added = QByteArray("[General]") + eol;
        if (after.mid(head) == added && before.size() == head)
            after.remove(head, added.size());
    }
    // The blank line that ends a last line continued over its line break.
    for (const char *eol : { "\r\n", "\n", "\r" }) {
        // A backslash before the break joins the next line to the value, so a daemon line needs
        // one more break before it. "folder=C:\" with its "\n" is then left with a second "\n",
        // which is taken off here.
        if (after == before + eol && before.endsWith(QByteArray("\\") + eol))
            after.chop(int(qstrlen(eol)));
    }
    // A last line without a break has to get one before a line can follow it: "username=alice"
    // comes back as "username=alice\n". One break is taken off, so further blank lines would still
    // show up as a difference.
    if (!before.endsWith('\n') && !before.endsWith('\r')) {
        if (after.endsWith("\r\n") && !before.endsWith("\r\n"))
            after.chop(2);
        else if (after.endsWith('\n'))
            after.chop(1);
    }
    return after;
}

// The old text need not be a whole line: what follows it, such as a comment after the value, stays
// in the result and has to be in the file still.
QByteArray withoutReplaced(QByteArray before, const QByteArrayList &replaced)
{
    for (const QByteArray &old : replaced) {
        for (const char *eol : { "\r\n", "\n", "\r", "" })
            before.replace(old + eol, QByteArray());
    }
    return before;
}

// A random settings file as apps write them and people then edit them.
class Generator
{
public:
    // The same seed repeats the same series of draws. The series runs on through file(),
    // appValues(), edit() and line(), so one draw more in any of them changes what comes after it.
    explicit Generator(unsigned seed)
        : m_random(seed)
    {
    }

    QByteArray file()
    {
        // Repeats are weights: about half the files use LF, a third CRLF and a sixth CR. The
        // choice has to be made before the loop, as line() ends its lines with it.
        const char *eols[] = { "\n", "\n", "\n", "\r\n", "\r\n", "\r" };
        m_eol = pick(eols);
        QByteArray text = chance(10) ? byteOrderMark : QByteArray();
        // 0 to 13 lines, so that empty files and files of a byte order mark alone come up too.
        const int lines = int(below(14));
        for (int i = 0; i < lines; ++i)
            text += line();
        if (chance(20) && text.endsWith(m_eol))
            text.chop(int(qstrlen(m_eol)));
        return text;
    }

    // Text values as an app sets them.
    QStringList appValues()
    {
        // Keys and values take turns in the list, one to six pairs, and a key may be drawn more
        // than once. Two of the keys end in lastSync but lie in groups, so the daemon must leave
        // them alone.
        const char *keys[]
            = { "username",      "password", "serverURL", "timer", "note", "accounts/1/lastSync",
                "Sync/lastSync", "ui/theme", "folder" };
        // Most of these need quotes or escapes in an INI file: commas, semicolons, backslashes,
        // quotes, outer spaces, a leading @ and a line break.
        const char *values[] = { "alice", "p\xc3\xa4ss, w\xc3\xb6rd",
                                 "C:\\",  "\"quoted\"",
                                 "a;b",   " padded ",
                                 "@at",   "line\nbreak",
                                 "",      "12" };
        QStringList list;
        const int count = 1 + int(below(6));
        for (int i = 0; i < count; ++i)
            list << QString::fromUtf8(pick(keys)) << QString::fromUtf8(pick(values));
        return list;
    }

    // A person's edit of an app's file: a line put in somewhere, or the last line break gone.
    QByteArray edit(QByteArray text)
    {
        // Taken from the text, since m_eol may still hold the line break of another file.
        m_eol = text.contains("\r\n") ? "\r\n" : "\n";
        if (chance(30) && text.endsWith('\n')) {
            text.chop(text.endsWith("\r\n") ? 2 : 1);
            return text;
        }
        // Offsets at which a line can go in. "a\nb\n" gives 0, 2 and 4, the last of them being the
        // end of the text. The 0 is there from the start, so an empty text has a place as well.
        QList<int> starts { 0 };
        for (int i = 0; i < text.size(); ++i) {
            if (text.at(i) == '\n')
                starts << i + 1;
        }
        const int at = starts.at(int(below(unsigned(starts.size()))));
        return text.insert(at, line());
    }

private:
    // A plain remainder gives the same number with any standard library, which
    // std::uniform_int_distribution does not promise. The check for 0 avoids a division by zero.
    unsigned below(unsigned n) { return n == 0 ? 0 : unsigned(m_random() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    // Takes the length from the array itself, so entries can be added to the lists freely. Each
    // entry is about equally likely.
    template<size_t N> const char *pick(const char *(&list)[N]) { return list[below(N)]; }

    QByteArray blank() { return chance(20) ? QByteArray(chance(50) ? " " : "\t  ") : QByteArray(); }

    QByteArray line()
    {
        const char *headers[] = {
            "[General]",  "[general]", "[ General ]", "[%General]",    "[Gener%61l]",      "[Sync]",
            "[accounts]", "[Sync",     "[a]b",        "[ui]",          "[Sync] ; by hand", "[]",
            "[\"q]",      "[Sync\\]",  "[a;b]",       "[general] x=1",
        };
        const char *comments[] = {
            "; a comment",   "; path D:\\data\\", "# a hash line",
            "# with = sign", "; \"quote",         "  ; indented",
        };
        const char *keys[] = {
            "username",
            "password",
            "serverURL",
            "timer",
            "mobileData",
            "hiddenfiles",
            "note",
            "folder",
            "1\\path",
            "a%20b",
            "lastSyn%63",
            "lastSync",
            "owncloudcmdVersion",
            "k\"q",
            "\xc3\xa4",
            "motd",
            "x=y",
            "%U00e4",
            "\\;k",
            "k\\=x",
            "",
            "\"q\"",
            "%",
            "lastSync\\",
        };
        const char *values[] = {
            "alice",
            "C:\\",
            "\"quoted, with ;\"",
            "\"open quote",
            "a\\",
            "x ; comment",
            "x ; comment \\",
            "@Invalid()",
            "1, 2",
            "p\\xe4ss",
            "p\xc3\xa4ss",
            "",
            "true",
            "\"a\\\"b\"",
            "-h",
            "1514764800000 ; by hand",
            "@ByteArray(ab)",
            "\\",
            "[Sync]",
            "\"two\nlines\"",
            "a\\\r\nb",
            "\\;x",
        };
        // Of 100 lines about 15 are headers, 12 comments, 5 blank, 3 an open quote without a key,
        // and 65 a key with a value. Headers and comments are few enough that most keys have
        // others around them, and an open quote may take in the lines that follow.
        const unsigned kind = below(100);
        QByteArray out;
        if (kind < 15)
            out = pick(headers);
        else if (kind < 27)
            out = pick(comments);
        else if (kind < 32)
            out = blank();
        else if (kind < 35)
            out = "\"still open";
        else
            out = blank() + pick(keys) + blank() + '=' + blank() + pick(values) + blank();
        // Now and then a line break other than the file's.
        return out + (chance(3) ? "\r" : chance(3) ? "\n" : m_eol);
    }

    std::mt19937 m_random;
    // Points to string literals only, so it stays valid after the function that set it returns.
    const char *m_eol = "\n";
};
} // namespace

// Qt Test calls initTestCase() before the tests, and they rely on the readers it finds. Each test
// follows the same path: read the file with every reader, let the daemon write twice, read it
// again with the same readers, and compare the two readings reader by reader.
class TestIniFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void handEditedFiles_data();
    void handEditedFiles();
    void generatedFiles();
    void readOnlyFile();

private:
    // Never empty once initTestCase() has run, as the reader of this Qt version is listed in any
    // case; generatedFiles() divides by its size.
    QList<Reader> m_readers;
};

void TestIniFile::initTestCase()
{
    m_readers = readers();
    if (m_readers.size() < 2)
        qWarning(
            "Only the reader of this Qt version was built: the other Qt's view is not checked");
}

void TestIniFile::handEditedFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("replaced"); // old lines of the daemon's own
    QTest::addColumn<bool>("edited"); // false: left unchanged, as no edit keeps every key

    const QByteArray app("username=alice\npassword=secret\n");
    QTest::newRow("app's file") << QByteArray("[General]\n" + app + "\n[ui]\ntheme=dark\n")
                                << QByteArrayList() << true;
    QTest::newRow("empty") << QByteArray() << QByteArrayList() << true;
    // A backslash in a key stands for a slash, so this is accounts/1/lastSync, an app key. Taking
    // the header for a part of the comment would make it look like a top-level one.
    QTest::newRow("comment ending in a backslash before a section")
        << QByteArray("  ; path D:\\data\\\n[accounts]\n1\\lastSync=1600000000000\n")
        << QByteArrayList() << true;
    QTest::newRow("comment ending in a backslash before the app's own lastSync")
        << QByteArray("[General]\n; path D:\\data\\\n[accounts]\nlastSync=1600000000000\n")
        << QByteArrayList() << true;
    // The old text ends before the semicolon, so "; by hand" and its line break have to survive
    // the replacement.
    QTest::newRow("comment ending in a backslash before the version key")
        << QByteArray("[General]\nusername=alice\n; path D:\\data\\\n"
                      "owncloudcmdVersion = 1514764800000 ; by hand\n")
        << QByteArrayList { "owncloudcmdVersion = 1514764800000 " } << true;
    QTest::newRow("backslash at the end, no final line break")
        << QByteArray("[General]\nusername=alice\nfolder=C:\\") << QByteArrayList() << true;
    QTest::newRow("backslash at the end, no section, no final line break")
        << QByteArray("username=alice\nfolder=C:\\") << QByteArrayList() << true;
    QTest::newRow("BOM before another section")
        << QByteArray(byteOrderMark + "[Sync]\nlastSync=17\n[General]\n" + app) << QByteArrayList()
        << true;
    // QSettings reads [%General] as a group that is really called General, unlike [General], which
    // holds the top-level keys. Its lastSync is General/lastSync and not the daemon's.
    QTest::newRow("BOM before [%General]")
        << QByteArray(byteOrderMark + "[%General]\nlastSync=17\n") << QByteArrayList() << true;
    QTest::newRow("BOM before a key")
        << QByteArray(byteOrderMark + app) << QByteArrayList() << true;
    QTest::newRow("BOM before the daemon's key") << QByteArray(byteOrderMark + "lastSync=5\n" + app)
                                                 << QByteArrayList { "lastSync=5" } << true;
    QTest::newRow("BOM, CRLF, no final line break")
        << QByteArray(byteOrderMark + "[General]\r\nusername=alice\r\nfolder=C:\\")
        << QByteArrayList() << true;
    QTest::newRow("quoted value over two lines")
        << QByteArray("[General]\nusername=alice\nmotd=\"first line\nsecond line\"\n")
        << QByteArrayList() << true;
    QTest::newRow("quoted value over two lines, no final line break")
        << QByteArray("motd=\"first line\nsecond line\"") << QByteArrayList() << true;
    QTest::newRow("open quote to the end")
        << QByteArray("[General]\nmotd=\"never closed\n[Sync]\nlastSync=17\n") << QByteArrayList()
        << true;
    QTest::newRow("CRLF") << QByteArray("[General]\r\nusername=alice\r\npassword=secret\r\n")
                          << QByteArrayList() << true;
    QTest::newRow("CRLF, backslash at the end")
        << QByteArray("[General]\r\nusername=alice\r\nfolder=C:\\") << QByteArrayList() << true;
    QTest::newRow("CR alone") << QByteArray("[General]\rusername=alice\rlastSync=3\r")
                              << QByteArrayList { "lastSync=3" } << true;
    QTest::newRow("no final line break")
        << QByteArray("[General]\nusername=alice") << QByteArrayList() << true;
    QTest::newRow("# line") << QByteArray("# written by hand\n[General]\n" + app)
                            << QByteArrayList() << true;
    QTest::newRow("# line ending in a backslash")
        << QByteArray("[General]\n# C:\\\nusername=alice\n") << QByteArrayList() << true;
    QTest::newRow("[General] twice")
        << QByteArray("[General]\nusername=alice\n[ui]\ntheme=dark\n[General]\n"
                      "lastSync=4\npassword=secret\n[ui]\nsize=2\n")
        << QByteArrayList { "lastSync=4" } << true;
    // QSettings takes both the keys before the first header and those under [general], in whatever
    // case, as top-level keys. Only the lastSync in between belongs to a group.
    QTest::newRow("[general] and keys before it")
        << QByteArray("username=alice\n[Sync]\nlastSync=17\n[general]\npassword=secret\n")
        << QByteArrayList() << true;
    // %63 is the letter c, so this line already is the daemon's key under another spelling and is
    // to be replaced, not doubled.
    QTest::newRow("%-escaped daemon key") << QByteArray("[General]\nlastSyn%63=5\nusername=alice\n")
                                          << QByteArrayList { "lastSyn%63=5" } << true;
    QTest::newRow("%-escaped section is a group")
        << QByteArray("[Gener%61l]\nlastSync=5\n[General]\nusername=alice\n") << QByteArrayList()
        << true;
    QTest::newRow("%-escaped app key")
        << QByteArray("[General]\na%20b=1\n%U00e4=2\n") << QByteArrayList() << true;
    QTest::newRow("value ending in a backslash, then a line")
        << QByteArray("[General]\nfolder=C:\\\nusername=alice\n") << QByteArrayList() << true;
    QTest::newRow("comment after a value, with a backslash")
        << QByteArray("[General]\nnote=x ; see C:\\\n[Sync]\nlastSync=17\n") << QByteArrayList()
        << true;
    QTest::newRow("section header with a comment")
        << QByteArray("[General] ; by hand\nusername=alice\n") << QByteArrayList() << true;
    QTest::newRow("malformed header")
        << QByteArray("[General]\nusername=alice\n[Sync\nlastSync=17\n") << QByteArrayList()
        << true;
    QTest::newRow("BOM before a value continued at the end")
        << QByteArray(byteOrderMark + "folder=C:\\\n") << QByteArrayList() << true;
    // Qt 5 reads the BOM as part of the first key, and that line runs to the end: no place
    // before it keeps the key's name, none after it is outside the line.
    QTest::newRow("BOM before a line that never ends")
        << QByteArray(byteOrderMark + "motd=\"never closed\n[Sync]\nlastSync=17\n")
        << QByteArrayList() << false;
}

void TestIniFile::handEditedFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, replaced);
    QFETCH(bool, edited);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quavren.conf"));
    writeFile(path, text);

    QList<Reading> before;
    for (const Reader &reader : std::as_const(m_readers)) {
        // value(0) turns the empty list of a failed reader into a default Reading, whose status of
        // -1 fails the check below.
        before << appRead(reader, { path }).value(0);
        QVERIFY2(before.last().status >= 0, qPrintable(reader.name));
    }
    const Writes writes = daemonWrites(path);
    const QByteArray after = writes.afterLastSync;
    for (int i = 0; i < m_readers.size(); ++i) {
        const QString difference
            = compare(before[i], appRead(m_readers[i], { path }).value(0), writes);
        QVERIFY2(difference.isEmpty(),
                 qPrintable(m_readers[i].name + QStringLiteral(": ") + difference
                            + QStringLiteral("\n") + QString::fromUtf8(after)));
    }
    if (edited) {
        QCOMPARE(writes.version, IniFile::Result::Written);
        QCOMPARE(writes.lastSync, IniFile::Result::Written);
        // Every byte outside the daemon's own lines is as it was.
        const QByteArray rest = withoutDaemonLines(after, text);
        // Either the old line of a daemon key is gone, or it still stands and the text is as it
        // was. In the second case compare() has already shown that the new value is the one read.
        QVERIFY2(rest == text || rest == withoutReplaced(text, replaced), after.constData());
    } else {
        QCOMPARE(writes.version, IniFile::Result::Unsure);
        QCOMPARE(writes.lastSync, IniFile::Result::Unsure);
        QCOMPARE(after, text);
    }
}

void TestIniFile::generatedFiles()
{
    QTemporaryDir dir;
    // A run with another seed or more files: VELMORD_INI_SEED, VELMORD_INI_FILES.
    const unsigned seed = qEnvironmentVariableIsSet("VELMORD_INI_SEED")
        ? qEnvironmentVariableIntValue("VELMORD_INI_SEED")
        : 20261221;
    // The files written by hand come last in the series of draws, so a higher number with the same
    // seed repeats the earlier files and adds new ones after them.
    const int handWritten = qEnvironmentVariableIsSet("VELMORD_INI_FILES")
        ? qEnvironmentVariableIntValue("VELMORD_INI_FILES")
        : 300;
    Generator generator(seed);
    QStringList paths;
    QList<QByteArray> texts;
    // Files that apps of either version wrote, some then edited by hand...
    for (int i = 0; i < 40; ++i) {
        const QString path = dir.filePath(QStringLiteral("app%1.conf").arg(i));
        // The readers take turns as writers: with two of them, files 0, 2, 4 and so on come from
        // this Qt version and the others from the other one.
        const Reader &writer = m_readers.at(i % m_readers.size());
        QProcess process;
        process.start(writer.command.first(),
                      writer.command.mid(1) + QStringList { QStringLiteral("--write"), path }
                          + generator.appValues());
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        QByteArray text = readFile(path);
        // Ten of the forty files, numbers 3, 7 and so on up to 39.
        if (i % 4 == 3)
            text = generator.edit(text);
        writeFile(path, text);
        paths << path;
        texts << text;
    }
    // ...and files written by hand from the start.
    for (int i = 0; i < handWritten; ++i) {
        // The start of the name matters: the check on refused writes further down tells the apps'
        // files from these by "/app" in the path.
        const QString path = dir.filePath(QStringLiteral("hand%1.conf").arg(i));
        texts << generator.file();
        writeFile(path, texts.last());
        paths << path;
    }

    // Indexed by reader, then by file, as is the list of later readings. The loop has to finish
    // before the first write, because the daemon changes the files in place.
    QList<QList<Reading>> before;
    for (const Reader &reader : std::as_const(m_readers)) {
        before << appRead(reader, paths);
        QVERIFY2(!before.last().isEmpty(), qPrintable(reader.name));
    }
    QList<Writes> writes;
    for (const QString &path : std::as_const(paths))
        writes << daemonWrites(path);
    QList<QList<Reading>> after;
    for (const Reader &reader : std::as_const(m_readers)) {
        after << appRead(reader, paths);
        QVERIFY2(!after.last().isEmpty(), qPrintable(reader.name));
    }

    // The limit at the end is a whole-number division: with the usual 340 files it is 17, so up to
    // 16 refusals pass.
    int unsure = 0;
    for (int f = 0; f < paths.size(); ++f) {
        const Writes &w = writes[f];
        const QByteArray shown
            = QByteArray("\n--- before:\n") + texts[f] + "\n--- after:\n" + w.afterLastSync;
        // These files are writable, so another result, such as ReadOnly, is an error here.
        for (const IniFile::Result result : { w.version, w.lastSync }) {
            QVERIFY2(result == IniFile::Result::Written || result == IniFile::Result::Unsure,
                     shown.constData());
        }
        // A refused write leaves every byte.
        QVERIFY2(w.version == IniFile::Result::Written || w.afterVersion == texts[f],
                 shown.constData());
        // Compared with the text after the first write, which may have succeeded even though this
        // one was refused.
        QVERIFY2(w.lastSync == IniFile::Result::Written || w.afterLastSync == w.afterVersion,
                 shown.constData());
        if (w.refused()) {
            ++unsure;
            // What apps wrote is always edited.
            QVERIFY2(!paths[f].contains(QLatin1String("/app")), shown.constData());
        }
        for (int r = 0; r < m_readers.size(); ++r) {
            const QString difference = compare(before[r][f], after[r][f], w);
            QVERIFY2(difference.isEmpty(),
                     qPrintable(m_readers[r].name + QStringLiteral(": ") + difference
                                + QString::fromUtf8(shown)));
        }
    }
    qInfo("%d files, %d left unchanged as too unusual", int(paths.size()), unsure);
    // The editor refuses the odd file, not every file.
    QVERIFY(unsure < paths.size() / 20);
}

void TestIniFile::readOnlyFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quavren.conf"));
    const QByteArray text("[General]\nusername=alice\n");
    writeFile(path, text);
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    // The permission bits don't hold root back, so a run as root has to test the refusal in a
    // process of another user.
    if (geteuid() != 0) {
        const Writes writes = daemonWrites(path);
        QCOMPARE(writes.version, IniFile::Result::ReadOnly);
        QCOMPARE(writes.lastSync, IniFile::Result::ReadOnly);
    } else {
        // Root may write any file; the user the daemon runs as may not.
        const uid_t nobody = 65534;
        // The directory changes hands too, because QTemporaryDir opens it to its owner alone. The
        // user can then reach the file and create others beside it, so only the file's own mode
        // stands in the way.
        QVERIFY(chown(qPrintable(dir.path()), nobody, nobody) == 0);
        QVERIFY(chown(qPrintable(path), nobody, nobody) == 0);
        // Giving up root can't be undone, so a child does it and the parent keeps its rights for
        // the checks that follow.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The group goes first: once the user has changed, the process may no longer change
            // its group.
            const bool dropped = setgid(nobody) == 0 && setuid(nobody) == 0;
            const bool refused = dropped
                && IniFile::setValue(path, QStringLiteral("lastSync"), lastSync)
                    == IniFile::Result::ReadOnly;
            // _exit() runs no destructors or exit handlers, so the child neither removes the
            // parent's temporary directory nor reports test results a second time. A failed change
            // of user also gives 1.
            _exit(refused ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code to compare, so that case is ruled out first.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
    QCOMPARE(readFile(path), text);
    // The mask leaves out the digit 0x0700, the rights of the current user, since those depend on
    // who runs the test.
    QCOMPARE(QFile::permissions(path) & 0x7077, // owner, group, others
             QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    // A refused write must not leave a lock file beside the settings either.
    QVERIFY(!QFile::exists(path + QStringLiteral(".lock")));
}

// Needs no display, as it sets up a QCoreApplication. The include below brings in the moc output
// for the Q_OBJECT class defined in this source.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
