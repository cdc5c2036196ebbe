/*
 * Searches a range of a larger text: findText clamps the range, then walks the occurrences in it
 * and, under FindWholeWord, lets standsAsWord pass or skip each one.
 */
#include "notes/textsearch.h"

namespace notes
{

namespace
{

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

bool standsAsWord(QStringView text, qsizetype pos, qsizetype len)
{
    const bool startsWord = pos == 0 || !isWordChar(text[pos - 1]);
    const bool endsWord = pos + len >= text.size() || !isWordChar(text[pos + len]);
    return startsWord && endsWord;
}

} // namespace

qsizetype findText(QStringView text, QStringView what, qsizetype start, qsizetype length,
                   int options)
{
    if (what.isEmpty() || length <= 0)
        return -1;
    start = qMax<qsizetype>(start, 0);
    if (start >= text.size())
        return -1;
    // Compared by subtraction, since start + length could overflow for a huge length.
    const qsizetype end = length >= text.size() - start ? text.size() : start + length;
    const QStringView range = text.first(end);
    const Qt::CaseSensitivity cs =
        (options & FindMatchCase) ? Qt::CaseSensitive : Qt::CaseInsensitive;

    for (qsizetype pos = range.indexOf(what, start, cs); pos >= 0;
         pos = range.indexOf(what, pos + 1, cs)) {
        // The neighbours come from the whole text, not the range: "apple" in "apples" with length
        // 5 is still no whole word.
        if (!(options & FindWholeWord) || standsAsWord(text, pos, what.size()))
            return pos;
    }
    return -1;
}

} // namespace notes
