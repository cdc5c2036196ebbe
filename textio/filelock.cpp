#include "textio/filelock.h"

#include "textio/systemtext.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace textio
{

FileLock &FileLock::operator=(FileLock &&other) noexcept
{
    if (this != &other) {
        unlock();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

namespace
{
bool failed(int error, QString *reason)
{
    if (reason)
        *reason = systemText(error);
    errno = error;
    return false;
}
} // namespace

bool FileLock::lock(const QString &path, int timeoutMs, QString *reason, const WaitFor &waitFor)
{
    unlock();
    const QByteArray name = QFile::encodeName(path);
    // A folder is locked as it is; anything else is opened as a lock file,
    // which must be a file of this user's: one another user planted could
    // be held by that user for ever, or be a pipe that never opens.
    int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        struct stat st {
        };
        if (fd >= 0 &&
            (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
            ::close(fd);
            return failed(EPERM, reason);
        }
    }
    if (fd < 0)
        return failed(errno, reason);
    return hold(fd, timeoutMs, reason, waitFor);
}

bool FileLock::lockFile(const QString &path, int timeoutMs, const WaitFor &waitFor)
{
    unlock();
    const QByteArray name = QFile::encodeName(path);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Looked at before it is opened: opening a device or a pipe may do
        // something, or wait.
        struct stat before {
        };
        if (::stat(name.constData(), &before) != 0)
            return failed(errno, nullptr);
        if (!S_ISREG(before.st_mode))
            return failed(EINVAL, nullptr);
        const int fd =
            ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        struct stat opened {
        };
        if (fd < 0)
            return failed(errno, nullptr);
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return failed(EINVAL, nullptr);
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        if (!hold(fd, std::max<int>(0, timeoutMs - int(waited)), nullptr, waitFor))
            return false;
        struct stat now {
        };
        if (::stat(name.constData(), &now) == 0 && now.st_dev == opened.st_dev &&
            now.st_ino == opened.st_ino)
            return true;
        // Saves rename a new file over the old: the lock on the old one
        // keeps nobody out any more.
        unlock();
    }
}

bool FileLock::hold(int fd, int timeoutMs, QString *reason, const WaitFor &waitFor)
{
    struct stat st {
    };
    const bool asked = waitFor && ::fstat(fd, &st) == 0;
    // Polled rather than blocking, so a holder that hangs costs a bounded wait.
    constexpr int kPollMs = 5;
    // Who holds it is looked up now and then, not at every poll: the whole
    // machine's list of locks is read each time.
    constexpr int kAskEveryPolls = 40;
    for (int waited = 0, polls = 0;; waited += kPollMs, ++polls) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return true;
        }
        const int error = errno;
        if ((error != EWOULDBLOCK && error != EINTR) || waited >= timeoutMs) {
            ::close(fd);
            return failed(error, reason);
        }
        if (asked && error == EWOULDBLOCK && polls % kAskEveryPolls == 0) {
            // An empty list is a lock let go meanwhile: the next poll takes it.
            const std::optional<std::vector<LockHolder>> holders =
                flockHolders(st.st_dev, st.st_ino);
            if (holders && !holders->empty() && !waitFor(*holders)) {
                ::close(fd);
                return failed(EBUSY, reason);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

void FileLock::unlock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing the last descriptor drops the lock
    m_fd = -1;
}

} // namespace textio
