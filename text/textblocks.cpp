#include "text/textblocks.h"

#include <QTextBoundaryFinder>

namespace text
{

namespace
{

// How far before a block's length a blank is looked for to cut at.
constexpr qsizetype kBlankWindow = 255;
// How much text on either side of a cut is looked at to tell whether it
// splits a character as the user sees it.
constexpr qsizetype kClusterReach = 64;

} // namespace

// Whether a cut at pos keeps every character as the user sees it whole: a
// letter with its marks, an emoji with its modifiers and joiners, a flag, a
// surrogate pair. Text of plain ASCII on both sides is cut anywhere.
bool TextBlocks::keepsClusters(qsizetype pos) const
{
    const QChar before = m_text.at(pos - 1);
    const QChar after = m_text.at(pos);
    if (before.unicode() >= 0x20 && before.unicode() < 0x7F && after.unicode() >= 0x20 &&
        after.unicode() < 0x7F)
        return true;
    const qsizetype from = qMax<qsizetype>(0, pos - kClusterReach);
    const QString window = m_text.mid(from, kClusterReach * 2);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    finder.setPosition(int(pos - from));
    return finder.isAtBoundary();
}

qsizetype TextBlocks::cutNear(qsizetype anchor) const
{
    for (qsizetype i = anchor - 1; i >= anchor - kBlankWindow; --i) {
        const QChar c = m_text.at(i);
        if ((c == u' ' || c == u'\t') && keepsClusters(i + 1))
            return i + 1;
    }
    // No blank: the nearest cut before the length that splits no character;
    // a character longer than the window is cut at the length (but never
    // between the halves of a surrogate pair).
    for (qsizetype cut = anchor; cut > anchor - kBlankWindow; --cut)
        if (keepsClusters(cut))
            return cut;
    if (m_text.at(anchor).isLowSurrogate() && m_text.at(anchor - 1).isHighSurrogate())
        return anchor - 1;
    return anchor;
}

// Block `number` of the line that starts at lineStart, which must exist.
TextBlock TextBlocks::make(qsizetype line, qsizetype lineStart, qsizetype number) const
{
    TextBlock block;
    block.line = line;
    block.lineStart = lineStart;
    block.start = number == 0 ? lineStart : cutNear(lineStart + number * kBlockLength);
    const qsizetype anchor = lineStart + (number + 1) * kBlockLength;
    // The line's end, if it comes before the next block would start.
    const qsizetype cr = m_text.findChar(u'\r', block.start, qMin(anchor + 1, m_text.length()));
    if (cr >= 0) {
        block.end = cr;
    } else if (anchor >= m_text.length()) {
        block.end = m_text.length();
    } else {
        block.end = cutNear(anchor);
        block.lastInLine = false;
    }
    return block;
}

TextBlock TextBlocks::lastOfLine(qsizetype line, qsizetype lineStart, qsizetype lineEnd) const
{
    qsizetype number = (lineEnd - lineStart) / kBlockLength;
    // A block length that ends exactly at the line's end opens no block.
    if (number > 0 && lineStart + number * kBlockLength == lineEnd)
        --number;
    return make(line, lineStart, number);
}

TextBlock TextBlocks::blockAt(qsizetype pos) const
{
    pos = qBound<qsizetype>(0, pos, m_text.length());
    // Finding a position's line counts the line breaks before it, which deep
    // inside a very long line means scanning that line. The long line last
    // asked about is known, so keys there cost only the blocks they touch.
    qsizetype line = 0;
    qsizetype lineStart = 0;
    if (m_known.line >= 0 && pos >= m_known.start && pos <= m_known.end) {
        line = m_known.line;
        lineStart = m_known.start;
    } else {
        line = m_text.lineOf(pos);
        lineStart = m_text.lineStart(line);
        if (pos - lineStart >= kBlockLength)
            lineEnd(line); // now known
    }
    qsizetype number = (pos - lineStart) / kBlockLength;
    const bool atLineEnd = pos == m_text.length() || m_text.at(pos) == u'\r';
    if (number > 0 && atLineEnd && lineStart + number * kBlockLength == pos)
        --number;
    TextBlock block = make(line, lineStart, number);
    // The next block may start a little before its length, at a blank.
    if (!block.lastInLine && pos >= block.end)
        block = make(line, lineStart, number + 1);
    return block;
}

TextBlock TextBlocks::blockOfLine(qsizetype line, qsizetype number) const
{
    line = qBound<qsizetype>(0, line, m_text.lineCount() - 1);
    const qsizetype lineStart = startOfLine(line);
    if (number <= 0)
        return make(line, lineStart, 0);
    // Only a line that reaches past the block's start has that block.
    const qsizetype end = lineEnd(line);
    if (lineStart + number * kBlockLength < end)
        return make(line, lineStart, number);
    return lastOfLine(line, lineStart, end);
}

qsizetype TextBlocks::numberOf(const TextBlock &block) const
{
    // A block starts at most kBlankWindow + 1 before its number's length.
    return (block.start - block.lineStart + kBlankWindow + 1) / kBlockLength;
}

std::optional<TextBlock> TextBlocks::next(const TextBlock &block) const
{
    if (!block.lastInLine)
        return make(block.line, block.lineStart, numberOf(block) + 1);
    if (block.end >= m_text.length())
        return std::nullopt;
    return make(block.line + 1, block.end + 2, 0);
}

std::optional<TextBlock> TextBlocks::previous(const TextBlock &block) const
{
    if (block.start > block.lineStart)
        return make(block.line, block.lineStart, numberOf(block) - 1);
    if (block.line == 0)
        return std::nullopt;
    return lastOfLine(block.line - 1, startOfLine(block.line - 1), block.start - 2);
}

qsizetype TextBlocks::startOfLine(qsizetype line) const
{
    // The line after a very long one is found by scanning that line.
    return line == m_known.line ? m_known.start : m_text.lineStart(line);
}

qsizetype TextBlocks::lineEnd(qsizetype line) const
{
    if (m_known.line != line) {
        m_known.line = line;
        m_known.start = m_text.lineStart(line);
        m_known.end = m_text.lineEnd(line);
    }
    return m_known.end;
}

void TextBlocks::textChanged(qsizetype pos, qsizetype removed, qsizetype inserted, bool lineBreaks)
{
    if (m_known.line < 0 || pos > m_known.end)
        return; // after the known line: it stays as it is
    if (!lineBreaks && pos >= m_known.start)
        m_known.end += inserted - removed; // inside it: only its length changes
    else
        m_known.line = -1;
}

TextBlock TextBlocks::last() const
{
    const qsizetype line = m_text.lineCount() - 1;
    return lastOfLine(line, m_text.lineStart(line), m_text.length());
}

} // namespace text
