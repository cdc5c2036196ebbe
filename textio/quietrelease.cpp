#include "textio/quietrelease.h"

#include <QtGlobal>

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace textio
{

namespace
{

constexpr std::size_t kSliceBytes = std::size_t(2) << 20;

// Gives back the whole pages inside [data, data + bytes): the buffer's own
// bytes only, never the allocator's bookkeeping before or after them.
void dropPages(const void *data, std::size_t bytes)
{
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto from = (std::uintptr_t(data) + page - 1) / page * page;
    const auto to = (std::uintptr_t(data) + bytes) / page * page;
    for (std::uintptr_t at = from; at < to; at += kSliceBytes) {
        const std::size_t slice = std::min<std::uintptr_t>(kSliceBytes, to - at);
        ::madvise(reinterpret_cast<void *>(at), slice, MADV_DONTNEED);
    }
}

template <typename Buffer> void release(Buffer &buffer, std::size_t unitBytes)
{
    if (buffer.isDetached() && std::size_t(buffer.capacity()) * unitBytes >= 4 * kSliceBytes)
        dropPages(buffer.constData(), std::size_t(buffer.capacity()) * unitBytes);
    buffer = Buffer();
}

} // namespace

void releaseQuietly(QByteArray &bytes)
{
    release(bytes, 1);
}

void releaseQuietly(QString &text)
{
    release(text, sizeof(QChar));
}

} // namespace textio
