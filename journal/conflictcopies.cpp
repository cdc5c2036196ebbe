#include "journal/conflictcopies.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTime>

namespace journal
{

namespace
{

bool isDate(const QString &text, const QString &format)
{
    return QDate::fromString(text, format).isValid();
}

bool isTime(const QString &text)
{
    return QTime::fromString(text, QStringLiteral("HHmmss")).isValid();
}

} // namespace

std::optional<SyncEngine> conflictCopyEngine(const QString &fileName, const QString &journalName)
{
    // The engines put their mark between the name's stem and its extension.
    const qsizetype dot = journalName.lastIndexOf(u'.');
    const QString stem = QRegularExpression::escape(dot > 0 ? journalName.left(dot) : journalName);
    const QString ext = QRegularExpression::escape(dot > 0 ? journalName.mid(dot) : QString());
    const auto match = [&](const QString &mark) {
        const QRegularExpression re(QStringLiteral("\\A") + stem + mark + ext +
                                    QStringLiteral("\\z"));
        return re.match(fileName);
    };
    // Syncthing: the first seven characters of the device's ID (base32).
    if (const QRegularExpressionMatch m =
            match(QStringLiteral("\\.sync-conflict-(\\d{8})-(\\d{6})-[A-Z2-7]{7}"));
        m.hasMatch() && isDate(m.captured(1), QStringLiteral("yyyyMMdd")) && isTime(m.captured(2)))
        return SyncEngine::Syncthing;
    if (const QRegularExpressionMatch m =
            match(QStringLiteral(" \\(conflicted copy (\\d{4}-\\d{2}-\\d{2}) (\\d{6})\\)"));
        m.hasMatch() && isDate(m.captured(1), QStringLiteral("yyyy-MM-dd")) &&
        isTime(m.captured(2)))
        return SyncEngine::Nextcloud;
    // Dropbox: the device's name, and a number when that name was taken.
    if (const QRegularExpressionMatch m = match(QStringLiteral(
            " \\([^/]+['\u2019]s conflicted copy (\\d{4}-\\d{2}-\\d{2})(?: \\(\\d+\\))?\\)"));
        m.hasMatch() && isDate(m.captured(1), QStringLiteral("yyyy-MM-dd")))
        return SyncEngine::Dropbox;
    return std::nullopt;
}

QString syncedJournalPath(const QString &journalPath)
{
    const QFileInfo given(journalPath);
    const QString target = given.canonicalFilePath();
    return target.isEmpty() ? given.absoluteFilePath() : target;
}

std::vector<ConflictCopy> conflictCopies(const QString &journalPath)
{
    // Only beside the target of a journal that is a link. An engine that
    // syncs the link's own folder carries the link as a link, and a copy it
    // made of it would be a link too, never taken in: a file under a copy's
    // name there is no version of this journal's bytes, and folding it in
    // would take in (and move away) a file of some other making.
    const QFileInfo journal(syncedJournalPath(journalPath));
    std::vector<ConflictCopy> copies;
    const QFileInfoList files =
        journal.dir().entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &file : files)
        if (const std::optional<SyncEngine> engine =
                conflictCopyEngine(file.fileName(), journal.fileName()))
            copies.push_back({file.filePath(), *engine});
    return copies;
}

} // namespace journal
