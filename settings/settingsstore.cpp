/*
 * Chooses where the settings file lives and carries a StoredSettings value to and from it.
 * readSettings and writeSettings take the path from their caller and keep nothing between calls.
 * Both work through an IniFile, which opens the file anew for each key, and they share the names
 * below so that one finds what the other wrote.
 */
#include "settings/settingsstore.h"

#include "settings/inifile.h"

#include <QDir>
#include <QFileInfo>

namespace settings
{

namespace
{
const QString kFontSection = QStringLiteral("Font");
const QString kNameKey = QStringLiteral("Name");
const QString kColorKey = QStringLiteral("Color");
const QString kRichEditSection = QStringLiteral("RichEdit");
const QString kAutoCopyKey = QStringLiteral("Auto Copy");
// Keys older versions do not know: they keep them as they are.
const QString kSpellingSection = QStringLiteral("Spelling");
const QString kSpellCheckKey = QStringLiteral("Check Spelling");
const QString kLanguageKey = QStringLiteral("Language");
} // namespace

bool isInstalledProgram(const QString &programDir)
{
    // fileName() is the part after the last slash, so "/usr/bin" gives "bin" but "/usr/bin/" gives
    // an empty name.
    return QFileInfo(programDir).fileName() == QLatin1String("bin") ||
           QFileInfo::exists(
               QDir(programDir).filePath(QStringLiteral(JOTTERBLOOM_INSTALLED_ENTRY)));
}

QString settingsPath(const QString &programDir, const QString &userConfigDir)
{
    const QString inConfig = QDir(userConfigDir).filePath(kSettingsFileName);
    if (isInstalledProgram(programDir))
        return inConfig;
    const QString beside = QDir(programDir).filePath(kSettingsFileName);
    if (QFileInfo::exists(beside) || QFileInfo(programDir).isWritable())
        return beside;
    return inConfig;
}

StoredSettings readSettings(const QString &path, const StoredSettings &defaults)
{
    const IniFile ini(path);
    StoredSettings s;
    s.fontName = ini.readString(kFontSection, kNameKey, defaults.fontName);
    s.fontColor = ini.readInteger(kFontSection, kColorKey, defaults.fontColor);
    // Any non-zero integer counts as true; a word such as "yes" is no integer and gives the
    // default.
    s.autoCopy = ini.readBool(kRichEditSection, kAutoCopyKey, defaults.autoCopy);
    s.spellCheck = ini.readBool(kSpellingSection, kSpellCheckKey, defaults.spellCheck);
    s.spellLanguage = ini.readString(kSpellingSection, kLanguageKey, defaults.spellLanguage);
    return s;
}

textio::FileResult writeSettings(const QString &path, const StoredSettings &values)
{
    IniFile ini(path);
    textio::FileResult result = ini.writeString(kFontSection, kNameKey, values.fontName);
    // Each write saves the file by itself, so when this one fails the new font name is already
    // stored and stays; nothing is rolled back.
    if (result.ok())
        result = ini.writeInteger(kFontSection, kColorKey, values.fontColor);
    if (result.ok())
        result = ini.writeBool(kRichEditSection, kAutoCopyKey, values.autoCopy);
    if (result.ok())
        result = ini.writeBool(kSpellingSection, kSpellCheckKey, values.spellCheck);
    if (result.ok())
        result = ini.writeString(kSpellingSection, kLanguageKey, values.spellLanguage);
    return result;
}

} // namespace settings
