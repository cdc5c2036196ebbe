#pragma once

#include "textio/leasedmapping.h"

#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace text
{

// The memory a journal's bytes live in.
//
// Large journals are held in anonymous memory mappings marked for huge pages:
// touching 1 GB of fresh memory page by page costs more than reading the
// file into it, and huge pages cut the number of faults 512-fold. A mapping
// also grows in place (mremap), so a growing journal never needs its old and
// its new storage at once. Room that is reserved but never written costs no
// memory.
//
// A journal loaded as it is may instead be the file's own bytes, mapped under
// a lease (textio::LeasedMapping): no copy, no fresh memory, read only. Such
// bytes may be lost when the lease is (keptAfterLoss).
class TextStorage
{
public:
    TextStorage() = default;
    TextStorage(TextStorage &&other) noexcept;
    TextStorage &operator=(TextStorage &&other) noexcept;
    ~TextStorage();

    char *data() { return m_data; }
    const char *data() const { return m_data; }
    qsizetype capacity() const { return qsizetype(m_bytes); }

    // Fresh storage for at least `capacity` bytes; the old content goes.
    void reset(qsizetype capacity);
    // The whole file open as fd, which has `size` bytes, mapped read only;
    // false (and the storage unchanged) when it cannot be.
    bool mapFile(int fd, qsizetype size);
    // At least `capacity` bytes, keeping the content. Throws
    // std::bad_alloc and keeps the old storage when there is no memory.
    void grow(qsizetype capacity);

    // For a file's bytes (mapFile), what textio::LeasedMapping says of
    // bytes another program changed past the lease; nothing for others.
    std::optional<qsizetype> keptAfterLoss();
    void setOnLoss(std::function<void()> onLoss);

    // The most bytes any one storage may take; past it, memory counts as run
    // out. Lets tests run out of memory at a size they choose. 0: no limit.
    static void setMemoryLimit(std::size_t bytes);

private:
    void release() noexcept;

    char *m_data = nullptr;
    std::size_t m_bytes = 0;
    bool m_mapped = false;
    std::unique_ptr<textio::LeasedMapping> m_file;
};

} // namespace text
