/*
 * Turns a search's first character into the set of UTF-8 lead bytes a match can start with, then
 * finds where such a byte occurs. The constructor fills a 256-entry membership table, plus a short
 * list of the distinct bytes while they fit. Their count then picks the scan: memchr for one, SSE2
 * compares for a few where available, the table otherwise. A hit is only a candidate, as different
 * characters can share a lead byte.
 */
#include "text/firstbytes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace text
{

FirstBytes::FirstBytes(QChar first, Qt::CaseSensitivity cs)
{
    // Every BMP character that compares equal to the first one, as the
    // search compares characters.
    const char16_t folded = first.toCaseFolded().unicode();
    const auto add = [this](char16_t u) {
        // Thus U+017F gives 0xC0 | 5 = 0xC5, and U+212A gives 0xE0 | 2 = 0xE2.
        const unsigned char lead = u < 0x80    ? static_cast<unsigned char>(u)
                                   : u < 0x800 ? static_cast<unsigned char>(0xC0 | (u >> 6))
                                               : static_cast<unsigned char>(0xE0 | (u >> 12));
        if (!m_member[lead]) {
            m_member[lead] = true;
            // The count runs on past the array's end, which tells next() that the list is
            // incomplete and only the table will do.
            if (m_count < kVectorMost)
                m_bytes[m_count] = lead;
            ++m_count;
        }
    };
    if (cs == Qt::CaseSensitive) {
        add(first.unicode());
        return;
    }
    // Every BMP character by how it folds, worked out once.
    using Folding = std::pair<char16_t, char16_t>; // folded, character
    static const std::vector<Folding> byFolding = [] {
        std::vector<Folding> table;
        table.reserve(0x10000);
        for (char32_t u = 0; u < 0x10000; ++u)
            if (!QChar::isSurrogate(u))
                table.emplace_back(QChar(char16_t(u)).toCaseFolded().unicode(), char16_t(u));
        std::sort(table.begin(), table.end());
        return table;
    }();
    const auto [from, to] =
        std::equal_range(byFolding.begin(), byFolding.end(), Folding{folded, 0},
                         [](const Folding &a, const Folding &b) { return a.first < b.first; });
    for (auto it = from; it != to; ++it)
        add(it->second);
}

qsizetype FirstBytes::nextBytewise(const char *bytes, qsizetype size, qsizetype from) const
{
    for (qsizetype i = from; i < size; ++i)
        if (m_member[static_cast<unsigned char>(bytes[i])])
            return i;
    return size;
}

qsizetype FirstBytes::next(const char *bytes, qsizetype size, qsizetype from) const
{
    // Needs from <= size: a negative difference would become a huge size_t.
    if (m_count == 1) {
        const void *hit = std::memchr(bytes + from, m_bytes[0], size_t(size - from));
        return hit ? static_cast<const char *>(hit) - bytes : size;
    }
#ifdef __SSE2__
    if (m_count <= kVectorMost) {
        __m128i wanted[kVectorMost];
        // Unused slots repeat the first byte; left at zero they would match NUL bytes in the text.
        for (int k = 0; k < kVectorMost; ++k)
            wanted[k] = _mm_set1_epi8(char(m_bytes[k < m_count ? k : 0]));
        qsizetype i = from;
        for (; i + 16 <= size; i += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
            __m128i hits =
                _mm_or_si128(_mm_cmpeq_epi8(chunk, wanted[0]), _mm_cmpeq_epi8(chunk, wanted[1]));
            hits = _mm_or_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(chunk, wanted[2]),
                                                   _mm_cmpeq_epi8(chunk, wanted[3])));
            // Bit n stands for byte n of the chunk, so the lowest set bit is the earliest hit:
            // mask 0x50 gives i + 4.
            if (const int mask = _mm_movemask_epi8(hits); mask != 0)
                return i + std::countr_zero(unsigned(mask));
        }
        // Fewer than 16 bytes remain, too few for a full load.
        return nextBytewise(bytes, size, i);
    }
#endif
    return nextBytewise(bytes, size, from);
}

} // namespace text
