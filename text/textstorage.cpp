/*
 * Holds one block of bytes in one of three ways: from malloc below 2 MiB, in an anonymous mapping
 * of whole 2 MiB units from there on, or as a file mapping owned by m_file. The pair m_file and
 * m_mapped records which, and release() and grow() choose by it. New memory is obtained before the
 * old is given up, so a failed allocation throws with the old content intact.
 */
#include "text/textstorage.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace text
{

namespace
{

constexpr std::size_t kHugePage = std::size_t(2) << 20;
std::size_t g_memoryLimit = 0;

void checkLimit(std::size_t bytes)
{
    if (g_memoryLimit != 0 && bytes > g_memoryLimit)
        throw std::bad_alloc();
}

std::size_t bytesFor(qsizetype capacity)
{
    // Never zero: malloc(0) may return null, which reset() would take for memory having run out.
    return std::max<std::size_t>(std::size_t(capacity), 1);
}

std::size_t roundToHugePage(std::size_t bytes)
{
    // Rounds up to whole huge pages: 3 MiB becomes 4 MiB, while exactly 2 MiB stays 2 MiB.
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

void *mapFresh(std::size_t bytes)
{
    void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    ::madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

} // namespace

TextStorage::TextStorage(TextStorage &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_bytes(std::exchange(other.m_bytes, 0)),
      m_mapped(std::exchange(other.m_mapped, false)), m_file(std::move(other.m_file))
{
}

TextStorage &TextStorage::operator=(TextStorage &&other) noexcept
{
    // Without this test a self-move would release the very bytes it is about to keep.
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
        m_mapped = std::exchange(other.m_mapped, false);
        m_file = std::move(other.m_file);
    }
    return *this;
}

TextStorage::~TextStorage()
{
    release();
}

void TextStorage::release() noexcept
{
    // Tested first because m_data then points into the mapping m_file owns, so neither munmap nor
    // free may be given it.
    if (m_file)
        m_file.reset();
    else if (m_mapped)
        ::munmap(m_data, m_bytes);
    else
        std::free(m_data);
    m_data = nullptr;
    m_bytes = 0;
    m_mapped = false;
}

void TextStorage::setMemoryLimit(std::size_t bytes)
{
    g_memoryLimit = bytes;
}

void TextStorage::reset(qsizetype capacity)
{
    TextStorage fresh;
    const std::size_t bytes = bytesFor(capacity);
    checkLimit(bytes);
    if (bytes >= kHugePage) {
        fresh.m_bytes = roundToHugePage(bytes);
        fresh.m_data = static_cast<char *>(mapFresh(fresh.m_bytes));
        fresh.m_mapped = true;
    } else {
        fresh.m_data = static_cast<char *>(std::malloc(bytes));
        if (!fresh.m_data)
            throw std::bad_alloc();
        fresh.m_bytes = bytes;
    }
    *this = std::move(fresh);
}

bool TextStorage::mapFile(int fd, qsizetype size)
{
    std::unique_ptr<textio::LeasedMapping> file = textio::LeasedMapping::map(fd, size);
    if (!file)
        return false;
    // Only after the file is mapped, so a failure above leaves the old bytes in place. It also
    // clears m_mapped, which must stay false beside m_file.
    release();
    // Never written through: the loaded bytes only ever become pieces.
    m_data = const_cast<char *>(file->data());
    m_bytes = std::size_t(size);
    m_file = std::move(file);
    return true;
}

std::optional<qsizetype> TextStorage::keptAfterLoss()
{
    return m_file ? m_file->keptAfterLoss() : std::nullopt;
}

void TextStorage::setOnLoss(std::function<void()> onLoss)
{
    if (m_file)
        m_file->setOnLoss(std::move(onLoss));
}

void TextStorage::grow(qsizetype capacity)
{
    const std::size_t bytes = bytesFor(capacity);
    if (bytes <= m_bytes)
        return;
    checkLimit(bytes);
    if (m_mapped) {
        const std::size_t rounded = roundToHugePage(bytes);
        // The mapping may move, so pointers taken from data() earlier are invalid afterwards. On
        // failure the old mapping remains and the members still describe it.
        void *p = ::mremap(m_data, m_bytes, rounded, MREMAP_MAYMOVE);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        ::madvise(p, rounded, MADV_HUGEPAGE);
        m_data = static_cast<char *>(p);
        m_bytes = rounded;
        return;
    }
    // Small storage is copied once into its first mapping; below that size
    // holding both copies for a moment costs nothing worth saving.
    TextStorage bigger;
    // File bytes also take this path, ending up in writable memory of their own.
    bigger.reset(capacity);
    if (m_data)
        std::memcpy(bigger.m_data, m_data, m_bytes);
    *this = std::move(bigger);
}

} // namespace text
