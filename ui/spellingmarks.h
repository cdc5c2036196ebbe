#pragma once

#include "spelling/wordsplitter.h"
#include "text/textblocks.h"

#include <QList>
#include <QRect>
#include <QTextCharFormat>
#include <QTextLayout>

#include <optional>

namespace spelling
{
class SpellChecker;
}

namespace ui
{

// The format of a misspelt word: the platform's spell-check underline (a
// red wavy line where the style does not say otherwise), the text as it is.
QTextCharFormat misspeltFormat();

// The marks of the misspelt words in a laid-out block of the journal, as
// formats to draw over it: only the rows inside `area` (the block's own
// coordinates) are looked at, so a block of many rows costs no more than the
// rows on screen. A word cut by the edge of a block inside a long line is
// not judged from its half.
QList<QTextLayout::FormatRange> misspeltRanges(spelling::SpellChecker &checker,
                                               const QTextLayout &layout,
                                               const text::TextBlock &block, const QRectF &area);

// The misspelt word of a block of the journal at a position (inside it or
// just after it), for its menu: none where misspeltRanges marks none, as for
// a word cut by the block's edge.
std::optional<spelling::WordSpan> misspeltWordAt(spelling::SpellChecker &checker, QStringView text,
                                                 const text::TextBlock &block, qsizetype pos);

// The text attributes at a position of a piece of text, for a screen reader:
// "invalid:spelling;" inside a misspelt word, nothing elsewhere; *start and
// *end get the run of text with the same attributes.
QString spellingAttributes(spelling::SpellChecker &checker, QStringView text, qsizetype pos,
                           qsizetype *start, qsizetype *end);

} // namespace ui
