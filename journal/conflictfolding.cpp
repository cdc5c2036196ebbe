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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace journal
{

namespace
{
// A conflict copy is a version of the journal: one much bigger than the
// journal itself is none, and is not read into memory.
qint64 largestCopy(const QString &notesFile)
{
    constexpr qint64 kAtLeast = qint64(256) << 20;
    return qMax(kAtLeast, 2 * QFileInfo(notesFile).size());
}

// The owners whose files may be taken in: the user, and the journal's owner
// (a journal shared between accounts gets its copies from either).
bool mayTakeIn(const struct stat &st, const QString &notesFile)
{
    if (st.st_uid == ::geteuid())
        return true;
    struct stat journal {
    };
    return ::stat(QFile::encodeName(notesFile).constData(), &journal) == 0 &&
           st.st_uid == journal.st_uid;
}

// Reads a copy without following a link and without waiting on a pipe:
// only a regular file of an owner above, within the size limit.
std::optional<QByteArray> readCopy(const QString &path, const QString &notesFile, FoldedCopy &copy)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    struct stat st {
    };
    // A second name of a file (a hard link) is no copy an engine made, and
    // may be one of the user's other files that someone else linked here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        !mayTakeIn(st, notesFile) || st.st_size > largestCopy(notesFile) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // Bounded even where the file grows while it is read.
    const QByteArray bytes = file.read(largestCopy(notesFile) + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > largestCopy(notesFile))
        return std::nullopt;
    copy.device = st.st_dev;
    copy.inode = st.st_ino;
    return bytes;
}

bool isFileRead(const QString &path, const FoldedCopy &copy)
{
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           quint64(st.st_dev) == copy.device && quint64(st.st_ino) == copy.inode &&
           st.st_uid == ::geteuid();
}

// Moves a copy to a free name in the state folder: renamed where both are
// on one file system, else copied and then removed (the copy first, so the
// copy's bytes are in one place or the other at every moment).
std::optional<QString> moveIntoState(const StateFiles &files, const FoldedCopy &folded)
{
    const QString &copy = folded.copy;
    // What stands at the name now may not be what was read (swapped by
    // another user of a shared folder): that is never moved. Nor is a copy
    // of the journal's owner's, taken in but theirs: it stays where they
    // can reach it.
    if (!isFileRead(copy, folded))
        return std::nullopt;
    const QString stamp = StateFiles::asideStamp();
    return StateFiles::placeUnderFreeName(
        [&](int n) { return files.foldedCopyPath(stamp, n); },
        [&](const QString &to) {
            if (textio::renameNoReplace(copy, to)) {
                if (isFileRead(to, folded))
                    return StateFiles::Placing::Done;
                // Swapped between the look and the move: put back.
                textio::renameNoReplace(to, copy);
                return StateFiles::Placing::Failed;
            }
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
        FoldedCopy read{copy.path, QString(), 0};
        const std::optional<QByteArray> bytes = readCopy(copy.path, notesFile, read);
        if (!bytes)
            continue;
        const MergeResult merge = mergeMissingEntries(ours(), journalBytesOfFile(*bytes));
        if (!merge.edits.empty())
            apply(merge);
        read.entriesAdded = merge.entriesAdded;
        folded.push_back(read);
    }
    return folded;
}

void putFoldedCopiesAside(const StateFiles &files, std::vector<FoldedCopy> &folded)
{
    if (!files.keepsState() || folded.empty() || !textio::makePrivateFolder(files.stateDir()))
        return;
    for (FoldedCopy &copy : folded) {
        const std::optional<QString> kept = moveIntoState(files, copy);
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
