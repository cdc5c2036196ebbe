#pragma once

#include <QChar>
#include <QtGlobal>

namespace text
{

// The bytes that a search's first character may begin with in the text's
// UTF-8: the first byte of every character that matches it (with the letter
// case ignored, every character that folds like it: for "s" also "S" and
// U+017F, for "k" also U+212A). A search scans the bytes for these alone and
// looks closer only where one occurs.
class FirstBytes
{
public:
    // first must not be a surrogate.
    FirstBytes(QChar first, Qt::CaseSensitivity cs);

    // The first position in [from, size) whose byte is one of them, or size.
    qsizetype next(const char *bytes, qsizetype size, qsizetype from) const;
    // The same, a byte at a time: the twin the vector path is tested against.
    qsizetype nextBytewise(const char *bytes, qsizetype size, qsizetype from) const;

    int count() const { return m_count; }

private:
    static constexpr int kVectorMost = 4; // more bytes than this are looked up byte by byte

    bool m_member[256] = {};
    unsigned char m_bytes[kVectorMost] = {};
    int m_count = 0;
};

} // namespace text
