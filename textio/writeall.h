#pragma once

#include <QByteArrayView>

namespace textio
{

// Writes all of bytes at the descriptor's position, going on after a short
// write or a signal; false with errno set (ENOSPC where the disk took
// nothing more) when it cannot. What was written before a failure stays.
bool writeAll(int fd, QByteArrayView bytes);

} // namespace textio
