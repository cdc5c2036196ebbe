#pragma once

#include <QtGlobal>

#include <cstddef>

namespace notes
{

// The memory a journal's text lives in.
//
// Large journals are held in anonymous memory mappings marked for huge pages:
// touching 200 MB of fresh memory page by page costs more than decoding the
// text into it, and huge pages cut the number of faults 512-fold. A mapping
// also grows in place (mremap), so a growing journal never needs its old and
// its new storage at once. Room that is reserved but never written costs no
// memory.
class TextStorage
{
public:
    TextStorage() = default;
    TextStorage(TextStorage &&other) noexcept;
    TextStorage &operator=(TextStorage &&other) noexcept;
    ~TextStorage();

    char16_t *data() { return m_data; }
    const char16_t *data() const { return m_data; }
    char16_t operator[](qsizetype i) const { return m_data[i]; }
    qsizetype capacity() const { return qsizetype(m_bytes / sizeof(char16_t)); }

    // Fresh storage for at least `capacity` code units; the old content goes.
    void reset(qsizetype capacity);
    // At least `capacity` code units, keeping the content. Throws
    // std::bad_alloc and keeps the old storage when there is no memory.
    void grow(qsizetype capacity);

    // The most bytes any one storage may take; past it, memory counts as run
    // out. Lets tests run out of memory at a size they choose. 0: no limit.
    static void setMemoryLimit(std::size_t bytes);

private:
    void release() noexcept;

    char16_t *m_data = nullptr;
    std::size_t m_bytes = 0;
    bool m_mapped = false;
};

} // namespace notes
