#include "journal/conflictfolding.h"

#include "journal/conflictcopies.h"
#include "journal/statefiles.h"
#include "textio/privatefolder.h"
#include "textio/safesave.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace journal
{

namespace
{
// Moves a copy to a free name in the state folder: renamed where both are
// on one file system, else copied and then removed (the copy first, so the
// copy's bytes are in one place or the other at every moment).
std::optional<QString> moveIntoState(const StateFiles &files, const QString &copy)
{
    const QString stamp = StateFiles::asideStamp();
    return StateFiles::placeUnderFreeName(
        [&](int n) { return files.foldedCopyPath(stamp, n); },
        [&](const QString &to) {
            if (textio::renameNoReplace(copy, to))
                return StateFiles::Placing::Done;
            if (errno == EEXIST)
                return StateFiles::Placing::Taken;
            if (errno != EXDEV)
                return StateFiles::Placing::Failed;
            if (QFileInfo::exists(to))
                return StateFiles::Placing::Taken;
            if (!QFile::copy(copy, to))
                return StateFiles::Placing::Failed;
            if (!QFile::remove(copy)) {
                QFile::remove(to); // the copy stays where it was, and only there
                return StateFiles::Placing::Failed;
            }
            return StateFiles::Placing::Done;
        });
}
} // namespace

std::vector<FoldedCopy> foldConflictCopies(const QString &notesFile,
                                           const std::function<QByteArray()> &ours,
                                           const std::function<void(const MergeResult &)> &apply)
{
    std::vector<FoldedCopy> folded;
    for (const ConflictCopy &copy : conflictCopies(notesFile)) {
        QFile file(copy.path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray theirs = journalBytesOfFile(file.readAll());
        if (file.error() != QFileDevice::NoError)
            continue;
        const MergeResult merge = mergeMissingEntries(ours(), theirs);
        if (!merge.edits.empty())
            apply(merge);
        folded.push_back({copy.path, QString(), merge.entriesAdded});
    }
    return folded;
}

void putFoldedCopiesAside(const StateFiles &files, std::vector<FoldedCopy> &folded)
{
    if (!files.keepsState() || folded.empty() || !textio::makePrivateFolder(files.stateDir()))
        return;
    for (FoldedCopy &copy : folded) {
        const std::optional<QString> kept = moveIntoState(files, copy.copy);
        if (!kept)
            continue;
        // Kept from now on: a rename keeps the time the engine gave the copy,
        // which may be long past.
        QFile moved(*kept);
        if (moved.open(QIODevice::ReadWrite))
            moved.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
        copy.keptAt = *kept;
    }
}

void removeOldFoldedCopies(const StateFiles &files)
{
    if (!files.keepsState())
        return;
    const QDateTime limit = QDateTime::currentDateTime().addDays(-kFoldedDays);
    for (QDirIterator it(files.stateDir(), {QStringLiteral("*.folded-*")}, QDir::Files);
         it.hasNext();) {
        it.next();
        if (it.fileInfo().lastModified() < limit)
            QFile::remove(it.filePath());
    }
}

QStringList foldedCopiesText(const std::vector<FoldedCopy> &folded)
{
    QStringList lines;
    for (const FoldedCopy &copy : folded) {
        const QString name = QFileInfo(copy.copy).fileName();
        const QString what =
            copy.entriesAdded == 0 ? QStringLiteral("The sync conflict copy %1 held no entry "
                                                    "the journal lacks.")
                                         .arg(name)
            : copy.entriesAdded == 1
                ? QStringLiteral("1 entry from the sync conflict copy %1 was merged into the "
                                 "journal.")
                      .arg(name)
                : QStringLiteral("%1 entries from the sync conflict copy %2 were merged into "
                                 "the journal.")
                      .arg(copy.entriesAdded)
                      .arg(name);
        const QString where =
            copy.keptAt.isEmpty()
                ? QStringLiteral("The copy is still at %1.").arg(copy.copy)
                : QStringLiteral("The copy was moved to %1 and is kept there for %2 days.")
                      .arg(copy.keptAt)
                      .arg(kFoldedDays);
        lines << what + u' ' + where;
    }
    return lines;
}

} // namespace journal
