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
} // namespace

QString settingsPath(const QString &programDir, const QString &userConfigDir)
{
    const QString beside = QDir(programDir).filePath(kSettingsFileName);
    if (QFileInfo::exists(beside) || QFileInfo(programDir).isWritable())
        return beside;
    return QDir(userConfigDir).filePath(kSettingsFileName);
}

StoredSettings readSettings(const QString &path, const StoredSettings &defaults)
{
    const IniFile ini(path);
    StoredSettings s;
    s.fontName = ini.readString(kFontSection, kNameKey, defaults.fontName);
    s.fontColor = ini.readInteger(kFontSection, kColorKey, defaults.fontColor);
    s.autoCopy = ini.readBool(kRichEditSection, kAutoCopyKey, defaults.autoCopy);
    return s;
}

std::optional<QString> writeSettings(const QString &path, const StoredSettings &values)
{
    IniFile ini(path);
    const bool written = QDir().mkpath(QFileInfo(path).absolutePath()) &&
                         ini.writeString(kFontSection, kNameKey, values.fontName) &&
                         ini.writeInteger(kFontSection, kColorKey, values.fontColor) &&
                         ini.writeBool(kRichEditSection, kAutoCopyKey, values.autoCopy);
    if (written)
        return std::nullopt;
    return QStringLiteral("Unable to write to ") + path;
}

} // namespace settings
