#include "textio/filetarget.h"

#include "textio/systemtext.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace textio
{

namespace
{

const QString kMovedMeanwhile = QStringLiteral("The file was moved while it was being saved");

QByteArray procPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

QString whatIs(const struct stat &st)
{
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("a device");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a folder");
    return QStringLiteral("not a regular file");
}

} // namespace

QString describeEntry(const QString &path, int error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat link {
    };
    if (::lstat(name.constData(), &link) != 0)
        return systemText(error);
    struct stat target {
    };
    const bool reached = ::stat(name.constData(), &target) == 0;
    const int reachError = errno;
    if (!S_ISLNK(link.st_mode))
        return QStringLiteral("Not a regular file: %1").arg(whatIs(link));
    const QString to = QFileInfo(path).symLinkTarget();
    if (reached)
        return QStringLiteral("Not a regular file: a symbolic link to %1").arg(whatIs(target));
    struct stat folder {
    };
    const bool shared =
        ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) == 0 &&
        (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    if (reachError == EACCES && shared && link.st_uid != ::geteuid())
        return QStringLiteral("%1: a symbolic link to %2 that another user made in a shared "
                              "folder, which the system does not follow")
            .arg(systemText(reachError), to);
    if (reachError == ENOENT)
        return QStringLiteral("%1: a symbolic link to %2, which does not exist")
            .arg(systemText(reachError), to);
    return QStringLiteral("%1: a symbolic link to %2").arg(systemText(reachError), to);
}

bool entryExists(const QString &path)
{
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

namespace
{

// The folder part of a path, as bytes: a folder's name need not be UTF-8,
// and a QString would not give it back.
QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// A link on the way to the file that another user made (not root), when
// the file is this user's: the way another user turns a save against this
// user's own files (a link to ~/.bashrc planted in a shared folder, also
// behind a link of the user's own to the shared journal). The kernel
// refuses such links only in world-writable sticky folders. Only the links
// that stand for the file itself are looked at: one in place of a folder
// can lead only to another file of the journal's name.
bool plantedLinkToOwnFile(QByteArray path, const struct stat &reached)
{
    if (reached.st_uid != ::geteuid())
        return false;
    constexpr int kHops = 40; // the kernel's own limit
    for (int hop = 0; hop < kHops; ++hop) {
        struct stat link {
        };
        if (::lstat(path.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
            return false;
        if (link.st_uid != ::geteuid() && link.st_uid != 0)
            return true;
        char target[4096];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target);
        if (n <= 0 || size_t(n) >= sizeof target)
            return false;
        const QByteArray to(target, n);
        path = to.startsWith('/') ? to : folderOf(path) + '/' + to;
    }
    return false;
}

} // namespace

FileTarget FileTarget::find(const QString &path)
{
    // A rename over the file between the walk and the look at its folder
    // (another save) is looked at again.
    constexpr int kTries = 10;
    for (int tries = 1;; ++tries) {
        FileTarget t = findOnce(path);
        if (t.m_kind != Kind::Refused || !t.m_moved || tries == kTries)
            return t;
    }
}

FileTarget FileTarget::findOnce(const QString &path)
{
    FileTarget t;
    const QByteArray name = QFile::encodeName(path);
    const auto refuse = [&](const QString &reason) {
        t.m_kind = Kind::Refused;
        t.m_reason = reason;
        return std::move(t);
    };
    // A path-only descriptor: nothing is opened (a device's open may act,
    // a pipe's may wait), yet the kernel walks the links as for any open.
    t.m_fd = ::open(name.constData(), O_PATH | O_CLOEXEC);
    if (t.m_fd < 0) {
        const int error = errno;
        if (error != ENOENT || entryExists(path))
            return refuse(describeEntry(path, error));
        t.m_path = QFileInfo(path).absoluteFilePath();
        t.m_name = nameOf(name);
        t.m_folder = ::open(folderOf(name).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (t.m_folder < 0)
            return refuse(systemText(errno));
        return t;
    }
    if (::fstat(t.m_fd, &t.m_status) != 0) {
        // A FUSE mount forgets a file as soon as another takes its name,
        // though it is still open here: a rename between the walk and this
        // look (another save) is looked at again, like one found later.
        t.m_moved = errno == ENOENT;
        return refuse(t.m_moved ? kMovedMeanwhile : systemText(errno));
    }
    if (!S_ISREG(t.m_status.st_mode))
        return refuse(describeEntry(path, 0));
    if (plantedLinkToOwnFile(name, t.m_status))
        return refuse(QStringLiteral("Permission denied: a symbolic link to %1 that another user "
                                     "made, which leads to a file of yours")
                          .arg(QFileInfo(path).canonicalFilePath()));
    // Where the kernel's walk ended: the file's folder and name.
    char real[4096];
    const ssize_t n = ::readlink(procPath(t.m_fd).constData(), real, sizeof real - 1);
    if (n <= 0 || size_t(n) >= sizeof real - 1)
        return refuse(systemText(n < 0 ? errno : ENAMETOOLONG));
    t.m_rawPath = QByteArray(real, n);
    t.m_path = QFile::decodeName(t.m_rawPath);
    t.m_name = nameOf(t.m_rawPath);
    t.m_folder = ::open(folderOf(t.m_rawPath).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (t.m_folder < 0)
        return refuse(systemText(errno));
    if (!t.stillThere()) { // removed (its path says "(deleted)") or swapped meanwhile
        t.m_moved = true;
        return refuse(kMovedMeanwhile);
    }
    t.m_kind = Kind::File;
    return t;
}

FileTarget::~FileTarget()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_folder >= 0)
        ::close(m_folder);
}

FileTarget::FileTarget(FileTarget &&other) noexcept
    : m_kind(other.m_kind), m_moved(other.m_moved), m_fd(std::exchange(other.m_fd, -1)),
      m_folder(std::exchange(other.m_folder, -1)), m_status(other.m_status),
      m_name(std::move(other.m_name)), m_rawPath(std::move(other.m_rawPath)),
      m_path(std::move(other.m_path)), m_reason(std::move(other.m_reason))
{
}

int FileTarget::open(int flags) const
{
    if (m_kind != Kind::File) {
        errno = ENOENT;
        return -1;
    }
    // Reopening through the descriptor reaches the same file whatever its
    // path names now, with the permission checks of a real open.
    return ::open(procPath(m_fd).constData(), flags | O_CLOEXEC | O_NOCTTY);
}

bool FileTarget::mayWrite() const
{
    return m_kind == Kind::File && ::access(procPath(m_fd).constData(), W_OK) == 0;
}

std::optional<QString> FileTarget::whyNotReplaceable() const
{
    if (m_kind == Kind::Refused)
        return m_reason;
    // The system keeps files this user may not write (read-only, or another
    // user's in a folder this user may write to) from being opened for
    // writing; a rename would replace them all the same.
    if (m_kind == Kind::File && !mayWrite())
        return systemText(errno);
    return std::nullopt;
}

bool FileTarget::stillThere() const
{
    struct stat entry {
    };
    return m_kind != Kind::Refused &&
           ::fstatat(m_folder, m_name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           entry.st_dev == m_status.st_dev && entry.st_ino == m_status.st_ino;
}

bool FileTarget::isGone() const
{
    struct stat st {
    };
    if (m_kind == Kind::Refused)
        return false;
    return !stillThere() || (m_kind == Kind::File && ::fstat(m_fd, &st) != 0 && errno == ENOENT);
}

} // namespace textio
