#include "textio/utf8.h"

#include <algorithm>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define JOTTERBLOOM_AVX2 1
#endif

namespace textio
{

namespace
{

constexpr quint64 kOnes = 0x0101010101010101ull;
constexpr quint64 kHighBits = 0x8080808080808080ull;

quint64 load(const char *p)
{
    quint64 word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The high bit of every byte of word that equals c, and no other bit.
quint64 bytesEqual(quint64 word, unsigned char c)
{
    const quint64 x = word ^ (kOnes * c);
    const quint64 t = (x & ~kHighBits) + ~kHighBits;
    return ~(t | x | ~kHighBits);
}

// The number of bytes whose high bit is set in a word with no other bit set:
// a multiply adds the bytes up. (std::popcount is a library call on the
// x86-64 baseline, which has no popcnt instruction.)
int countHighBits(quint64 highBits)
{
    return int(((highBits >> 7) * kOnes) >> 56);
}

// Code units a lead byte's sequence stands for (0 for a continuation byte).
int unitsOfLead(unsigned char byte)
{
    return byte < 0x80 ? 1 : byte < 0xC0 ? 0 : byte < 0xF0 ? 1 : 2;
}

int sequenceLength(unsigned char lead)
{
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The length of the valid sequence of two to four bytes at p, checked at
// once (p has four bytes), or 0: the same ranges as scanByte's.
int wholeSequence(const unsigned char *p)
{
    const unsigned char lead = p[0];
    const auto continues = [](unsigned char byte) { return (byte & 0xC0) == 0x80; };
    if (lead >= 0xC2 && lead <= 0xDF)
        return continues(p[1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return p[1] >= low && p[1] <= high && continues(p[2]) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= low && p[1] <= high && continues(p[2]) && continues(p[3]) ? 4 : 0;
    }
    return 0;
}

#ifdef JOTTERBLOOM_AVX2

// Checking 32 bytes at once for UTF-8, with three lookups of sixteen-entry
// tables: each table maps a nibble (the high or low half of the byte before,
// or the high half of this byte) to the set of faults it allows, and a fault
// is where all three agree. It follows "Validating UTF-8 in less than one
// instruction per byte" (Keiser and Lemire, 2021). Hand-written because no
// package of the distribution offers a validator that also counts code units
// and line breaks in the same pass; Utf8Scanner::scanBytewise is its twin.
constexpr quint8 kTooShort = 1 << 0;  // a lead byte then no continuation byte
constexpr quint8 kTooLong = 1 << 1;   // ASCII then a continuation byte
constexpr quint8 kOverlong3 = 1 << 2; // E0 80..9F
constexpr quint8 kTooLarge = 1 << 3;  // past U+10FFFF
constexpr quint8 kSurrogate = 1 << 4; // ED A0..BF
constexpr quint8 kOverlong2 = 1 << 5; // C0, C1
constexpr quint8 kTooLarge1000 = 1 << 6;
constexpr quint8 kOverlong4 = 1 << 6; // F0 80..8F
constexpr quint8 kTwoConts = 1 << 7;  // a continuation byte after another
constexpr quint8 kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("avx2"))) __m256i table(const quint8 (&t)[16])
{
    const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t));
    return _mm256_broadcastsi128_si256(half);
}

// The 32 bytes that end `shift` bytes before `in` ends, taking the first
// from `before`.
template <int shift> __attribute__((target("avx2"))) __m256i previous(__m256i in, __m256i before)
{
    return _mm256_alignr_epi8(in, _mm256_permute2x128_si256(before, in, 0x21), 16 - shift);
}

struct Avx2Tables {
    __m256i firstHigh, firstLow, secondHigh;
};

__attribute__((target("avx2"))) Avx2Tables avx2Tables()
{
    static constexpr quint8 firstHigh[16] = {kTooLong,
                                             kTooLong,
                                             kTooLong,
                                             kTooLong,
                                             kTooLong,
                                             kTooLong,
                                             kTooLong,
                                             kTooLong,
                                             kTwoConts,
                                             kTwoConts,
                                             kTwoConts,
                                             kTwoConts,
                                             kTooShort | kOverlong2,
                                             kTooShort,
                                             kTooShort | kOverlong3 | kSurrogate,
                                             kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
    static constexpr quint8 firstLow[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                            kCarry | kOverlong2,
                                            kCarry,
                                            kCarry,
                                            kCarry | kTooLarge,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000};
    static constexpr quint8 secondHigh[16] = {
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort};
    return {table(firstHigh), table(firstLow), table(secondHigh)};
}

// Non-zero bytes where the 32 bytes of `in`, after those of `before`, break
// the rules of UTF-8 (a sequence cut by the end of `in` is not yet a fault).
__attribute__((target("avx2"))) __m256i utf8Faults(__m256i in, __m256i before,
                                                   const Avx2Tables &tables)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i prev1 = previous<1>(in, before);
    const __m256i highOf1 = _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble);
    const __m256i lowOf1 = _mm256_and_si256(prev1, nibble);
    const __m256i highOfIn = _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble);
    const __m256i special =
        _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(tables.firstHigh, highOf1),
                                          _mm256_shuffle_epi8(tables.firstLow, lowOf1)),
                         _mm256_shuffle_epi8(tables.secondHigh, highOfIn));
    // Two continuation bytes in a row are right exactly where the byte two
    // back leads three bytes or the byte three back leads four.
    const __m256i prev2 = previous<2>(in, before);
    const __m256i prev3 = previous<3>(in, before);
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xF0 - 0x80)));
    const __m256i mustContinue =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
    return _mm256_xor_si256(mustContinue, special);
}

// Non-zero when the last bytes of `in` begin a sequence they do not end.
__attribute__((target("avx2"))) __m256i cutAtTheEnd(__m256i in)
{
    const __m256i lastWhole = _mm256_setr_epi8(
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, -1, -1, -1, char(0xF0 - 1), char(0xE0 - 1), char(0xC0 - 1));
    return _mm256_subs_epu8(in, lastWhole);
}

__attribute__((target("popcnt"))) int popcount32(unsigned mask)
{
    return __builtin_popcount(mask);
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return has;
}

#endif // JOTTERBLOOM_AVX2
} // namespace

qsizetype utf16Length(const char *bytes, qsizetype size)
{
    // Every byte but a continuation byte starts a code unit; a four-byte
    // sequence stands for two.
    qsizetype units = 0;
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        const quint64 w = load(bytes + i);
        if ((w & kHighBits) == 0) {
            units += 8;
            continue;
        }
        // Continuation bytes: high bit set, next bit clear. Four-byte leads:
        // the four top bits set.
        const quint64 continuation = w & ~(w << 1) & kHighBits;
        const quint64 fourLead = w & (w << 1) & (w << 2) & (w << 3) & kHighBits;
        units += 8 - countHighBits(continuation) + countHighBits(fourLead);
    }
    for (; i < size; ++i)
        units += unitsOfLead(static_cast<unsigned char>(bytes[i]));
    return units;
}

qsizetype countByte(const char *bytes, qsizetype size, char c)
{
    qsizetype count = 0;
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8)
        count += countHighBits(bytesEqual(load(bytes + i), static_cast<unsigned char>(c)));
    for (; i < size; ++i)
        count += bytes[i] == c;
    return count;
}

qsizetype findNthByte(const char *bytes, qsizetype size, char c, qsizetype n)
{
    qsizetype i = 0;
    // Whole words whose matches all come before the one looked for are skipped.
    for (; i + 8 <= size; i += 8) {
        const int count = countHighBits(bytesEqual(load(bytes + i), static_cast<unsigned char>(c)));
        if (count > n)
            break;
        n -= count;
    }
    for (; i < size; ++i)
        if (bytes[i] == c && n-- == 0)
            return i;
    return -1;
}

qsizetype byteOffsetOf(const char *bytes, qsizetype size, qsizetype units, bool *insidePair)
{
    *insidePair = false;
    qsizetype i = 0;
    // Whole words of ASCII at once while far enough from the goal.
    while (units >= 8 && i + 8 <= size && (load(bytes + i) & kHighBits) == 0) {
        i += 8;
        units -= 8;
    }
    while (units > 0 && i < size) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const int n = unitsOfLead(lead);
        if (n > units) {
            *insidePair = true;
            return i;
        }
        units -= n;
        i += sequenceLength(lead);
        if (units >= 8) {
            while (units >= 8 && i + 8 <= size && (load(bytes + i) & kHighBits) == 0) {
                i += 8;
                units -= 8;
            }
        }
    }
    return qMin(i, size);
}

QChar *decodeUtf8(const char *bytes, qsizetype size, QChar *out, qsizetype units)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    const auto *const end = p + size;
    QChar *const outEnd = out + units;
    const auto sequence = [&] {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            *out++ = QChar(char16_t(lead));
            ++p;
        } else if (lead < 0xE0) {
            *out++ = QChar(char16_t(((lead & 0x1F) << 6) | (p[1] & 0x3F)));
            p += 2;
        } else if (lead < 0xF0) {
            *out++ = QChar(char16_t(((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)));
            p += 3;
        } else {
            const char32_t cp = ((lead & 0x07) << 18) | ((p[1] & 0x3F) << 12) |
                                ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            *out++ = QChar(QChar::highSurrogate(cp));
            *out++ = QChar(QChar::lowSurrogate(cp));
            p += 4;
        }
    };
    // While any one sequence fits both ways (four bytes in, two units out),
    // nothing needs checking.
    while (end - p >= 4 && outEnd - out >= 2) {
        if (end - p >= 8 && outEnd - out >= 8 &&
            (load(reinterpret_cast<const char *>(p)) & kHighBits) == 0) {
            for (int k = 0; k < 8; ++k)
                *out++ = QChar(char16_t(p[k]));
            p += 8;
            continue;
        }
        sequence();
    }
    // The last few, each checked. The lengths are those sequence() takes (a
    // stray continuation byte leads two bytes there); a sequence cut short
    // is never the text's own.
    while (p < end && out < outEnd) {
        const unsigned char lead = *p;
        const qsizetype length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (end - p < length || (length == 4 && outEnd - out < 2))
            break;
        sequence();
    }
    std::fill(out, outEnd, QChar(QChar::ReplacementCharacter));
    return outEnd;
}

char *encodeUtf8(QStringView text, char *out)
{
    const QChar *p = text.begin();
    const QChar *const end = text.end();
    while (p < end) {
        const char16_t u = p->unicode();
        if (u < 0x80) {
            *out++ = char(u);
            ++p;
            continue;
        }
        char32_t cp = u;
        ++p;
        if (QChar::isHighSurrogate(u) && p < end && p->isLowSurrogate())
            cp = QChar::surrogateToUcs4(u, (p++)->unicode());
        if (cp < 0x800) {
            *out++ = char(0xC0 | (cp >> 6));
        } else if (cp < 0x10000) {
            *out++ = char(0xE0 | (cp >> 12));
            *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        } else {
            *out++ = char(0xF0 | (cp >> 18));
            *out++ = char(0x80 | ((cp >> 12) & 0x3F));
            *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        }
        *out++ = char(0x80 | (cp & 0x3F));
    }
    return out;
}

bool hasLoneSurrogate(const char *bytes, qsizetype size)
{
    for (const char *p = bytes;
         (p = static_cast<const char *>(std::memchr(p, 0xED, size_t(bytes + size - p)))); ++p)
        if (p + 1 < bytes + size && static_cast<unsigned char>(p[1]) >= 0xA0)
            return true;
    return false;
}

// ---- the loading pass ------------------------------------------------------------------

void Utf8Scanner::scan(const char *bytes, qsizetype size)
{
    while (size > 0 && m_clean) {
        const qsizetype take = qMin(size, kBlockBytes - m_position % kBlockBytes);
        scanSpan(bytes, take, true);
        bytes += take;
        size -= take;
    }
}

void Utf8Scanner::scanBytewise(const char *bytes, qsizetype size)
{
    while (size > 0 && m_clean) {
        const qsizetype take = qMin(size, kBlockBytes - m_position % kBlockBytes);
        scanSpan(bytes, take, false);
        bytes += take;
        size -= take;
    }
}

// A span within one block.
void Utf8Scanner::scanSpan(const char *p, qsizetype size, bool wordwise)
{
    const char *const end = p + size;
    while (p < end) {
#ifdef JOTTERBLOOM_AVX2
        if (wordwise && m_need == 0 && end - p >= 32 && hasAvx2()) {
            p = scanAvx2(p, end);
            continue;
        }
#endif
        if (wordwise && m_need == 0 && (p = scanAscii16(p, end)) == end)
            break;
        if (wordwise && m_need == 0 && end - p >= 8) {
            const quint64 w = load(p);
            if ((w & kHighBits) == 0) {
                // Every LF must follow a CR and every CR come before an LF:
                // the LFs are exactly the CRs moved one byte on.
                const quint64 cr = bytesEqual(w, '\r');
                const quint64 lf = bytesEqual(w, '\n');
                if (lf != ((cr << 8) | (m_afterCr ? 0x80 : 0)))
                    m_clean = false;
                m_afterCr = (cr >> 63) != 0;
                m_current.units += 8;
                m_current.lines += countHighBits(lf);
                p += 8;
                continue;
            }
        }
        if (wordwise && m_need == 0 && end - p >= 4) {
            if (const int length = wholeSequence(reinterpret_cast<const unsigned char *>(p))) {
                if (m_afterCr)
                    m_clean = false;
                m_afterCr = false;
                m_current.units += length == 4 ? 2 : 1;
                p += length;
                continue;
            }
        }
        scanByte(static_cast<unsigned char>(*p++));
    }
    m_position += size;
    if (m_position % kBlockBytes == 0) {
        m_blocks.push_back(m_current);
        m_current = {};
    }
}

#ifdef JOTTERBLOOM_AVX2
// 32 bytes at a time, checked whole, as long as 32 are left; then the state
// of a sequence cut by where it stopped is handed on to scanByte.
__attribute__((target("avx2,popcnt"))) const char *Utf8Scanner::scanAvx2(const char *p,
                                                                         const char *end)
{
    const Avx2Tables tables = avx2Tables();
    const __m256i crs = _mm256_set1_epi8('\r');
    const __m256i lfs = _mm256_set1_epi8('\n');
    const __m256i belowLead = _mm256_set1_epi8(char(0xC0));
    const __m256i fourLead = _mm256_set1_epi8(char(0xF0));
    __m256i before = _mm256_setzero_si256();
    __m256i cut = _mm256_setzero_si256();
    __m256i faults = _mm256_setzero_si256();
    unsigned afterCr = m_afterCr ? 1u : 0u;
    while (end - p >= 32) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const unsigned cr = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(in, crs)));
        const unsigned lf = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(in, lfs)));
        // Every LF follows a CR and every CR comes before an LF.
        if (lf != ((cr << 1) | afterCr))
            m_clean = false;
        afterCr = cr >> 31;
        m_current.lines += popcount32(lf);
        if (_mm256_movemask_epi8(in) == 0) {
            faults = _mm256_or_si256(faults, cut);
            m_current.units += 32;
        } else {
            // A code unit for every byte but a continuation byte, two for a
            // four-byte sequence.
            const unsigned continuation =
                unsigned(_mm256_movemask_epi8(_mm256_cmpgt_epi8(belowLead, in)));
            const unsigned four = unsigned(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(in, fourLead), in)));
            m_current.units += 32 - popcount32(continuation) + popcount32(four);
            faults = _mm256_or_si256(faults, utf8Faults(in, before, tables));
            cut = cutAtTheEnd(in);
        }
        before = in;
        p += 32;
    }
    if (!_mm256_testz_si256(faults, faults))
        m_clean = false;
    m_afterCr = afterCr != 0;
    // A sequence begun in the last three bytes and not ended.
    for (int back = 1; back <= 3; ++back) {
        const auto byte = static_cast<unsigned char>(p[-back]);
        if (byte < 0xC0) {
            if (byte < 0x80)
                break;
            continue;
        }
        const int length = sequenceLength(byte);
        if (byte < 0xC2 || byte > 0xF4)
            m_clean = false;
        else if (length > back) {
            m_need = length - back;
            m_low = back == 1 && byte == 0xE0 ? 0xA0 : back == 1 && byte == 0xF0 ? 0x90 : 0x80;
            m_high = back == 1 && byte == 0xED ? 0x9F : back == 1 && byte == 0xF4 ? 0x8F : 0xBF;
        }
        break;
    }
    return p;
}
#endif

// Sixteen bytes at a time while they are ASCII; returns where it stopped.
// Without SSE2 the words of eight bytes do the same job.
const char *Utf8Scanner::scanAscii16(const char *p, const char *end)
{
#ifdef __SSE2__
    const __m128i crs = _mm_set1_epi8('\r');
    const __m128i lfs = _mm_set1_epi8('\n');
    // Line feeds are counted per byte lane (a match is -1) and added up
    // before a lane can overflow.
    __m128i lanes = _mm_setzero_si128();
    int rounds = 0;
    const auto addLanes = [&] {
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        m_current.lines += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
        lanes = _mm_setzero_si128();
        rounds = 0;
    };
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const unsigned high = unsigned(_mm_movemask_epi8(chunk));
        const __m128i lf = _mm_cmpeq_epi8(chunk, lfs);
        unsigned crMask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, crs)));
        unsigned lfMask = unsigned(_mm_movemask_epi8(lf));
        if (high != 0) {
            // The ASCII bytes before the first other one, then the caller
            // takes that one's sequence.
            const int ascii = std::countr_zero(high);
            const unsigned keep = (1u << ascii) - 1;
            crMask &= keep;
            lfMask &= keep;
            if (lfMask != (((crMask << 1) | (m_afterCr ? 1u : 0u)) & keep))
                m_clean = false;
            if (ascii > 0)
                m_afterCr = ((crMask >> (ascii - 1)) & 1) != 0;
            m_current.units += ascii;
            m_current.lines += std::popcount(lfMask);
            p += ascii;
            break;
        }
        if (lfMask != (((crMask << 1) | (m_afterCr ? 1u : 0u)) & 0xFFFFu))
            m_clean = false;
        m_afterCr = (crMask >> 15) != 0;
        m_current.units += 16;
        lanes = _mm_sub_epi8(lanes, lf);
        if (++rounds == 255)
            addLanes();
        p += 16;
    }
    addLanes();
#else
    Q_UNUSED(end);
#endif
    return p;
}

void Utf8Scanner::scanByte(unsigned char byte)
{
    if (m_need > 0) {
        if (byte < m_low || byte > m_high)
            m_clean = false;
        m_low = 0x80;
        m_high = 0xBF;
        --m_need;
        return;
    }
    if (m_afterCr != (byte == '\n'))
        m_clean = false;
    m_afterCr = byte == '\r';
    if (byte < 0x80) {
        ++m_current.units;
        m_current.lines += byte == '\n';
        return;
    }
    // The same ranges as the decoder's: no overlong forms, no surrogates,
    // nothing past U+10FFFF.
    if (byte >= 0xC2 && byte <= 0xDF) {
        m_need = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        m_need = 2;
        m_low = byte == 0xE0 ? 0xA0 : 0x80;
        m_high = byte == 0xED ? 0x9F : 0xBF;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        m_need = 3;
        m_low = byte == 0xF0 ? 0x90 : 0x80;
        m_high = byte == 0xF4 ? 0x8F : 0xBF;
        ++m_current.units;
    } else {
        m_clean = false;
    }
    ++m_current.units;
}

bool Utf8Scanner::finish()
{
    if (m_need > 0 || m_afterCr)
        m_clean = false;
    if (m_position % kBlockBytes != 0) {
        m_blocks.push_back(m_current);
        m_current = {};
    }
    return m_clean;
}

} // namespace textio
