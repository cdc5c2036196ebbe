// The search on the journal's bytes finds what Qt's search finds on the same
// text as UTF-16: random texts and needles of letters that fold in unusual
// ways, line breaks and surrogates, in a buffer edited into several pieces.
#include "text/textbuffer.h"
#include "text/wordrule.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char16_t alphabet[] = {
        u'a',   u'A',   u's',   u'S',   0x017F, u'k',   u'K',   0x212A, u'i',   0x0130,
        0x0131, 0x00E9, 0x00C9, 0x00DF, 0x1E9E, 0x03A3, 0x03C3, 0x03C2, u' ',   u'_',
        0x20AC, 0xD83D, 0xDE00, 0xDC00, 0x0410, 0x0430, u'1',   0x212B, 0x00E5, 0x00C5,
    };
    constexpr size_t kLetters = std::size(alphabet);
    if (size < 4)
        return 0;
    // The first bytes: the needle's length, the options, where the text is cut.
    const size_t needleLength = 1 + data[0] % 4;
    const bool matchCase = data[1] & 1;
    const bool wholeWord = data[1] & 2;
    size_t cutAt = data[2];
    data += 3;
    // Every start in the text is searched from: short texts keep a run fast.
    size = std::min<size_t>(size - 3, 400);
    if (size < needleLength)
        return 0;
    QString needle;
    for (size_t i = 0; i < needleLength; ++i)
        needle += QChar(alphabet[data[i] % kLetters]);
    QString text;
    for (size_t i = needleLength; i < size; ++i) {
        if (data[i] == 0xFF)
            text += QStringLiteral("\r\n");
        else
            text += QChar(alphabet[data[i] % kLetters]);
    }

    // The text in two pieces or more: loaded, then the rest added (never
    // between a CR and its LF).
    if (cutAt > 0 && cutAt < size_t(text.size()) && text[qsizetype(cutAt)] == u'\n')
        --cutAt;
    text::TextBuffer buffer(text.left(cutAt));
    buffer.insert(buffer.length(), text.mid(cutAt));
    const auto cs = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // Qt's search, as the text was searched when it was held as UTF-16: in
    // the text from the search's start on.
    for (qsizetype from = 0; from <= text.size(); ++from) {
        const QStringView rest = QStringView(text).sliced(from);
        qsizetype expected = -1;
        for (qsizetype i = rest.indexOf(needle, 0, cs); i >= 0;
             i = rest.indexOf(needle, i + 1, cs)) {
            const qsizetype at = from + i;
            if (!wholeWord || ((at == 0 || !text::isWordChar(text[at - 1])) &&
                               (at + needle.size() >= text.size() ||
                                !text::isWordChar(text[at + needle.size()])))) {
                expected = at;
                break;
            }
        }
        if (buffer.find(needle, from, text.size(), cs, wholeWord) != expected)
            std::abort();
    }
    return 0;
}
