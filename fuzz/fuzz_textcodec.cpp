// The decoder never crashes or hangs; decoding in pieces gives what decoding
// at once gives; and the text survives being written and read back.
#include "textio/textcodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString whole = textio::decodeText(bytes);

    // In pieces of a size taken from the input.
    const qsizetype step = size > 0 ? 1 + data[0] % 7 : 1;
    textio::TextDecoder pieces;
    QString joined;
    for (qsizetype at = 0; at < bytes.size(); at += step)
        joined += pieces.decode(bytes.sliced(at, qMin(step, bytes.size() - at)),
                                at + step >= bytes.size());
    if (joined != whole)
        std::abort();

    // Written as UTF-8 and read back: every character the decoder produced,
    // but a surrogate without its partner, which is written as U+FFFD.
    QString expected = whole;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const bool pair = i + 1 < expected.size() && expected[i].isHighSurrogate() &&
                          expected[i + 1].isLowSurrogate();
        if (pair)
            ++i;
        else if (expected[i].isSurrogate())
            expected[i] = QChar::ReplacementCharacter;
    }
    if (textio::decodeText(textio::encodeText(whole)) != expected)
        std::abort();
    return 0;
}
