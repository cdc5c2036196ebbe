// Any line: every link found lies inside the line, links do not overlap,
// every link opens, and what opens is only ever a web or mail address.
#include "links/linkrule.h"
#include "textio/textcodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString line =
        textio::decodeText(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    qsizetype previousEnd = 0;
    for (const links::LinkSpan &span : links::findLinks(line)) {
        if (span.start < previousEnd || span.end <= span.start || span.end > line.size())
            std::abort();
        previousEnd = span.end;
        // What is drawn as a link opens, and only as a web or mail address.
        const auto url = links::openableUrl(line.sliced(span.start, span.end - span.start));
        if (!url)
            std::abort();
        const QString scheme = url->scheme();
        if (scheme != u"http" && scheme != u"https" && scheme != u"ftp" && scheme != u"mailto")
            std::abort();
    }
    if (const auto url = links::openableUrl(line)) {
        const QString scheme = url->scheme();
        if (scheme != u"http" && scheme != u"https" && scheme != u"ftp" && scheme != u"mailto")
            std::abort();
    }
    return 0;
}
