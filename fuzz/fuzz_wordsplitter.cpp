// Any line: the words to check lie inside it, in order and apart, each holds
// a letter and no digit, and none reaches into a web address.
#include "links/linkrule.h"
#include "spelling/wordsplitter.h"
#include "textio/textcodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString line =
        textio::decodeText(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QList<links::LinkSpan> links = links::findLinks(line);
    qsizetype previousEnd = 0;
    for (const spelling::WordSpan &word : spelling::wordsToCheck(line)) {
        if (word.start < previousEnd || word.end <= word.start || word.end > line.size())
            std::abort();
        previousEnd = word.end;
        bool letter = false;
        for (const QChar c : line.sliced(word.start, word.length())) {
            if (c.isDigit())
                std::abort();
            letter = letter || c.isLetter() || c.isSurrogate();
        }
        if (!letter)
            std::abort();
        for (const links::LinkSpan &link : links)
            if (word.start < link.end && word.end > link.start)
                std::abort();
    }
    return 0;
}
