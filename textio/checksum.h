#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace textio
{

// A fast 64-bit checksum of bytes, fed piece by piece: it tells whether a file
// still holds the bytes it held when it was read. Not for security: it is
// chosen for speed (several GB/s), as it runs over every journal loaded.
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

} // namespace textio
