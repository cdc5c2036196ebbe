#pragma once

#include "settings/colorcodec.h"
#include "textio/fileresult.h"

#include <QString>

namespace settings
{

// The settings file's name.
inline const QString kSettingsFileName = QStringLiteral("jotterbloom.ini");

// What survives between runs.
struct StoredSettings {
    QString fontName;
    StoredColor fontColor = kWindowTextColor;
    bool autoCopy = true;
    // Spelling as you type, and the dictionary's language (empty: the default).
    bool spellCheck = false;
    QString spellLanguage;
    friend bool operator==(const StoredSettings &, const StoredSettings &) = default;
};

// Whether the program in programDir was installed: it sits in a folder named
// "bin" (shared with other programs, whoever may write to it), or the install
// rules put its desktop entry where they put it for a program in that folder.
bool isInstalledProgram(const QString &programDir);

// Where the settings file lives. An installed program keeps it in the user's
// configuration folder (userConfigDir, e.g. ~/.config/jotterbloom), which
// the first write creates, whoever runs it and whatever lies beside the
// program. A copy in a folder of its own keeps it beside itself when a
// settings file is already there or the folder can be written, and in the
// user's configuration folder otherwise.
QString settingsPath(const QString &programDir, const QString &userConfigDir);

// Reads the settings; each one missing or unreadable keeps its default.
StoredSettings readSettings(const QString &path, const StoredSettings &defaults);

// Writes the font name, the font colour, the Auto Copy switch, the spelling
// switch and its language, in that order,
// creating the file's folder when it is missing. Stops at the first refused
// write, which fails with "Unable to write to <path>".
textio::FileResult writeSettings(const QString &path, const StoredSettings &values);

} // namespace settings
