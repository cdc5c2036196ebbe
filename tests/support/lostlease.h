#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// The kernel's wait for a lease's holder (/proc/sys/fs/lease-break-time)
// set to one second while this lives, so that a test can let a lease run out
// as it does for a process stopped (Ctrl+Z, a debugger, a frozen cgroup)
// while another program opens its file for writing. Not set where it cannot
// be written (not root, a read-only /proc). The setting is the whole
// machine's: a small process puts the old value back when this one ends,
// also when the test dies of the very fault it looks for, and tests that
// set it (this one's, another build's) take turns under a lock, so none
// takes another's one second for the old value.
class ShortLeaseBreak
{
public:
    ShortLeaseBreak()
    {
        // Never written, and opened through no link another user could plant.
        const int lock = ::open(kLockPath, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (lock >= 0 && ::flock(lock, LOCK_EX) == 0)
            set();
        if (lock >= 0)
            ::close(lock); // the restoring process holds it on until it has restored
    }
    ~ShortLeaseBreak()
    {
        if (m_end >= 0)
            ::close(m_end);
        if (m_restorer > 0)
            ::waitpid(m_restorer, nullptr, 0);
    }
    ShortLeaseBreak(const ShortLeaseBreak &) = delete;
    ShortLeaseBreak &operator=(const ShortLeaseBreak &) = delete;

    bool isSet() const { return m_set; }

    static constexpr const char *kCannot =
        "the kernel's wait for a lease (/proc/sys/fs/lease-break-time) cannot be set here (it "
        "needs root and a writable /proc)";

private:
    void set()
    {
        const int fd = ::open(kPath, O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return;
        char old[32] = {};
        const ssize_t n = ::read(fd, old, sizeof old - 1);
        int ends[2];
        if (n > 0 && ::pipe2(ends, O_CLOEXEC) == 0) {
            m_restorer = ::fork();
            if (m_restorer == 0) {
                // Waits for the end of the pipe this process holds: its
                // close, or this process's end, whatever the cause.
                ::close(ends[1]);
                char byte;
                while (::read(ends[0], &byte, 1) > 0) {
                }
                ::_exit(::pwrite(fd, old, size_t(n), 0) == n ? 0 : 1);
            }
            ::close(ends[0]);
            m_end = ends[1];
            m_set = m_restorer > 0 && ::pwrite(fd, "1\n", 2, 0) == 2;
        }
        ::close(fd);
    }

    static constexpr const char *kPath = "/proc/sys/fs/lease-break-time";
    static constexpr const char *kLockPath = "/tmp/jotterbloom-lease-break-time.lock";
    pid_t m_restorer = -1;
    int m_end = -1;
    bool m_set = false;
};

// Another program's change to a file: it opens the file for writing (which
// waits while a lease on it is held, here until the kernel takes the lease
// back), then cuts it to `cutTo` bytes (0: opened with O_TRUNC, as the
// shell's `: > file` does) or, for -1, appends a line.
inline bool changeFileAsAnotherProgram(const QString &path, qint64 cutTo)
{
    const int flags = O_WRONLY | (cutTo == 0 ? O_TRUNC : cutTo < 0 ? O_APPEND : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return false;
    const bool done = cutTo < 0 ? ::write(fd, "appended\r\n", 10) == 10
                                : cutTo == 0 || ::ftruncate(fd, cutTo) == 0;
    ::close(fd);
    return done;
}
