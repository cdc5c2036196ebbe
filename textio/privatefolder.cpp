/*
 * Makes folders closed to other users and opens files that belong to this user. The recursive
 * creation comes first; the private variant builds on it, then checks owner and mode on the folder
 * itself. Checks compare against the effective user id, and no state is kept between calls.
 */
#include "textio/privatefolder.h"

#include "textio/safesave.h"
#include "textio/systemtext.h"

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

constexpr mode_t kPrivate = 0700;

// Returns false in every case, so a caller can write "condition || failWith(...)" as its result.
bool failWith(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

bool isOurs(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace

bool makeFolders(const QString &path, QString *reason)
{
    // Cleaned of a trailing slash, since path() of "/a/b/" would give "/a/b" again instead of
    // "/a".
    const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct stat st {
    };
    if (::stat(QFile::encodeName(folder).constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ||
               failWith(reason, QStringLiteral("%1 is not a folder").arg(folder));
    // The missing folders from the outermost in; QDir::mkpath would make
    // them with the umask's mode (0775 under umask 002, open to the group).
    const QString parent = QFileInfo(folder).path();
    // The recursion ends at the first folder that exists, or at the root, which is its own parent.
    if (parent != folder && !makeFolders(parent, reason))
        return false;
    // EEXIST counts as success: another process may have made the folder since the stat.
    if (::mkdir(QFile::encodeName(folder).constData(), kPrivate) != 0 && errno != EEXIST)
        return failWith(
            reason,
            QStringLiteral("Cannot create the folder %1 (%2)").arg(folder, systemText(errno)));
    syncFolder(parent);
    return true;
}

bool makePrivateFolder(const QString &path, QString *reason)
{
    if (!makeFolders(path, reason))
        return false;
    // Owner and mode are read and changed through one descriptor, so both concern the same folder
    // even if the name is moved meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failWith(
            reason, QStringLiteral("Cannot open the folder %1 (%2)").arg(path, systemText(errno)));
    struct stat st {
    };
    bool ours = ::fstat(fd, &st) == 0 && isOurs(st);
    // 0775 & 0077 leaves 0075, so the folder is narrowed; 0700 leaves 0 and is not touched.
    if (ours && (st.st_mode & 0077) != 0)
        ours = ::fchmod(fd, kPrivate) == 0;
    ::close(fd);
    return ours ||
           failWith(reason, QStringLiteral("The folder %1 belongs to another user").arg(path));
}

bool isPrivateFolder(const QString &path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && isOurs(st) &&
           (st.st_mode & 0077) == 0;
}

int openOwnFile(const QString &path, int flags)
{
    // O_NOFOLLOW refuses a link only in the last part of the path; links among the folders before
    // it are still followed.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st {
    };
    // Checked after opening, on the descriptor, so the file judged is the one the caller gets and
    // must close.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace textio
