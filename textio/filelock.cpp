#include "textio/filelock.h"

#include "textio/systemtext.h"

#include <QFile>

#include <cerrno>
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

bool FileLock::lock(const QString &path, int timeoutMs, QString *reason)
{
    unlock();
    const auto fail = [reason](int error) {
        if (reason)
            *reason = systemText(error);
        errno = error; // EWOULDBLOCK: another holder kept it for the whole wait
        return false;
    };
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
            return fail(EPERM);
        }
    }
    if (fd < 0)
        return fail(errno);
    // Polled rather than blocking, so a holder that hangs costs a bounded wait.
    constexpr int kPollMs = 5;
    for (int waited = 0;; waited += kPollMs) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return true;
        }
        const int error = errno;
        if ((error != EWOULDBLOCK && error != EINTR) || waited >= timeoutMs) {
            ::close(fd);
            return fail(error);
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
