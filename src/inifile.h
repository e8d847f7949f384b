// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef INIFILE_H
#define INIFILE_H

#include <QString>

#include <memory>

class QSettings;

// The app's INI settings file, shared with an app that may be built on the other Qt version.
// Qt 5 writes non-ASCII text escaped and reads raw bytes as Latin-1; Qt 6 writes raw UTF-8.
// So the daemon reads both forms, and writes its own keys by changing only their lines: a
// whole-file rewrite by QSettings would turn the app's values into this Qt's form.
namespace IniFile {

// A settings object for reading that takes escaped and raw UTF-8 values alike.
std::unique_ptr<QSettings> openForReading(const QString &path);

enum class Result {
    Written,
    Unsure, // left unchanged: no edit of its lines is sure to keep every key as Qt reads it
    ReadOnly, // left unchanged: the user may not write it
    Failed, // not read, or not written
};

// Sets one top-level key to a text value by replacing or adding only its line, so that every
// other key reads as before in an app of either Qt version; atomically and with the file's
// mode kept. A new file is made readable by its owner alone, since the app puts the password
// into it.
Result setValue(const QString &path, const QString &key, const QString &value);

} // namespace IniFile

#endif // INIFILE_H
