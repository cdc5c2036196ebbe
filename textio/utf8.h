#pragma once

#include <QChar>
#include <QStringView>

#include <vector>

// Routines over UTF-8 bytes, for a journal kept as its own bytes.
//
// The journal's text is held as UTF-8, and positions in it are counted in
// UTF-16 code units, as everything above the text counts them. A surrogate
// without its partner (the user may type or paste one, or leave one behind by
// removing half of a pair) cannot be UTF-8, so the text in memory is UTF-8
// extended by one rule: a lone surrogate is stored as the three bytes its code
// point would take (ED A0..BF xx). Files never hold those: loading checks
// for strict UTF-8, and saving writes a lone surrogate as U+FFFD.
//
// Our own routines: Qt's converters neither count while they check nor keep
// a lone surrogate, and the UTF-8 libraries Debian 12 packages (utf8proc)
// take a code point per call, slower than reading the file.
namespace textio
{

inline bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The number of UTF-16 code units that whole sequences of bytes stand for.
qsizetype utf16Length(const char *bytes, qsizetype size);

// The number of bytes equal to c.
qsizetype countByte(const char *bytes, qsizetype size, char c);

// Where the byte c occurs for the (n + 1)-th time, or -1.
qsizetype findNthByte(const char *bytes, qsizetype size, char c, qsizetype n);

// Where `units` code units of the bytes end. When that falls between the two
// halves of a surrogate pair, returns where the pair's sequence starts and
// sets *insidePair.
qsizetype byteOffsetOf(const char *bytes, qsizetype size, qsizetype units, bool *insidePair);

// Decodes whole sequences of the extended UTF-8 into exactly `units` code
// units (those the bytes stand for) and returns the end. Whatever the bytes,
// it never reads past size nor writes past units: bytes another program
// changed under a mapping (textio::LeasedMapping::keptAfterLoss) are no
// longer what they were counted as. Units the bytes do not fill are U+FFFD.
QChar *decodeUtf8(const char *bytes, qsizetype size, QChar *out, qsizetype units);

// Encodes UTF-16 as the extended UTF-8: a pair as four bytes, a lone
// surrogate as three. out needs room for 3 bytes a code unit.
char *encodeUtf8(QStringView text, char *out);

// Whether the bytes hold a surrogate of their own (ED A0..BF), which no file
// may hold.
bool hasLoneSurrogate(const char *bytes, qsizetype size);

// One pass over a file's bytes, piece by piece, that tells whether they can
// be the journal's text as they are: strict UTF-8 whose line breaks are all
// CR LF. On the way it counts, for every block of kBlockBytes, the code units
// and the line breaks whose first byte lies in the block, so the text needs
// no second pass to be indexed.
class Utf8Scanner
{
public:
    static constexpr qsizetype kBlockBytes = 64 * 1024;

    struct Block {
        qint32 units = 0;
        qint32 lines = 0;
    };

    void scan(const char *bytes, qsizetype size);
    // After the last piece: whether every byte was as described. The counts
    // are complete only when it was.
    bool finish();
    const std::vector<Block> &blocks() const { return m_blocks; }

    // The same pass without the paths that take sixteen or eight bytes at
    // once, to test them against.
    void scanBytewise(const char *bytes, qsizetype size);

private:
    void scanSpan(const char *p, qsizetype size, bool wordwise);
    const char *scanAscii16(const char *p, const char *end);
    const char *scanAvx2(const char *p, const char *end);
    void scanByte(unsigned char byte);

    std::vector<Block> m_blocks;
    Block m_current;
    qsizetype m_position = 0;
    bool m_clean = true;
    bool m_afterCr = false;
    int m_need = 0;             // continuation bytes still to come
    unsigned char m_low = 0x80; // the range of the next continuation byte
    unsigned char m_high = 0xBF;
};

} // namespace textio
