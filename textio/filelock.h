#pragma once

#include <QString>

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

    // Waits up to timeoutMs for the lock on path; a lock file is created
    // (0600, in a folder that must exist) when missing. False with errno's
    // text in reason.
    bool lock(const QString &path, int timeoutMs, QString *reason = nullptr);
    // Tries once, without waiting.
    bool tryLock(const QString &path) { return lock(path, 0); }
    bool isLocked() const { return m_fd >= 0; }
    void unlock();

private:
    int m_fd = -1;
};

} // namespace textio
