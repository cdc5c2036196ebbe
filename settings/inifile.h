#pragma once

#include <QString>

#include "textio/fileresult.h"

#include <QByteArray>

#include <optional>

// The settings file is an INI file read and written key by key: a write changes
// one line and keeps everything else (comments, foreign sections, key order).
// QSettings cannot serve here: it rewrites the whole file on every sync and
// escapes key names ("Auto Copy" would become "Auto%20Copy"), so this small
// unit implements the classic profile-file rules itself.
namespace settings
{

// ---- Pure rules on the file's text -------------------------------------------

// The value of section/key (names matched without regard to case), trimmed of
// blanks, or nothing when the section or the key is missing.
std::optional<QString> iniLookup(const QString &content, const QString &section,
                                 const QString &key);

// The file's bytes after writing section/key = value: an existing key keeps its
// line and only its value changes; a missing key goes at the end of its
// section; a missing section goes at the end of the file. Every other line
// keeps its bytes and its line break; new lines are UTF-8 and end in CR LF.
QByteArray iniAssign(QByteArray content, const QString &section, const QString &key,
                     const QString &value);

// The integer rule: "0x"/"0X" followed by hexadecimal when the text is longer
// than two characters; otherwise a decimal with optional leading blanks and
// sign, or hexadecimal after "$". Anything else, or a value outside 32 bits,
// gives nothing.
std::optional<qint32> iniInteger(const QString &text);

// ---- The file ----------------------------------------------------------------

// One settings file. It keeps no copy of the file: every read and every write
// goes to the disk, so an object may live for a single step.
class IniFile
{
public:
    explicit IniFile(QString path) : m_path(std::move(path)) {}

    // Read rules: a text value as stored, at most 2047 characters; a present but
    // empty value is the empty text; a missing file, section or key gives the default.
    QString readString(const QString &section, const QString &key, const QString &def) const;
    qint32 readInteger(const QString &section, const QString &key, qint32 def) const;
    bool readBool(const QString &section, const QString &key, bool def) const;

    // Each write fails with "Unable to write to <path>" when the file could not
    // be written; the file is then left as it was (textio::saveFile).
    textio::FileResult writeString(const QString &section, const QString &key,
                                   const QString &value);
    textio::FileResult writeInteger(const QString &section, const QString &key, qint32 value);
    textio::FileResult writeBool(const QString &section, const QString &key, bool value);

private:
    std::optional<QString> lookup(const QString &section, const QString &key) const;

    QString m_path;
};

} // namespace settings
