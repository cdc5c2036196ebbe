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
    friend bool operator==(const StoredSettings &, const StoredSettings &) = default;
};

// Where the settings file lives: beside the program when a settings file is
// already there or the program's folder can be written (a copy kept in a
// folder of its own, used as it always was); otherwise, as for every
// installed copy, in the user's configuration folder (userConfigDir, e.g.
// ~/.config/jotterbloom), which the first write creates.
QString settingsPath(const QString &programDir, const QString &userConfigDir);

// Reads the three settings; each one missing or unreadable keeps its default.
StoredSettings readSettings(const QString &path, const StoredSettings &defaults);

// Writes the font name, the font colour and the Auto Copy switch, in that order,
// creating the file's folder when it is missing. Stops at the first refused
// write, which fails with "Unable to write to <path>".
textio::FileResult writeSettings(const QString &path, const StoredSettings &values);

} // namespace settings
