#include "journal/conflictfolding.h"

#include "journal/conflictcopies.h"
#include "journal/statefiles.h"
#include "textio/privatefolder.h"
#include "textio/safesave.h"
#include "textio/writeall.h"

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
qint64 modifiedNs(const struct stat &st)
{
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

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
    copy.size = st.st_size;
    copy.modifiedNs = modifiedNs(st);
    return bytes;
}

bool isFileRead(const struct stat &st, const FoldedCopy &copy)
{
    return S_ISREG(st.st_mode) && quint64(st.st_dev) == copy.device &&
           quint64(st.st_ino) == copy.inode && st.st_size == copy.size &&
           modifiedNs(st) == copy.modifiedNs && st.st_uid == ::geteuid();
}

bool isFileRead(const QString &path, const FoldedCopy &copy)
{
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && isFileRead(st, copy);
}

// Copies the file that was read to a new file at to, the user's alone
// (0600) from its creation, never made through a link: the bytes come from
// a descriptor that is that very file, not from whatever a name leads to.
StateFiles::Placing copyFileRead(const QString &from, const QString &to, const FoldedCopy &folded)
{
    const int in =
        ::open(QFile::encodeName(from).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return StateFiles::Placing::Failed;
    struct stat st {
    };
    if (::fstat(in, &st) != 0 || !isFileRead(st, folded)) {
        ::close(in);
        return StateFiles::Placing::Failed;
    }
    const int out = ::open(QFile::encodeName(to).constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const bool taken = errno == EEXIST;
        ::close(in);
        return taken ? StateFiles::Placing::Taken : StateFiles::Placing::Failed;
    }
    bool copied = ::fchmod(out, 0600) == 0; // whatever the umask took away
    char buffer[64 * 1024];
    for (qint64 left = folded.size; copied && left > 0;) {
        const ssize_t n = ::read(in, buffer, size_t(qMin<qint64>(left, sizeof buffer)));
        if (n < 0 && errno == EINTR)
            continue;
        copied = n > 0 && textio::writeAll(out, QByteArrayView(buffer, n));
        left -= n;
    }
    copied = copied && ::fsync(out) == 0;
    ::close(out);
    ::close(in);
    if (!copied) {
        ::unlink(QFile::encodeName(to).constData());
        return StateFiles::Placing::Failed;
    }
    return StateFiles::Placing::Done;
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
            const StateFiles::Placing placed = copyFileRead(copy, to, folded);
            if (placed != StateFiles::Placing::Done)
                return placed;
            textio::syncFolder(files.stateDir());
            // Removed only while it is still the file copied: one changed or
            // swapped meanwhile stays, and only there. (A name holds no
            // promise past the look: a swap in the instant between it and
            // the removal goes unseen.)
            if (!isFileRead(copy, folded) || ::unlink(QFile::encodeName(copy).constData()) != 0) {
                ::unlink(QFile::encodeName(to).constData());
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
        std::optional<ReadConflictCopy> read = readConflictCopy(notesFile, copy.path);
        if (!read)
            continue;
        const MergeResult merge = mergeMissingEntries(ours(), read->journal);
        if (!merge.edits.empty())
            apply(merge);
        read->copy.entriesAdded = merge.entriesAdded;
        folded.push_back(read->copy);
    }
    return folded;
}

std::optional<ReadConflictCopy> readConflictCopy(const QString &notesFile, const QString &path)
{
    ReadConflictCopy read{{path, QString(), 0}, {}};
    const std::optional<QByteArray> bytes = readCopy(path, notesFile, read.copy);
    if (!bytes)
        return std::nullopt;
    read.journal = journalBytesOfFile(*bytes);
    return read;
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
