#pragma once

#include "settings/colorcodec.h"

#include <QString>

#include <optional>

namespace settings
{

// The settings file's name; it lives beside the program file.
inline const QString kSettingsFileName = QStringLiteral("jotterbloom.ini");

// What survives between runs.
struct StoredSettings {
    QString fontName;
    StoredColor fontColor = kWindowTextColor;
    bool autoCopy = true;
    friend bool operator==(const StoredSettings &, const StoredSettings &) = default;
};

// The settings file's path for a program directory.
QString settingsPath(const QString &programDir);

// Reads the three settings; each one missing or unreadable keeps its default.
StoredSettings readSettings(const QString &path, const StoredSettings &defaults);

// Writes the font name, the font colour and the Auto Copy switch, in that order.
// Stops at the first refused write and returns "Unable to write to <path>".
std::optional<QString> writeSettings(const QString &path, const StoredSettings &values);

} // namespace settings
