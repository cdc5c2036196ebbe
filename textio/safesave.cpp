#include "textio/safesave.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace textio
{

namespace
{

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

void syncFolderOf(const QString &path)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The new file takes the old one's place, so it takes its owner and mode too.
// The owner first: changing it clears the set-group-ID bit. A process that
// may not give the file away keeps its own name on it.
void copyOwnerAndMode(int fd, const struct stat &old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    ::fchmod(fd, old.st_mode & 07777);
}

} // namespace

SaveOutcome saveFileInPlace(const QString &path, const Serializer &serialize)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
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
    if (counter.count > 0) {
        if (const int error = ::posix_fallocate(fd, 0, counter.count); error != 0) {
            ::close(fd);
            return cannotCreate(systemText(error));
        }
    }
    QFile out;
    bool written = out.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) &&
                   serialize(out) && out.flush() && ::fsync(fd) == 0 &&
                   ::ftruncate(fd, counter.count) == 0 && ::fsync(fd) == 0;
    const QString reason = written ? QString() : out.errorString();
    out.close();
    written = ::close(fd) == 0 && written;
    return written ? SaveOutcome{} : writeFailed(reason);
}

QString leftoverSaveName(const QString &path)
{
    return resolveLinks(path) + QStringLiteral(".jotterbloom-saving");
}

namespace
{

// The new file is written unnamed (O_TMPFILE), synced, given a name and
// renamed over the old one. QSaveFile does the same, but names the file at
// random for the instant between the two steps; a save killed in that instant
// would leave a file that cannot be told from one of the user's. Ours is
// always called leftoverSaveName(), so it can be removed safely.
SaveOutcome replaceViaNewFile(const QString &target, const struct stat *old,
                              const Serializer &serialize)
{
    const QByteArray saving = QFile::encodeName(leftoverSaveName(target));
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    bool named = false;
    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one from the start.
        ::unlink(saving.constData());
        fd = ::open(saving.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        named = true;
    }
    if (fd < 0)
        return cannotCreate(systemText(errno));
    QFile out;
    bool written = out.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) &&
                   serialize(out) && out.flush() && ::fsync(fd) == 0;
    const QString reason = out.errorString();
    out.close();
    if (written && old)
        copyOwnerAndMode(fd, *old);
    if (written && !named) {
        ::unlink(saving.constData()); // one left by a save killed before
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        written = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, saving.constData(),
                           AT_SYMLINK_FOLLOW) == 0;
    }
    ::close(fd);
    if (!written || ::rename(saving.constData(), QFile::encodeName(target).constData()) != 0) {
        const int error = errno;
        if (written || named)
            ::unlink(saving.constData());
        return writeFailed(written ? systemText(error) : reason);
    }
    syncFolderOf(target);
    return {};
}

} // namespace

SaveOutcome saveFile(const QString &path, const Serializer &serialize)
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
        return saveFileInPlace(target, serialize);

    const SaveOutcome outcome = replaceViaNewFile(target, exists ? &old : nullptr, serialize);
    // A folder that takes no new file: the file itself may still be written.
    if (outcome.status == SaveOutcome::Status::CannotCreate && exists) {
        const SaveOutcome inPlace = saveFileInPlace(target, serialize);
        if (inPlace.status != SaveOutcome::Status::CannotCreate)
            return inPlace;
    }
    return outcome;
}

} // namespace textio
