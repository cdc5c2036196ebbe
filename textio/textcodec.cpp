#include "textio/textcodec.h"

#include <array>
#include <cstring>

namespace textio
{

namespace
{

// Qt's converters offer no Windows-1252 without ICU, and the code page differs
// from Latin-1 only in 0x80..0x9F, so a 32-entry table does the job. The five
// bytes the code page leaves undefined map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QChar cp1252(unsigned char byte)
{
    return (byte >= 0x80 && byte < 0xA0) ? QChar(kCp1252High[byte - 0x80]) : QChar(byte);
}

// How many leading bytes of a piece end on a whole UTF-8 sequence, so a
// sequence split between two pieces is decoded with the next one.
qsizetype wholeSequences(QByteArrayView bytes)
{
    for (qsizetype i = bytes.size() - 1; i >= 0 && i >= bytes.size() - 4; --i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return i + length > bytes.size() ? i : bytes.size();
    }
    return bytes.size();
}

// The length of the valid UTF-8 sequence at p (at most `left` bytes there) and
// its code point, or 0 when the lead byte starts no valid sequence. Overlong
// forms, surrogates and code points past U+10FFFF are not valid.
int sequenceAt(const unsigned char *p, qsizetype left, char32_t &codePoint)
{
    const unsigned char lead = p[0];
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || left < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = p[i];
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    return length;
}

// Qt's decoder would turn each byte that is not UTF-8 into U+FFFD, so mixed
// files are decoded here: each valid sequence as UTF-8, each other byte as
// its Windows-1252 character. Writes at most one character per byte.
QChar *decodeMixed(QByteArrayView bytes, QChar *out)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *const end = p + bytes.size();
    while (p < end) {
        if (*p < 0x80) {
            *out++ = QChar(*p++);
            continue;
        }
        char32_t codePoint = 0;
        const int length = sequenceAt(p, end - p, codePoint);
        if (length == 0) {
            *out++ = cp1252(*p++);
            continue;
        }
        p += length;
        if (QChar::requiresSurrogates(codePoint)) {
            *out++ = QChar(QChar::highSurrogate(codePoint));
            *out++ = QChar(QChar::lowSurrogate(codePoint));
        } else {
            *out++ = QChar(char16_t(codePoint));
        }
    }
    return out;
}

} // namespace

void TextDecoder::detect(QByteArrayView &bytes)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        m_encoding = Encoding::Utf16;
        // The decoder reads the byte-order mark, takes the byte order from it
        // and drops it.
        m_utf16.emplace(bytes[0] == '\xFF' ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        return;
    }
    m_encoding = Encoding::Utf8;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
}

QStringView TextDecoder::decode(QByteArrayView bytes, bool last)
{
    if (m_encoding == Encoding::Unknown) {
        // The first piece may be too short to show a byte-order mark.
        if (!last && m_carry.size() + bytes.size() < 3) {
            m_carry += bytes.toByteArray();
            m_text.clear();
            return m_text;
        }
        QByteArray start;
        if (!m_carry.isEmpty()) {
            start = std::exchange(m_carry, QByteArray()) + bytes.toByteArray();
            bytes = start;
        }
        detect(bytes);
        return decode(bytes, last);
    }
    if (m_encoding == Encoding::Utf16) {
        m_text.resize(bytes.size() / 2 + 2);
        QChar *end = m_utf16->appendToBuffer(m_text.data(), bytes);
        if (last && m_utf16->hasError() && bytes.size() % 2 != 0)
            *end++ = QChar::ReplacementCharacter; // a file cut off inside a character
        m_text.truncate(end - m_text.constData());
        return m_text;
    }

    QByteArray joined;
    if (!m_carry.isEmpty()) {
        joined = m_carry + bytes.toByteArray();
        bytes = joined;
    }
    const qsizetype whole = last ? bytes.size() : wholeSequences(bytes);
    m_carry = bytes.sliced(whole).toByteArray();
    bytes = bytes.first(whole);
    decodeUtf8(bytes);
    return m_text;
}

void TextDecoder::decodeUtf8(QByteArrayView bytes)
{
    m_text.resize(bytes.size());
    // Qt's decoder is the fast path; a piece with a byte that is not UTF-8 is
    // decoded once more, sequence by sequence.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QChar *end = utf8.appendToBuffer(m_text.data(), bytes);
    if (utf8.hasError())
        end = decodeMixed(bytes, m_text.data());
    m_text.truncate(end - m_text.constData());
}

QString decodeText(QByteArrayView bytes)
{
    TextDecoder decoder;
    return decoder.decode(bytes, true).toString();
}

QString decodeMidText(QByteArrayView bytes)
{
    TextDecoder decoder(false);
    return decoder.decode(bytes, true).toString();
}

QByteArray TextEncoder::encode(QStringView piece)
{
    QByteArray out;
    if (piece.isEmpty())
        return out;
    if (!std::exchange(m_started, true) && piece.front() == QChar(0xFEFF))
        out = QByteArrayLiteral("\xEF\xBB\xBF");
    if (!m_held.isNull()) {
        const QChar held = std::exchange(m_held, QChar());
        if (piece.front().isLowSurrogate()) {
            const QChar pair[2] = {held, piece.front()};
            out += m_utf8.encode(QStringView(pair, 2));
            piece = piece.sliced(1);
        } else {
            out += m_utf8.encode(QStringView(&held, 1));
        }
    }
    if (!piece.isEmpty() && piece.back().isHighSurrogate()) {
        m_held = piece.back();
        piece.chop(1);
    }
    out += m_utf8.encode(piece);
    return out;
}

QByteArray TextEncoder::finish()
{
    if (m_held.isNull())
        return {};
    const QChar held = std::exchange(m_held, QChar());
    return m_utf8.encode(QStringView(&held, 1));
}

QByteArray encodeText(QStringView text)
{
    TextEncoder encoder;
    return encoder.encode(text) + encoder.finish();
}

QChar *LineBreakNormalizer::normalize(QStringView piece, QChar *out)
{
    for (const QChar c : piece) {
        if (c == u'\r') {
            *out++ = u'\r';
            *out++ = u'\n';
            m_afterCr = true;
        } else if (c == u'\n') {
            if (!m_afterCr) {
                *out++ = u'\r';
                *out++ = u'\n';
            }
            m_afterCr = false;
        } else {
            *out++ = c;
            m_afterCr = false;
        }
    }
    return out;
}

QByteArray normalizeLineBreaksUtf8(QByteArrayView text)
{
    // CR and LF are single bytes that no other UTF-8 sequence contains, so
    // the rule above applies to the bytes as it does to the characters.
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    char *to = out.data();
    const char *from = text.data();
    const char *const end = from + text.size();
    bool afterCr = false;
    while (from < end) {
        // Runs without a line break are copied whole.
        const char *run = from;
        while (run < end && *run != '\r' && *run != '\n')
            ++run;
        if (run > from) {
            std::memcpy(to, from, size_t(run - from));
            to += run - from;
            afterCr = false;
        }
        if (run == end)
            break;
        if (*run == '\r' || !afterCr) {
            *to++ = '\r';
            *to++ = '\n';
        }
        afterCr = *run == '\r';
        from = run + 1;
    }
    out.truncate(to - out.constData());
    return out;
}

QString normalizeLineBreaks(QStringView text)
{
    if (!needsNormalizing(text))
        return text.toString();
    QString out(text.size() * 2, Qt::Uninitialized);
    LineBreakNormalizer normalizer;
    out.truncate(normalizer.normalize(text, out.data()) - out.constData());
    return out;
}

bool needsNormalizing(QStringView text)
{
    const qsizetype lf = text.count(u'\n');
    if (text.count(u'\r') != lf)
        return true;
    for (qsizetype i = text.indexOf(u'\n'); i >= 0; i = text.indexOf(u'\n', i + 1))
        if (i == 0 || text[i - 1] != u'\r')
            return true;
    return false;
}

} // namespace textio
