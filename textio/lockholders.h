#pragma once

#include <QString>

#include <optional>
#include <vector>

#include <sys/types.h>

namespace textio
{

// A process holding a flock, as the kernel lists it in /proc/locks, with the
// account its file permissions are checked as (/proc/<pid>/status).
struct LockHolder {
    pid_t pid = 0;
    // False for a lock whose process has ended while another process (one it
    // handed the descriptor on to) still keeps the lock: whose that is
    // cannot be known, but it is no process that took the lock itself.
    bool running = true;
    uid_t uid = 0;
    std::vector<gid_t> groups;         // the primary group first, then the others
    bool overridesPermissions = false; // CAP_DAC_OVERRIDE or CAP_FOWNER
};

// Every holder of a flock on the file (device and inode), or nothing when
// they cannot be told: no /proc/locks, or a holder in another process
// namespace (listed as pid 0). An empty list is a lock nobody holds (now).
// The folders are parameters only so a test can stand in for /proc.
std::optional<std::vector<LockHolder>> flockHolders(dev_t device, ino_t inode,
                                                    const QString &locks = "/proc/locks",
                                                    const QString &processes = "/proc");

} // namespace textio
