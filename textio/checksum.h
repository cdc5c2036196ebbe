#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <memory>

struct XXH3_state_s;

namespace textio
{

// A 64-bit checksum of bytes, fed piece by piece, that guards the records of
// the log of unsaved changes. Not for security.
class Checksum
{
public:
    void add(QByteArrayView bytes);
    quint64 value() const;

private:
    quint64 m_state = 0x9E3779B97F4A7C15ull;
    qint64 m_length = 0;
    quint64 m_tail = 0; // bytes of an unfinished 8-byte word
    int m_tailBytes = 0;
};

// The checksum that tells whether a file still holds the bytes it held when
// it was read: XXH3 (64 bits) from libxxhash, as it runs over every journal
// loaded and is among the fastest there are (about 60 ms a GB here). Not for
// security.
class FileChecksum
{
public:
    FileChecksum();
    ~FileChecksum();
    void add(QByteArrayView bytes);
    quint64 value() const;

private:
    struct FreeState {
        void operator()(XXH3_state_s *state) const;
    };
    std::unique_ptr<XXH3_state_s, FreeState> m_state;
};

} // namespace textio
