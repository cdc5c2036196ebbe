#include "textio/safesave.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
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

const QString kSavingSuffix = QStringLiteral(".jotterbloom-saving");
const QByteArray kStagingMagic = QByteArrayLiteral("JotterBloom in-place rewrite 1");
const QString kChangedMeanwhile =
    QStringLiteral("The file was changed by another program while it was being saved");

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

SaveOutcome cannotCreate(const QString &reason)
{
    return {SaveOutcome::Status::CannotCreate, reason};
}

SaveOutcome writeFailed(const QString &reason)
{
    return {SaveOutcome::Status::WriteFailed, reason};
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The file a path finally names, following symbolic links.
QString resolveLinks(QString path)
{
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(path);
        if (!info.isSymLink())
            break;
        path = info.symLinkTarget();
    }
    return path;
}

// The new file takes the old one's place, so it takes its owner and mode too.
// The owner first: changing it clears the set-group-ID bit. A process that
// may not give the file away keeps its own name on it.
void copyOwnerAndMode(int fd, const struct stat &old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) != 0)
        std::ignore = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    ::fchmod(fd, old.st_mode & 07777);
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
QByteArray stagingHeader(const QString &target, const struct stat &st)
{
    return kStagingMagic + ' ' + QByteArray::number(quint64(st.st_dev)) + ' ' +
           QByteArray::number(quint64(st.st_ino)) + ' ' + QByteArray::number(changedNs(st)) + '\n' +
           QUrl::toPercentEncoding(target) + '\n';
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

// The new file is written unnamed (O_TMPFILE), synced, given a name of this
// process's own and renamed over the old one. QSaveFile does the same, but
// names the file at random for the instant between the two steps; a save
// killed in that instant would leave a file that cannot be told from one of
// the user's. Ours is called leftoverSaveName() and stays locked while its
// save runs, so removeLeftoverSaves() removes it only when its writer is gone.
// With replace false the file takes the name only if nothing has it.
SaveOutcome writeNewFile(const QString &target, const struct stat *old, const Serializer &serialize,
                         bool replace, const std::function<void()> &beforeReplace = {},
                         const std::function<bool()> &mayReplace = {})
{
    const QByteArray saving = QFile::encodeName(leftoverSaveName(target));
    const QByteArray targetName = QFile::encodeName(target);
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    bool named = false;
    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one from the start.
        // The name is this process's; one still there is from a process of
        // the same number that is gone.
        ::unlink(saving.constData());
        fd = ::open(saving.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        named = true;
    }
    if (fd < 0)
        return cannotCreate(systemText(errno));
    (void)::flock(fd, LOCK_EX | LOCK_NB); // ours alone; released when fd closes
    const auto finish = [&](SaveOutcome outcome) {
        if (named)
            ::unlink(saving.constData());
        ::close(fd);
        return outcome;
    };
    QFile out;
    const bool written = out.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) &&
                         serialize(out) && out.flush() && ::fsync(fd) == 0;
    const QString reason = out.errorString();
    out.close();
    if (!written)
        return finish(writeFailed(reason));
    if (old)
        copyOwnerAndMode(fd, *old);
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (mayReplace && !mayReplace())
        return finish(writeFailed(kChangedMeanwhile));
    if (beforeReplace)
        beforeReplace();
    if (!replace) {
        const bool placed = named ? renameNoReplace(QFile::decodeName(saving), target)
                                  : ::linkat(AT_FDCWD, self.constData(), AT_FDCWD,
                                             targetName.constData(), AT_SYMLINK_FOLLOW) == 0;
        if (!placed) {
            const int error = errno;
            return finish(error == EEXIST
                              ? SaveOutcome{SaveOutcome::Status::Exists, systemText(error)}
                              : writeFailed(systemText(error)));
        }
        named = false;
        syncFolder(QFile::decodeName(folder));
        return finish({});
    }
    if (!named) {
        ::unlink(saving.constData());
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, saving.constData(), AT_SYMLINK_FOLLOW) !=
            0)
            return finish(writeFailed(systemText(errno)));
        named = true;
    }
    if (::rename(saving.constData(), targetName.constData()) != 0)
        return finish(writeFailed(systemText(errno)));
    named = false;
    syncFolder(QFile::decodeName(folder));
    return finish({});
}

// Writes the staging copy: a header naming the target, then the new content.
// It is itself written through a new file, so it exists only when it is
// whole. beforeReplace runs before the copy gets its name: from then on the
// next start would complete the rewrite.
SaveOutcome writeStagingCopy(const QString &stagingPath, const QString &target,
                             const struct stat &st, const Serializer &serialize,
                             const std::function<void()> &beforeReplace)
{
    QDir().mkpath(QFileInfo(stagingPath).absolutePath());
    const QByteArray header = stagingHeader(target, st);
    return writeNewFile(
        stagingPath, nullptr,
        [&](QIODevice &out) { return out.write(header) == header.size() && serialize(out); }, true,
        beforeReplace);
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
int openToOverwrite(const QByteArray &path, int flags)
{
    constexpr int kTries = 6000; // 60 s in steps of 10 ms
    for (int tries = 0;; ++tries) {
        const int fd = ::open(path.constData(), flags | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0 || errno != EWOULDBLOCK || tries == kTries)
            return fd;
        ::usleep(10000);
    }
}

} // namespace

SaveOutcome saveFileInPlace(const QString &path, const Serializer &serialize,
                            const SaveOptions &options)
{
    const int fd = openToOverwrite(QFile::encodeName(path), O_WRONLY);
    if (fd < 0)
        return cannotCreate(systemText(errno));
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return cannotCreate(systemText(EINVAL));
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
            return cannotCreate(systemText(error));
        }
    }
    (void)::fstat(fd, &st); // the change time the reservation left, for the staging copy
    // The old bytes are never the only copy of anything while they are
    // overwritten: the new ones wait, synced, in the staging copy. Where no
    // staging copy can be written (the state folder is full or unusable),
    // the rewrite goes ahead without one: a journal that cannot be saved at
    // all would lose more.
    if (!options.stagingPath.isEmpty() &&
        writeStagingCopy(options.stagingPath, path, st, serialize, options.beforeReplace).saved()) {
        const int from =
            ::open(QFile::encodeName(options.stagingPath).constData(), O_RDONLY | O_CLOEXEC);
        const bool copied = from >= 0 && copyInPlace(from, stagingHeader(path, st).size(), fd);
        const int error = errno;
        if (from >= 0)
            ::close(from);
        ::close(fd);
        if (!copied) // the staging copy stays: the next start completes the rewrite
            return writeFailed(systemText(error));
        QFile::remove(options.stagingPath);
        syncFolder(QFileInfo(options.stagingPath).absolutePath());
        return {};
    }
    if (options.beforeReplace)
        options.beforeReplace();
    QFile out;
    bool written = out.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) &&
                   serialize(out) && out.flush() && ::fsync(fd) == 0 &&
                   ::ftruncate(fd, counter.count) == 0 && ::fsync(fd) == 0;
    const QString reason = written ? QString() : out.errorString();
    out.close();
    written = ::close(fd) == 0 && written;
    return written ? SaveOutcome{} : writeFailed(reason);
}

bool finishInPlaceRewrite(const QString &stagingPath)
{
    const int from = ::open(QFile::encodeName(stagingPath).constData(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return errno == ENOENT;
    QByteArray head(4096, Qt::Uninitialized);
    const ssize_t n = ::pread(from, head.data(), size_t(head.size()), 0);
    head.truncate(qMax<ssize_t>(n, 0));
    const qsizetype firstEnd = head.indexOf('\n');
    const qsizetype secondEnd = firstEnd < 0 ? -1 : head.indexOf('\n', firstEnd + 1);
    const QList<QByteArray> fields = head.left(qMax<qsizetype>(firstEnd, 0)).split(' ');
    bool ok = secondEnd > 0 && head.startsWith(kStagingMagic) && fields.size() == 7;
    const QString target =
        ok ? QUrl::fromPercentEncoding(head.mid(firstEnd + 1, secondEnd - firstEnd - 1))
           : QString();
    struct stat st {
    };
    // Only the very file the rewrite was for; one that took its name since
    // is left alone, and so is the copy.
    ok = ok && ::stat(QFile::encodeName(target).constData(), &st) == 0 &&
         quint64(st.st_dev) == fields[4].toULongLong() &&
         quint64(st.st_ino) == fields[5].toULongLong();
    const int to = ok ? ::open(QFile::encodeName(target).constData(), O_RDWR | O_CLOEXEC) : -1;
    const bool copied =
        to >= 0 && onlyTheRewriteTouched(to, st, fields[6].toLongLong(), from, secondEnd + 1) &&
        copyInPlace(from, secondEnd + 1, to);
    if (to >= 0)
        ::close(to);
    ::close(from);
    if (copied) {
        QFile::remove(stagingPath);
        syncFolder(QFileInfo(stagingPath).absolutePath());
    }
    return copied;
}

QString leftoverSaveName(const QString &path)
{
    return resolveLinks(path) + kSavingSuffix + u'-' + QString::number(::getpid());
}

void removeLeftoverSaves(const QString &path)
{
    const QFileInfo target(resolveLinks(path));
    const QString prefix = target.fileName() + kSavingSuffix;
    const QDir folder = target.absoluteDir();
    for (const QString &name : folder.entryList({prefix + u'*'}, QDir::Files | QDir::Hidden)) {
        const QString rest = name.mid(prefix.size());
        bool numbered = false;
        const pid_t pid = rest.startsWith(u'-') ? pid_t(rest.mid(1).toInt(&numbered)) : 0;
        if (!rest.isEmpty() && !numbered)
            continue; // not a name of ours
        const QByteArray file = QFile::encodeName(folder.filePath(name));
        const int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        const bool inUse = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (!inUse && !isAlive(pid))
            ::unlink(file.constData());
        ::close(fd);
    }
}

bool renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // A file system without it: a second name, then the first one goes.
    if (::link(a.constData(), b.constData()) != 0)
        return false;
    ::unlink(a.constData());
    return true;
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

SaveOutcome saveFile(const QString &path, const Serializer &serialize, const SaveOptions &options)
{
    const QString target = resolveLinks(path);
    struct stat old {
    };
    const bool found = ::stat(QFile::encodeName(target).constData(), &old) == 0;
    if (found && S_ISDIR(old.st_mode))
        return cannotCreate(systemText(EISDIR));
    // A device or pipe reached through a link is never replaced (a link to
    // /dev/null must not take the system's /dev/null with it). One that
    // stands at the path itself is only a name in the folder: the new file
    // may take that name, as a file does that is missing.
    const bool exists = found && (S_ISREG(old.st_mode) || target != path);
    if (exists && !S_ISREG(old.st_mode))
        return cannotCreate(QStringLiteral("Not a regular file"));
    if (exists && old.st_nlink > 1)
        return saveFileInPlace(target, serialize, options);

    const SaveOutcome outcome = writeNewFile(target, exists ? &old : nullptr, serialize, true,
                                             options.beforeReplace, options.mayReplace);
    // A folder that takes no new file: the file itself may still be written.
    if (outcome.status == SaveOutcome::Status::CannotCreate && exists) {
        const SaveOutcome inPlace = saveFileInPlace(target, serialize, options);
        if (inPlace.status != SaveOutcome::Status::CannotCreate)
            return inPlace;
    }
    return outcome;
}

SaveOutcome saveNewFile(const QString &path, const Serializer &serialize)
{
    return writeNewFile(path, nullptr, serialize, false);
}

} // namespace textio
