#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

// How the program's files are turned into text and back. Journals and settings
// files come from many editors, so reading is forgiving: a UTF-16 file (with a
// byte-order mark) is read as UTF-16, everything else as UTF-8 where the bytes
// form UTF-8 and as Windows-1252 byte by byte where they do not, so one stray
// byte never turns a whole file into garbage and no byte is ever lost. Files
// are always written as UTF-8 without a byte-order mark.
namespace textio
{

// Reads a file's bytes in pieces of any size, without holding the whole file.
class TextDecoder
{
public:
    // A decoder for a whole file looks at its start for a byte-order mark;
    // one for text from the middle of a file (a line of it) does not.
    explicit TextDecoder(bool atFileStart = true)
        : m_encoding(atFileStart ? Encoding::Unknown : Encoding::Utf8)
    {
    }

    // Decodes the next piece of the file. An unfinished sequence at the end of
    // the piece waits for the next one, unless this is the last piece. The
    // text stays valid until the next call.
    QStringView decode(QByteArrayView bytes, bool last);

private:
    enum class Encoding { Unknown, Utf8, Utf16 };

    void detect(QByteArrayView &bytes);
    void decodeUtf8(QByteArrayView bytes);

    Encoding m_encoding;
    QByteArray m_carry; // the start of a UTF-8 sequence cut off by the last piece
    QString m_text;
    std::optional<QStringDecoder> m_utf16;
};

// Decodes a whole small file.
QString decodeText(QByteArrayView bytes);
// Decodes bytes from the middle of a file, as decodeText decodes them there.
QString decodeMidText(QByteArrayView bytes);

// Writes text as UTF-8 in pieces of any size. A surrogate pair split between
// two pieces is kept whole; a surrogate without its partner becomes U+FFFD, so
// nothing is ever dropped without a trace. A text that begins with U+FEFF gets
// a byte-order mark before it, as reading drops a leading one.
class TextEncoder
{
public:
    QByteArray encode(QStringView piece);
    // What is still held back: a lone high surrogate at the very end.
    QByteArray finish();
    // Whether a high surrogate waits for the next piece: bytes written past
    // the encoder must not come before it.
    bool holding() const { return !m_held.isNull(); }

private:
    QStringEncoder m_utf8{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
    QChar m_held; // a high surrogate whose partner may start the next piece
    bool m_started = false;
};

// Encodes a whole small text.
QByteArray encodeText(QStringView text);

// Turns every CR LF pair, lone CR and lone LF into one CR LF line break, also
// across pieces of one text.
class LineBreakNormalizer
{
public:
    // Writes the normalized piece to out, which has room for twice its length,
    // and returns the end of what was written.
    QChar *normalize(QStringView piece, QChar *out);

private:
    bool m_afterCr = false;
};

QString normalizeLineBreaks(QStringView text);
// The same for text that is UTF-8 already, byte for byte: a file in UTF-8
// with other line breaks becomes the journal's form without passing through
// UTF-16 (which takes two to four times its size in memory).
QByteArray normalizeLineBreaksUtf8(QByteArrayView text);
// Whether normalizing would change the text.
bool needsNormalizing(QStringView text);

} // namespace textio
