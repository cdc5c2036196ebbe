#include "textio/safesave.h"

#include "textio/fileattributes.h"
#include "textio/filetarget.h"
#include "textio/privatefolder.h"
#include "textio/systemtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <tuple>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace textio
{

namespace
{

const QByteArray kSavingSuffix = QByteArrayLiteral(".jotterbloom-saving");
// Where a save on a file system that cannot swap names moves the old file
// for the instant before the new one takes its name.
const QByteArray kReplacedSuffix = QByteArrayLiteral(".jotterbloom-replaced");
const QByteArray kStagingMagic = QByteArrayLiteral("JotterBloom in-place rewrite 1");
const QString kChangedMeanwhile =
    QStringLiteral("The file was changed by another program while it was being saved");
// Names this process tries for the instant a new file has a name of its own,
// when others (planted by another user in a shared folder) are taken.
constexpr int kSavingNames = 20;
// What the state folder's files are made with: nobody else reads a journal's copy.
constexpr mode_t kPrivateFile = 0600;

// Counts what is written and keeps nothing: the in-place rewrite learns the
// new length before it touches the file.
class CountingDevice final : public QIODevice
{
public:
    CountingDevice() { open(QIODevice::WriteOnly); }
    qint64 count = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override
    {
        count += length;
        return length;
    }
};

// Writes straight to a descriptor and keeps the system's error, so a full
// disk can be told from any other failure.
class DescriptorDevice final : public QIODevice
{
public:
    explicit DescriptorDevice(int fd, qint64 at = 0) : m_fd(fd), m_at(at)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    int error = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        for (qint64 done = 0; done < length;) {
            const ssize_t n = ::pwrite(m_fd, data + done, size_t(length - done), m_at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n < 0 ? errno : ENOSPC;
                setErrorString(systemText(error));
                return -1;
            }
            done += n;
            m_at += n;
        }
        return length;
    }

private:
    int m_fd;
    qint64 m_at;
};

SaveOutcome cannotCreate(const QString &reason, int error = 0)
{
    return {SaveOutcome::Status::CannotCreate, reason, error};
}

SaveOutcome cannotCreate(int error)
{
    return cannotCreate(systemText(error), error);
}

SaveOutcome writeFailed(const QString &reason, int error = 0)
{
    return {SaveOutcome::Status::WriteFailed, reason, error};
}

// Writes the whole content through a descriptor and puts it on the disk.
SaveOutcome writeContent(int fd, const Serializer &serialize, qint64 at = 0)
{
    DescriptorDevice out(fd, at);
    if (!serialize(out))
        return writeFailed(out.errorString(), out.error);
    if (::fsync(fd) != 0)
        return writeFailed(systemText(errno), errno);
    return {};
}

bool writeAll(int fd, const char *data, qint64 size, qint64 at)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(size), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
        at += n;
    }
    return true;
}

void syncFolderOf(int folder)
{
    // A folder opened as a path cannot be synced; opened anew through it, it can.
    const int fd = ::open(("/proc/self/fd/" + QByteArray::number(folder)).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool renameNoReplaceAt(int folder, const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // A file system without it: a second name, then the first one goes.
    if (::linkat(folder, from.constData(), folder, to.constData(), 0) != 0)
        return false;
    ::unlinkat(folder, from.constData(), 0);
    return true;
}

// Whether two stats are one file with the same content as far as the eye
// of a stat goes (a rename changes a file's ctime, never its mtime).
bool sameContentOf(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Waits, bounded, until the file at the name has that name alone. A FUSE
// mount keeps a name removed from a file still open under a hidden one of
// its own until it hears of the close, which comes a moment later; the
// file's link count and change time change again then, and a reader who
// looked before would take that for another program's change.
void awaitOneName(int folder, const QByteArray &name)
{
    constexpr int kTries = 400; // 2 s in steps of 5 ms
    for (int tries = 0; tries < kTries; ++tries) {
        struct stat st {
        };
        if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_nlink <= 1)
            return;
        ::usleep(5000);
    }
}

// Puts a file moved aside back at the name, unless another file took the
// name meanwhile: that one is newer, and the one aside goes, as it would
// have gone had that program renamed its file over it.
void putBack(int folder, const QByteArray &aside, const QByteArray &name)
{
    if (::linkat(folder, aside.constData(), folder, name.constData(), 0) == 0 || errno == EEXIST)
        ::unlinkat(folder, aside.constData(), 0);
    else
        (void)::renameat(folder, aside.constData(), folder, name.constData()); // no hard links
}

// On a file system that cannot swap two names (a FUSE mount): the file at
// the name is moved aside under a name of this save's own and looked at.
// Only when it is the agreed one does the new file take the name, and then
// as a second link, which never replaces: a file another program renames
// over the name in between stays, and so does one renamed there before the
// move, which is put back. For that instant the name is empty; a save killed
// then leaves the old file aside, and removeLeftoverSaves() puts it back.
// Nothing (no outcome) where the file system has no hard links either.
std::optional<SaveOutcome> replaceIfStill(int folder, const QByteArray &saving,
                                          const QByteArray &name, const struct stat &agreed)
{
    const QByteArray aside = name + kReplacedSuffix + '-' + QByteArray::number(::getpid());
    struct stat out {
    };
    if (::fstatat(folder, aside.constData(), &out, AT_SYMLINK_NOFOLLOW) == 0)
        return writeFailed(systemText(EEXIST), EEXIST); // left by a save the start did not mend
    if (::renameat(folder, name.constData(), folder, aside.constData()) != 0)
        return errno == ENOENT ? writeFailed(kChangedMeanwhile)
                               : writeFailed(systemText(errno), errno);
    if (::fstatat(folder, aside.constData(), &out, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameContentOf(out, agreed)) {
        putBack(folder, aside, name);
        syncFolderOf(folder);
        return writeFailed(kChangedMeanwhile);
    }
    if (::linkat(folder, saving.constData(), folder, name.constData(), 0) == 0) {
        ::unlinkat(folder, aside.constData(), 0);
        syncFolderOf(folder);
        return SaveOutcome{}; // the new file's own name goes once it is closed
    }
    const int error = errno;
    putBack(folder, aside, name);
    if (error == EEXIST) {
        syncFolderOf(folder);
        return writeFailed(kChangedMeanwhile);
    }
    return std::nullopt;
}

// Puts the new file (at `saving`, open as `fd`) at `name` in one step with
// the file there, then looks at what came out: it must be the file the
// caller agreed to replace (`agreed`, or no file at all when null). Another
// program's file that took the name meanwhile is swapped back, and the save
// fails as changed meanwhile, leaving the new file at `saving` for the
// caller to remove. Where the file system cannot swap, replaceIfStill()
// does the same in three steps; nothing (no outcome) where it cannot either.
std::optional<SaveOutcome> exchangeIfStill(int folder, const QByteArray &saving,
                                           const QByteArray &name, const struct stat *agreed,
                                           int fd)
{
    if (!agreed) {
        // Nothing was there: the new file takes the name only while that holds.
        if (renameNoReplaceAt(folder, saving, name)) {
            syncFolderOf(folder);
            return SaveOutcome{};
        }
        return errno == EEXIST ? writeFailed(kChangedMeanwhile)
                               : writeFailed(systemText(errno), errno);
    }
    if (::renameat2(folder, saving.constData(), folder, name.constData(), RENAME_EXCHANGE) != 0) {
        if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
            return replaceIfStill(folder, saving, name, *agreed);
        return errno == ENOENT ? writeFailed(kChangedMeanwhile)
                               : writeFailed(systemText(errno), errno);
    }
    struct stat out {
    };
    if (::fstatat(folder, saving.constData(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameContentOf(out, *agreed)) {
        ::unlinkat(folder, saving.constData(), 0);
        syncFolderOf(folder);
        return SaveOutcome{};
    }
    // Swapped back, as long as the new file is still the one at the name.
    // Should a third program have replaced it meanwhile, its file stays at
    // the name, and the one swapped out goes, as that program's rename
    // would have had it go had this save not been there.
    struct stat ours {
    };
    struct stat atName {
    };
    if (::fstat(fd, &ours) == 0 &&
        ::fstatat(folder, name.constData(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
        ours.st_dev == atName.st_dev && ours.st_ino == atName.st_ino)
        (void)::renameat2(folder, saving.constData(), folder, name.constData(), RENAME_EXCHANGE);
    return writeFailed(kChangedMeanwhile);
}

// Copies the staging copy's content (after its header) over the target and
// cuts the target to that length; each step synced.
bool copyInPlace(int from, qint64 headerLength, int to)
{
    struct stat st {
    };
    if (::fstat(from, &st) != 0)
        return false;
    const qint64 length = st.st_size - headerLength;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < length;) {
        const ssize_t n =
            ::pread(from, piece.data(), size_t(qMin<qint64>(piece.size(), length - done)),
                    headerLength + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !writeAll(to, piece.constData(), n, done))
            return false;
        done += n;
    }
    return ::fsync(to) == 0 && ::ftruncate(to, length) == 0 && ::fsync(to) == 0;
}

qint64 changedNs(const struct stat &st)
{
    return qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

// Names the file the copy is for (device, inode, path) and when it was last
// changed before the rewrite, so a later change by another program is told
// from the rewrite's own.
QByteArray stagingHeader(const QByteArray &target, const struct stat &st)
{
    return kStagingMagic + ' ' + QByteArray::number(quint64(st.st_dev)) + ' ' +
           QByteArray::number(quint64(st.st_ino)) + ' ' + QByteArray::number(changedNs(st)) + '\n' +
           target.toPercentEncoding() + '\n';
}

// Whether the target is still what the rewrite left: untouched since the
// copy was made, or begun with the new bytes (the rewrite got under way).
bool onlyTheRewriteTouched(int target, const struct stat &st, qint64 changedBefore, int from,
                           qint64 headerLength)
{
    if (changedNs(st) == changedBefore)
        return true;
    constexpr qint64 kCompared = 64 * 1024;
    struct stat copy {
    };
    if (::fstat(from, &copy) != 0)
        return false;
    const qint64 n = qMin(kCompared, copy.st_size - headerLength);
    QByteArray a(n, Qt::Uninitialized), b(n, Qt::Uninitialized);
    return ::pread(from, a.data(), size_t(n), headerLength) == n &&
           ::pread(target, b.data(), size_t(n), 0) == n && a == b;
}

// "<name>.jotterbloom-saving-<pid>", then, where that is taken, the same
// with a random number after it: a process number is easy to foresee and
// plant a name for, a random one is not.
QByteArray savingName(const QByteArray &name, int n)
{
    QByteArray saving = name + kSavingSuffix + '-' + QByteArray::number(::getpid());
    if (n > 1)
        saving += '-' + QByteArray::number(QRandomGenerator::system()->generate());
    return saving;
}

// Gives the new file a name of this process's own beside the target. A name
// taken by a file of this user's is a leftover of an ended process of the
// same number; one taken by anything else (a link another user planted in
// a shared folder) is left alone and the next name is tried.
template <typename Place>
bool takeSavingName(int folder, const QByteArray &name, QByteArray &saving, Place place)
{
    for (int n = 1; n <= kSavingNames; ++n) {
        saving = savingName(name, n);
        if (place(saving))
            return true;
        if (errno != EEXIST)
            return false;
        struct stat st {
        };
        if (::fstatat(folder, saving.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::unlinkat(folder, saving.constData(), 0) == 0 && place(saving))
            return true;
    }
    errno = EEXIST;
    return false;
}

// Where the new file's mode and owner come from: the file it replaces or
// is a copy of (from is that file open for reading), or, for a file that
// replaces nothing, the mode it is made with (the umask narrows it further).
struct Origin {
    int from = -1;
    const struct stat *old = nullptr;
    mode_t mode = 0666;
    bool replaces = true; // a copy that cannot be like its file stays private instead
};

// The new file is written unnamed (O_TMPFILE), synced, given a name of this
// process's own and renamed over the old one. QSaveFile does the same, but
// names the file at random for the instant between the two steps; a save
// killed in that instant would leave a file that cannot be told from one of
// the user's. Ours is called leftoverSaveName() and stays locked while its
// save runs, so removeLeftoverSaves() removes it only when its writer is gone.
// With replace false the file takes the name only if nothing has it.
// The new file has the old one's owner, mode, lists and attributes before
// its first byte; where it cannot have them, *keepsNothing is set and
// nothing was changed (the caller rewrites the old file in place).
SaveOutcome writeNewFile(int folder, const QByteArray &name, const Origin &origin,
                         const Serializer &serialize, bool replace, const SaveOptions &options,
                         bool *keepsNothing = nullptr)
{
    // Private until it has what the old file had; a file that replaces
    // nothing is made with its own mode from the start.
    const mode_t createMode = origin.old ? kPrivateFile : origin.mode;
    bool named = false;
    QByteArray saving;
    int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one from the start,
        // made with its mode, never through a link.
        named = takeSavingName(folder, name, saving, [&](const QByteArray &candidate) {
            fd = ::openat(folder, candidate.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
            return fd >= 0;
        });
    }
    if (fd < 0)
        return cannotCreate(errno);
    (void)::flock(fd, LOCK_EX | LOCK_NB); // ours alone; released when fd closes
    const auto finish = [&](SaveOutcome outcome) {
        ::close(fd);
        if (named) {
            ::unlinkat(folder, saving.constData(), 0);
            if (outcome.saved())
                awaitOneName(folder, name);
        }
        return outcome;
    };
    if (origin.old && !carryAttributes(origin.from, *origin.old, fd)) {
        if (origin.replaces) {
            if (keepsNothing)
                *keepsNothing = true;
            return finish(cannotCreate(EPERM));
        }
        (void)::fchmod(fd, kPrivateFile); // whatever was carried, nobody else reads it
    }
    if (SaveOutcome written = writeContent(fd, serialize); !written.saved())
        return finish(written);
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (options.mayReplace && !options.mayReplace())
        return finish(writeFailed(kChangedMeanwhile));
    // What the caller agreed to replace, as it stands now: another program
    // (a sync engine renaming its download into place) may still put a file
    // there before the rename, and that file is never replaced unseen.
    struct stat agreed {
    };
    const bool checked = replace && options.mayReplace;
    const bool agreedExists =
        checked && ::fstatat(folder, name.constData(), &agreed, AT_SYMLINK_NOFOLLOW) == 0;
    if (options.beforeReplace)
        options.beforeReplace();
    if (!replace) {
        const bool placed = named ? renameNoReplaceAt(folder, saving, name)
                                  : ::linkat(AT_FDCWD, self.constData(), folder, name.constData(),
                                             AT_SYMLINK_FOLLOW) == 0;
        if (!placed) {
            const int error = errno;
            return finish(error == EEXIST
                              ? SaveOutcome{SaveOutcome::Status::Exists, systemText(error), error}
                              : writeFailed(systemText(error), error));
        }
        named = false;
        syncFolderOf(folder);
        return finish({});
    }
    if (!named) {
        named = takeSavingName(folder, name, saving, [&](const QByteArray &candidate) {
            return ::linkat(AT_FDCWD, self.constData(), folder, candidate.constData(),
                            AT_SYMLINK_FOLLOW) == 0;
        });
        if (!named)
            return finish(writeFailed(systemText(errno), errno));
    }
    if (checked) {
        if (const std::optional<SaveOutcome> outcome =
                exchangeIfStill(folder, saving, name, agreedExists ? &agreed : nullptr, fd)) {
            struct stat left {
            };
            if (outcome->saved()) // the new file stands at the name, and, without swaps, still at
                                  // its own
                named = ::fstatat(folder, saving.constData(), &left, AT_SYMLINK_NOFOLLOW) == 0;
            else
                syncFolderOf(folder);
            return finish(*outcome);
        }
        // A file system without swaps or hard links: renamed over, as below.
    }
    if (::renameat(folder, saving.constData(), folder, name.constData()) != 0)
        return finish(writeFailed(systemText(errno), errno));
    named = false;
    syncFolderOf(folder);
    return finish({});
}

// Writes the staging copy: a header naming the target, then the new content.
// It is itself written through a new file, so it exists only when it is
// whole. beforeReplace runs before the copy gets its name: from then on the
// next start would complete the rewrite.
SaveOutcome writeStagingCopy(const QString &stagingPath, const QByteArray &target,
                             const struct stat &st, const Serializer &serialize,
                             const std::function<void()> &beforeReplace)
{
    const QFileInfo info(stagingPath);
    QString reason;
    if (!makePrivateFolder(info.absolutePath(), &reason))
        return cannotCreate(reason);
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(),
                              O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return cannotCreate(errno);
    const QByteArray header = stagingHeader(target, st);
    SaveOptions options;
    options.beforeReplace = beforeReplace;
    const SaveOutcome outcome = writeNewFile(
        folder, QFile::encodeName(info.fileName()), Origin{-1, nullptr, kPrivateFile},
        [&](QIODevice &out) { return out.write(header) == header.size() && serialize(out); }, true,
        options);
    ::close(folder);
    return outcome;
}

bool isAlive(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// Opens a file to overwrite it. Without waiting, so a named pipe put in its
// place cannot hold the program for ever; but a file under a read lease
// (a window that shows the journal from a mapping, this one too) answers
// "try again" until its holder has copied the bytes out, which takes well
// under the kernel's limit for giving up a lease (45 s by default).
int openToOverwrite(const FileTarget &target, int flags)
{
    constexpr int kTries = 6000; // 60 s in steps of 10 ms
    for (int tries = 0;; ++tries) {
        const int fd = target.open(flags | O_NONBLOCK);
        if (fd >= 0 || errno != EWOULDBLOCK || tries == kTries)
            return fd;
        ::usleep(10000);
    }
}

// Whether the file open as fd still stands at the target's name. Another
// program (a sync engine putting its download in place) may rename its own
// file over the name while the rewrite writes: what the rewrite writes then
// goes to a file nobody sees.
bool stillAtItsName(const FileTarget &target, int fd)
{
    struct stat ours {
    };
    struct stat atName {
    };
    return ::fstat(fd, &ours) == 0 &&
           ::fstatat(target.folder(), target.name().constData(), &atName, 0) == 0 &&
           ours.st_dev == atName.st_dev && ours.st_ino == atName.st_ino;
}

// Whether the file is still as the rewrite last saw it: at its name, and
// not written since by another program.
bool untouchedSince(const FileTarget &target, int fd, const struct stat &seen)
{
    struct stat now {
    };
    return stillAtItsName(target, fd) && ::fstat(fd, &now) == 0 && now.st_size == seen.st_size &&
           changedNs(now) == changedNs(seen);
}

SaveOutcome rewriteInPlace(const FileTarget &target, const Serializer &serialize,
                           const SaveOptions &options)
{
    const int fd = openToOverwrite(target, O_WRONLY);
    if (fd < 0 && errno == EWOULDBLOCK)
        return cannotCreate(QStringLiteral("Another program holds the file and did not let it go "
                                           "for a minute"),
                            EWOULDBLOCK);
    if (fd < 0)
        return cannotCreate(errno);
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return cannotCreate(EINVAL);
    }
    CountingDevice counter;
    if (!serialize(counter)) {
        ::close(fd);
        return writeFailed(QString());
    }
    if (options.mayReplace && !options.mayReplace()) {
        ::close(fd);
        return writeFailed(kChangedMeanwhile);
    }
    // The room is reserved without changing the file's length: a kill right
    // after this leaves the old file as it was, not followed by zeros.
    if (counter.count > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, counter.count) != 0) {
        // A file system without that way (FUSE, NFS): reserved by growing
        // the file, and cut back when even that does not fit.
        const int error = errno != EOPNOTSUPP ? errno : ::posix_fallocate(fd, 0, counter.count);
        if (error != 0) {
            std::ignore = ::ftruncate(fd, st.st_size); // the error told is the reservation's
            ::close(fd);
            return cannotCreate(error);
        }
    }
    (void)::fstat(fd, &st); // the change time the reservation left, for the staging copy
    // The old bytes are never the only copy of anything while they are
    // overwritten: the new ones wait, synced, in the staging copy. Where no
    // staging copy can be written (the state folder is full or unusable),
    // the rewrite goes ahead without one: a journal that cannot be saved at
    // all would lose more.
    if (!options.stagingPath.isEmpty() && writeStagingCopy(options.stagingPath, target.rawPath(),
                                                           st, serialize, options.beforeReplace)
                                              .saved()) {
        // The staging copy takes a while for a large journal: the file is
        // looked at again before its first byte is overwritten, and after
        // the last, when the new bytes may have gone to a file renamed away.
        const auto changedMeanwhile = [&] {
            ::close(fd);
            QFile::remove(options.stagingPath);
            syncFolder(QFileInfo(options.stagingPath).absolutePath());
            return writeFailed(kChangedMeanwhile);
        };
        if (options.mayReplace && !untouchedSince(target, fd, st))
            return changedMeanwhile();
        const int from = ::open(QFile::encodeName(options.stagingPath).constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const bool copied =
            from >= 0 && copyInPlace(from, stagingHeader(target.rawPath(), st).size(), fd);
        const int error = errno;
        if (from >= 0)
            ::close(from);
        if (copied && !stillAtItsName(target, fd))
            return changedMeanwhile();
        ::close(fd);
        if (!copied) // the staging copy stays: the next start completes the rewrite
            return writeFailed(systemText(error), error);
        QFile::remove(options.stagingPath);
        syncFolder(QFileInfo(options.stagingPath).absolutePath());
        return {};
    }
    if (options.beforeReplace)
        options.beforeReplace();
    if (options.mayReplace && !untouchedSince(target, fd, st)) {
        ::close(fd);
        return writeFailed(kChangedMeanwhile);
    }
    SaveOutcome written = writeContent(fd, serialize);
    if (written.saved() && (::ftruncate(fd, counter.count) != 0 || ::fsync(fd) != 0))
        written = writeFailed(systemText(errno), errno);
    if (written.saved() && !stillAtItsName(target, fd))
        written = writeFailed(kChangedMeanwhile);
    if (::close(fd) != 0 && written.saved())
        written = writeFailed(systemText(errno), errno);
    return written;
}

SaveOutcome refused(const QString &reason)
{
    return {SaveOutcome::Status::Refused, reason, 0};
}

} // namespace

SaveOutcome saveFileInPlace(const QString &path, const Serializer &serialize,
                            const SaveOptions &options)
{
    const FileTarget target = FileTarget::find(path);
    if (target.kind() != FileTarget::Kind::File)
        return target.kind() == FileTarget::Kind::Refused ? refused(target.reason())
                                                          : cannotCreate(ENOENT);
    return rewriteInPlace(target, serialize, options);
}

RewriteFinish finishInPlaceRewrite(const QString &stagingPath, const QString &journal)
{
    const auto untrusted = [](const QString &why) {
        return RewriteFinish{RewriteFinish::Status::Untrusted, why};
    };
    const int from = ::open(QFile::encodeName(stagingPath).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from < 0 && errno == ENOENT)
        return {};
    if (from < 0)
        return untrusted(describeEntry(stagingPath, errno));
    const auto close = qScopeGuard([from] { ::close(from); });
    // Only a copy this user made, in a folder nobody else may write to, for
    // this very journal: anything else is a plant, and its "target" might
    // be any file of the user's.
    struct stat own {
    };
    if (::fstat(from, &own) != 0 || !S_ISREG(own.st_mode))
        return untrusted(QStringLiteral("it is not a regular file"));
    if (own.st_uid != ::geteuid())
        return untrusted(QStringLiteral("another user made it"));
    if (!isPrivateFolder(QFileInfo(stagingPath).absolutePath()))
        return untrusted(QStringLiteral("its folder is open to other users"));
    QByteArray head(4096, Qt::Uninitialized);
    const ssize_t n = ::pread(from, head.data(), size_t(head.size()), 0);
    head.truncate(qMax<ssize_t>(n, 0));
    const qsizetype firstEnd = head.indexOf('\n');
    const qsizetype secondEnd = firstEnd < 0 ? -1 : head.indexOf('\n', firstEnd + 1);
    const QList<QByteArray> fields = head.left(qMax<qsizetype>(firstEnd, 0)).split(' ');
    if (secondEnd <= 0 || !head.startsWith(kStagingMagic) || fields.size() != 7)
        return untrusted(QStringLiteral("it is not a copy this program made"));
    const QByteArray target =
        QByteArray::fromPercentEncoding(head.mid(firstEnd + 1, secondEnd - firstEnd - 1));
    char *real = ::realpath(QFile::encodeName(journal).constData(), nullptr);
    const QByteArray journalPath = real ? QByteArray(real) : QByteArray();
    ::free(real);
    if (target != journalPath)
        return untrusted(
            QStringLiteral("it names another file, %1").arg(QFile::decodeName(target)));
    // Only the very file the rewrite was for; one that took its name since
    // is left alone, and so is the copy.
    const int to = ::open(target.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {
    };
    const bool same = to >= 0 && ::fstat(to, &st) == 0 && S_ISREG(st.st_mode) &&
                      quint64(st.st_dev) == fields[4].toULongLong() &&
                      quint64(st.st_ino) == fields[5].toULongLong();
    const bool copied =
        same && onlyTheRewriteTouched(to, st, fields[6].toLongLong(), from, secondEnd + 1) &&
        copyInPlace(from, secondEnd + 1, to);
    if (to >= 0)
        ::close(to);
    if (!copied)
        return {RewriteFinish::Status::Kept, QString()};
    QFile::remove(stagingPath);
    syncFolder(QFileInfo(stagingPath).absolutePath());
    return {RewriteFinish::Status::Completed, QString()};
}

QString leftoverSaveName(const QString &path)
{
    const FileTarget target = FileTarget::find(path);
    const QString at = target.kind() == FileTarget::Kind::Refused ? path : target.path();
    return at + QString::fromLatin1(kSavingSuffix) + u'-' + QString::number(::getpid());
}

void removeLeftoverSaves(const QString &path)
{
    const FileTarget target = FileTarget::find(path);
    if (target.kind() == FileTarget::Kind::Refused)
        return;
    const QFileInfo at(target.path());
    const QString prefix = at.fileName() + QString::fromLatin1(kSavingSuffix);
    const QDir folder = at.absoluteDir();
    for (const QString &name : folder.entryList({prefix + u'*'}, QDir::Files | QDir::Hidden)) {
        // "-<pid>", or "-<pid>-<random>" where another file had the first name.
        const QStringList parts = name.mid(prefix.size()).split(u'-');
        bool numbered = parts.size() >= 2 && parts.size() <= 3 && parts[0].isEmpty();
        const pid_t pid = numbered ? pid_t(parts[1].toInt(&numbered)) : 0;
        if (numbered && parts.size() == 3)
            parts[2].toInt(&numbered);
        if (!numbered)
            continue; // not a name of ours
        const QByteArray file = QFile::encodeName(folder.filePath(name));
        const int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        const bool inUse = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (!inUse && !isAlive(pid))
            ::unlink(file.constData());
        ::close(fd);
    }
    // The old file a save moved aside for an instant: back at its name when
    // the save was killed before the new one took it, else no longer needed.
    const QString replaced = at.fileName() + QString::fromLatin1(kReplacedSuffix) + u'-';
    for (const QString &name : folder.entryList({replaced + u'*'}, QDir::Files | QDir::Hidden)) {
        bool numbered = false;
        const pid_t pid = pid_t(name.mid(replaced.size()).toInt(&numbered));
        if (!numbered || isAlive(pid))
            continue;
        const QByteArray file = QFile::encodeName(folder.filePath(name));
        struct stat st {
        };
        if (::lstat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (renameNoReplace(folder.filePath(name), at.filePath()))
            syncFolder(folder.absolutePath()); // the journal is back at its name for good
        else if (errno == EEXIST && st.st_uid == ::geteuid())
            ::unlink(file.constData());
    }
}

bool renameNoReplace(const QString &from, const QString &to)
{
    return renameNoReplaceAt(AT_FDCWD, QFile::encodeName(from), QFile::encodeName(to));
}

void syncFolder(const QString &folder)
{
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

namespace
{

// Two saves of one file at once that keep meeting (each time one renames
// its new file while the other is still finding the old one) are set apart
// by a short wait of random length, longer each time: then one of them
// finishes before the other looks again.
void waitForTheOtherSave(int tries)
{
    ::usleep(QRandomGenerator::global()->bounded(500u * quint32(tries)));
}

// Saves over the file found: through a new file that takes its place, or in
// place where a new file cannot have what it had.
SaveOutcome saveOver(const FileTarget &target, const Serializer &serialize,
                     const SaveOptions &options)
{
    if (target.kind() == FileTarget::Kind::Missing)
        return writeNewFile(target.folder(), target.name(), Origin{}, serialize, true, options);
    const struct stat &old = target.status();
    if (old.st_nlink > 1)
        return rewriteInPlace(target, serialize, options);
    const int from = target.open(O_RDONLY | O_NONBLOCK);
    if (from < 0)
        return rewriteInPlace(target, serialize, options);
    bool keepsNothing = false;
    const SaveOutcome outcome = writeNewFile(target.folder(), target.name(), Origin{from, &old},
                                             serialize, true, options, &keepsNothing);
    ::close(from);
    // The new file cannot have what the old one had (another user's file),
    // or the folder takes no new file: the file itself may still be written.
    if (keepsNothing || outcome.status == SaveOutcome::Status::CannotCreate) {
        const SaveOutcome inPlace = rewriteInPlace(target, serialize, options);
        if (keepsNothing || inPlace.status != SaveOutcome::Status::CannotCreate)
            return inPlace;
    }
    return outcome;
}

} // namespace

SaveOutcome saveFile(const QString &path, const Serializer &serialize, const SaveOptions &options)
{
    // Another process may replace the file while this one saves it (two
    // saves at once): what was found, its descriptor and its attributes are
    // then gone, and the file that took its place is saved over instead. A
    // change the caller refuses to overwrite (mayReplace) is no such case.
    // Where every replaced file stops answering at once (a FUSE mount), a
    // save that keeps meeting another one loses several times in a row.
    constexpr int kTries = 30;
    for (int tries = 1;; ++tries) {
        const FileTarget target = FileTarget::find(path);
        if (const std::optional<QString> refusal = target.whyNotReplaceable()) {
            // On a FUSE mount a file another save has just replaced answers
            // nothing more ("No such file or directory" when asked whether it
            // may be written): that is no refusal, the new file is looked at.
            if (!target.isGone() || tries == kTries)
                return refused(*refusal);
            waitForTheOtherSave(tries);
            continue;
        }
        const SaveOutcome outcome = saveOver(target, serialize, options);
        // Gone: what was found no longer is (ENOENT through its descriptor,
        // or another file has its name); a file system may reuse its inode
        // number at once, so the first sign counts on its own.
        const bool gone = outcome.error == ENOENT || target.isGone();
        if (outcome.saved() || outcome.reason == kChangedMeanwhile || tries == kTries || !gone)
            return outcome;
        waitForTheOtherSave(tries);
    }
}

SaveOutcome saveNewFile(const QString &path, const Serializer &serialize, mode_t mode,
                        const QString &attributesOf)
{
    const QFileInfo info(path);
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(),
                              O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return cannotCreate(errno);
    Origin origin{-1, nullptr, mode, false};
    const std::optional<FileTarget> like =
        attributesOf.isEmpty() ? std::nullopt : std::optional(FileTarget::find(attributesOf));
    if (like && like->kind() == FileTarget::Kind::File) {
        origin.from = like->open(O_RDONLY | O_NONBLOCK);
        if (origin.from >= 0)
            origin.old = &like->status();
    }
    const SaveOutcome outcome =
        writeNewFile(folder, QFile::encodeName(info.fileName()), origin, serialize, false, {});
    if (origin.from >= 0)
        ::close(origin.from);
    ::close(folder);
    return outcome;
}

} // namespace textio
