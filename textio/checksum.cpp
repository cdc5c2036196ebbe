/*
 * Computes two 64-bit checksums over bytes that arrive in pieces. Checksum mixes them into its
 * state as 8-byte words and holds back up to 7 bytes until a later add() completes the word;
 * FileChecksum passes everything to an XXH3 state it owns. Calling value() changes neither, so
 * more bytes may follow.
 */
#include "textio/checksum.h"

#include <QtEndian>

#include <cstring>
#include <new>

#include <xxhash.h>

namespace textio
{

namespace
{

quint64 mix(quint64 state, quint64 word)
{
    state ^= word * 0xC2B2AE3D27D4EB4Full;
    state = (state << 31) | (state >> 33);
    return state * 0x9E3779B97F4A7C15ull + 0x165667B19E3779F9ull;
}

} // namespace

void Checksum::add(QByteArrayView bytes)
{
    m_length += bytes.size();
    const char *p = bytes.data();
    qsizetype left = bytes.size();
    // Bytes are taken 8 at a time, whatever the pieces they come in.
    while (left > 0 && m_tailBytes > 0 && m_tailBytes < 8) {
        // The first byte goes lowest, matching the little-endian read below, so 3 bytes and then 5
        // give the same word as 8 at once.
        m_tail |= quint64(static_cast<unsigned char>(*p++)) << (8 * m_tailBytes++);
        --left;
    }
    if (m_tailBytes == 8) {
        m_state = mix(m_state, m_tail);
        m_tail = 0;
        m_tailBytes = 0;
    }
    for (; left >= 8; p += 8, left -= 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        m_state = mix(m_state, qFromLittleEndian(word));
    }
    while (left-- > 0)
        m_tail |= quint64(static_cast<unsigned char>(*p++)) << (8 * m_tailBytes++);
}

quint64 Checksum::value() const
{
    const quint64 state = m_tailBytes > 0 ? mix(m_state, m_tail) : m_state;
    // The length separates inputs that differ only in trailing zero bytes: "a" with and without
    // one leave the same tail.
    return state ^ quint64(m_length);
}

FileChecksum::FileChecksum() : m_state(XXH3_createState())
{
    if (!m_state)
        throw std::bad_alloc();
    XXH3_64bits_reset(m_state.get());
}

FileChecksum::~FileChecksum() = default;

void FileChecksum::FreeState::operator()(XXH3_state_s *state) const
{
    XXH3_freeState(state);
}

void FileChecksum::add(QByteArrayView bytes)
{
    XXH3_64bits_update(m_state.get(), bytes.data(), size_t(bytes.size()));
}

quint64 FileChecksum::value() const
{
    return XXH3_64bits_digest(m_state.get());
}

} // namespace textio
