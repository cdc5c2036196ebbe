#pragma once

#include "textio/lockholders.h"

#include <QString>

#include <functional>
#include <utility>

namespace textio
{

// An exclusive lock between processes (and between two open descriptions of
// one file in this process), held while the object lives: flock on a file
// that exists only to be locked, or on a folder. The kernel drops the lock
// when its holder dies, so a crash never leaves a journal locked.
class FileLock
{
public:
    FileLock() = default;
    ~FileLock() { unlock(); }
    FileLock(FileLock &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileLock &operator=(FileLock &&other) noexcept;
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Whether to go on waiting while these processes hold the lock. Asked
    // only when the holders can be told; a lock they cannot is waited for.
    using WaitFor = std::function<bool(const std::vector<LockHolder> &)>;

    // Waits up to timeoutMs for the lock on path; a lock file is created
    // (0600, in a folder that must exist) when missing. False with errno's
    // text in reason: EWOULDBLOCK when another holder kept it for the whole
    // wait, EBUSY when waitFor said its holders are not waited for.
    bool lock(const QString &path, int timeoutMs, QString *reason = nullptr,
              const WaitFor &waitFor = {});
    // Tries once, without waiting.
    bool tryLock(const QString &path) { return lock(path, 0); }
    // Locks a regular file that exists, of whoever's, opened only for
    // reading. A file replaced at path by a rename while this waited is let
    // go and the one there now is locked, so that on return path names the
    // very file locked. False with errno as lock() (ENOENT when nothing is
    // there any more, EINVAL for what is no regular file).
    bool lockFile(const QString &path, int timeoutMs, const WaitFor &waitFor = {});
    bool isLocked() const { return m_fd >= 0; }
    void unlock();

private:
    bool hold(int fd, int timeoutMs, QString *reason, const WaitFor &waitFor);
    int m_fd = -1;
};

} // namespace textio
