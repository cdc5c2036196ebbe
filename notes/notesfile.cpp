#include "notes/notesfile.h"

#include "notes/textcodec.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace notes
{

namespace
{

QString fileMessage(const QString &what, const QString &fileName, const QString &reason)
{
    return QStringLiteral("%1 \"%2\". %3")
        .arg(what, QFileInfo(fileName).absoluteFilePath(), reason);
}

} // namespace

LoadResult loadNotes(const QString &fileName)
{
    // A dangling symbolic link counts as a missing file, as a directory entry
    // that leads nowhere holds no journal.
    if (!QFileInfo::exists(fileName))
        return {};

    QFile file(fileName);
    LoadResult result;
    result.status = LoadResult::Status::Failed;
    if (!file.open(QIODevice::ReadOnly)) {
        result.error =
            fileMessage(QStringLiteral("Cannot open file"), fileName, file.errorString());
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.error =
            fileMessage(QStringLiteral("Cannot open file"), fileName, file.errorString());
        return result;
    }
    result.status = LoadResult::Status::Loaded;
    result.text = normalizeLineBreaks(decodeText(bytes));
    return result;
}

std::optional<QString> saveNotes(const QString &fileName, const QString &text)
{
    // QSaveFile writes a temporary file beside the journal and renames it over
    // the old one on commit, following a symbolic link to its target and
    // keeping the file's permissions. Where the directory takes no new file but
    // the journal itself is writable, it writes in place instead.
    QSaveFile file(fileName);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return fileMessage(QStringLiteral("Cannot create file"), fileName, file.errorString());
    const QByteArray bytes = encodeText(text);
    if (file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("Failed to Save Stream");
    return std::nullopt;
}

} // namespace notes

namespace notes
{
bool notesFileExists(const QString &fileName)
{
    return QFileInfo::exists(fileName);
}
} // namespace notes
