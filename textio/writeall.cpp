/*
 * Calls write() until the descriptor has taken every byte, retrying an interrupted call from the
 * same place and reporting a call that takes nothing as a full disk.
 */
#include "textio/writeall.h"

#include <cerrno>

#include <unistd.h>

namespace textio
{

bool writeAll(int fd, QByteArrayView bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace textio
