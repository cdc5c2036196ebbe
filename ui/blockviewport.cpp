/*
 * Works out rows, caret places and scroll bar values from one anchor, the top block and the pixels
 * of it scrolled away, by walking block by block from there, so the journal's total height is
 * never needed. Scrolling ends in setTop, with clampTop after it where the move could pass the
 * end. Caret methods find a row first, by position with rowOf or by pixel with rowAtY, and
 * caretInRow turns an x into a position. Heights leave out the margin, which is added only where
 * view coordinates are used.
 */
#include "ui/blockviewport.h"

#include <QtMath>

namespace ui
{

namespace
{

// Whether the top (block, offset) a lies below the top b.
bool isBelow(const text::TextBlock &a, int aOffset, const text::TextBlock &b, int bOffset)
{
    // Offsets compare only within one block, so they count only when the starts are equal: start
    // 500 with offset 0 is below start 100 with offset 90.
    return a.start > b.start || (a.start == b.start && aOffset > bOffset);
}

} // namespace

// The document is held by reference and must outlive the viewport. The height stays 1 until
// setHeight is called.
BlockViewport::BlockViewport(const text::JournalDocument &doc, LayoutFor layoutFor)
    : m_doc(doc), m_layoutFor(std::move(layoutFor))
{
}

int BlockViewport::blockHeight(const QTextLayout &layout)
{
    // Rounded up to whole pixels, 33.2 to 34. Drawing and hit testing both add up these heights,
    // so they must use the same rounding or a click would miss its row.
    return qCeil(layout.boundingRect().height());
}

int BlockViewport::blockHeight(const text::TextBlock &block) const
{
    return blockHeight(*m_layoutFor(block));
}

// ---- scrolling --------------------------------------------------------------------------------

void BlockViewport::setTop(const text::TextBlock &block, int offset)
{
    // Only a negative offset is corrected here; keeping the top from passing the end is left to
    // clampTop.
    m_top = block;
    m_topOffset = qMax(0, offset);
}

std::pair<text::TextBlock, int> BlockViewport::topEndingAt(const text::TextBlock &block,
                                                           int pixels) const
{
    // With a text height of 100 and 30 pixels of the block to show, 70 are left for the blocks
    // before it. If those are 40 and 50 high, the nearer leaves 30 and the farther becomes the top
    // with offset 20. A block needing 130 pixels is its own top, with offset 30.
    int room = textHeight() - pixels;
    if (room <= 0)
        return {block, -room};
    text::TextBlock top = block;
    for (auto b = m_doc.blocks().previous(block); b; b = m_doc.blocks().previous(*b)) {
        top = *b;
        const int h = blockHeight(top);
        if (h >= room)
            return {top, h - room};
        room -= h;
    }
    // The text above is too short to fill the view, so it starts at the journal's first block.
    return {top, 0};
}

std::pair<text::TextBlock, int> BlockViewport::bottomAlignedTop() const
{
    const text::TextBlock last = m_doc.blocks().last();
    return topEndingAt(last, blockHeight(last));
}

void BlockViewport::clampTop()
{
    const auto [maxBlock, maxOffset] = bottomAlignedTop();
    if (isBelow(m_top, m_topOffset, maxBlock, maxOffset))
        setTop(maxBlock, maxOffset);
}

void BlockViewport::scrollBy(int dy)
{
    text::TextBlock block = m_top;
    int offset = m_topOffset + dy;
    // With blocks 20 high and an offset of 5, a dy of -30 gives -25, then -5 and 15 after two
    // steps back. At the journal's start the offset stays negative and is set to 0 below.
    while (offset < 0) {
        const auto previous = m_doc.blocks().previous(block);
        if (!previous)
            break;
        block = *previous;
        offset += blockHeight(block);
    }
    offset = qMax(0, offset);
    // An offset equal to the height already means the next block. The last block keeps any excess,
    // which clampTop then takes away.
    for (auto next = m_doc.blocks().next(block); next && offset >= blockHeight(block);
         next = m_doc.blocks().next(block)) {
        offset -= blockHeight(block);
        block = *next;
    }
    setTop(block, offset);
    clampTop();
}

void BlockViewport::ensureVisible(const Caret &caret)
{
    const Row row = rowOf(caret);
    const QTextLine line = row.line();
    const int caretTop = int(line.y());
    const int caretBottom = qCeil(line.y() + line.height());
    const int view = textHeight();
    const text::TextBlock &target = row.block;

    if (target.start < m_top.start || (target.start == m_top.start && caretTop < m_topOffset)) {
        setTop(target, caretTop);
        return;
    }
    // Where the row's bottom is now, measured from the top of the view; the
    // walk stops as soon as it is known to be below.
    int y = -m_topOffset;
    // y counts from the top of the text area, without the margin, to match textHeight. If the walk
    // stops early, y is not the target's top but is already past the view.
    for (std::optional<text::TextBlock> b = m_top; b && b->start < target.start && y <= view;
         b = m_doc.blocks().next(*b))
        y += blockHeight(*b);
    if (y <= view && y + caretBottom <= view)
        return;
    const auto [top, offset] = topEndingAt(target, caretBottom);
    setTop(top, offset);
}

int BlockViewport::scrollValueFor(const text::TextBlock &block, int offset) const
{
    const int height = qMax(1, blockHeight(block));
    int part = 0;
    // A line in one block is shared out by pixels: offset 30 of 120 is step 8 of 32.
    if (block.start == block.lineStart && block.lastInLine) {
        part = offset * kStepsPerLine / height;
    } else {
        const qsizetype length =
            qMax<qsizetype>(1, m_doc.blocks().lineEnd(block.line) - block.lineStart);
        // The offset is turned into characters in proportion. In a line of 3000, a block from 1000
        // to 2000 scrolled halfway is at 1500, which is step 16.
        const qsizetype into =
            block.start - block.lineStart + (block.end - block.start) * offset / height;
        part = int(into * kStepsPerLine / length);
    }
    // Stays at 31 or less so that a block scrolled by its full height does not spill into the next
    // line's steps. From line index 67,108,864 on, the value is held at INT_MAX.
    part = qBound(0, part, kStepsPerLine - 1);
    return int(qMin<qsizetype>(block.line * kStepsPerLine + part, INT_MAX));
}

int BlockViewport::scrollMaximum() const
{
    const auto [block, offset] = bottomAlignedTop();
    return scrollValueFor(block, offset);
}

void BlockViewport::scrollToValue(int value)
{
    if (value >= scrollMaximum()) { // the very end shows the last line whole
        const auto [block, offset] = bottomAlignedTop();
        setTop(block, offset);
        return;
    }
    const qsizetype line = qMin<qsizetype>(value / kStepsPerLine, m_doc.text().lineCount() - 1);
    const int part = value % kStepsPerLine;
    const text::TextBlock first = m_doc.blocks().blockOfLine(line, 0);
    if (first.lastInLine) {
        setTop(first, part * blockHeight(first) / kStepsPerLine);
    } else {
        // A line of many blocks: the part is a share of its characters.
        const qsizetype length = m_doc.blocks().lineEnd(line) - first.lineStart;
        setTop(m_doc.blocks().blockAt(first.lineStart + length * part / kStepsPerLine), 0);
    }
}

// ---- rows ---------------------------------------------------------------------------------------

BlockViewport::Row BlockViewport::lastRowOf(const text::TextBlock &block) const
{
    Layout layout = m_layoutFor(block);
    const int index = qMax(0, layout->lineCount() - 1);
    return {block, std::move(layout), index};
}

BlockViewport::Row BlockViewport::rowOf(const Caret &caret) const
{
    const qsizetype pos = m_doc.snap(caret.pos);
    text::TextBlock block = m_doc.blocks().blockAt(pos);
    // At the cut between two blocks of a line, the caret may stay on the
    // first block's last row.
    if (caret.atRowEnd && pos == block.start && block.start > block.lineStart)
        return lastRowOf(*m_doc.blocks().previous(block));
    Layout layout = m_layoutFor(block);
    const int offset = int(pos - block.start);
    int index = qMax(0, layout->lineForTextPosition(offset).lineNumber());
    // A position where a row wraps is both the end of one row and the start of the next, and the
    // layout reports the later one. If the second row starts at offset 10, a caret at 10 with
    // atRowEnd goes back to the first.
    if (caret.atRowEnd && index > 0 && layout->lineAt(index).textStart() == offset)
        --index;
    return {block, std::move(layout), index};
}

std::optional<BlockViewport::Row> BlockViewport::nextRow(const Row &row) const
{
    if (row.index + 1 < row.layout->lineCount())
        return Row{row.block, row.layout, row.index + 1};
    if (const auto next = m_doc.blocks().next(row.block))
        return Row{*next, m_layoutFor(*next), 0};
    return std::nullopt;
}

std::optional<BlockViewport::Row> BlockViewport::previousRow(const Row &row) const
{
    if (row.index > 0)
        return Row{row.block, row.layout, row.index - 1};
    if (const auto previous = m_doc.blocks().previous(row.block))
        return lastRowOf(*previous);
    return std::nullopt;
}

// The place at x in a row. Past the end of a row that wraps on, the caret
// stays at that row's end rather than at the start of the next.
Caret BlockViewport::caretInRow(const Row &row, int x) const
{
    const QTextLine line = row.line();
    const qsizetype pos = m_doc.snap(row.block.start + line.xToCursor(x));
    // In a row from 100 to 140 that wraps on, an x past the text gives 140, which is also where
    // the next row starts; the flag keeps the caret on this one.
    if (row.wrapsOn() && pos >= row.end())
        return {m_doc.snap(row.end()), true};
    return {pos, false};
}

BlockViewport::Row BlockViewport::rowAtY(int y, int *blockTop) const
{
    text::TextBlock block = m_top;
    int top = kMargin - m_topOffset;
    // If the walk back runs out of blocks, y is still above top and the row search below stops at
    // index 0.
    if (y < top) { // above the top block: walk back
        for (auto b = m_doc.blocks().previous(block); b; b = m_doc.blocks().previous(*b)) {
            block = *b;
            top -= blockHeight(block);
            if (y >= top)
                break;
        }
    } else { // walk forward to the block under y, or the journal's last
        for (auto next = m_doc.blocks().next(block); next; next = m_doc.blocks().next(block)) {
            const int h = blockHeight(block);
            if (y < top + h)
                break;
            top += h;
            block = *next;
        }
    }
    Layout layout = m_layoutFor(block);
    const int lines = layout->lineCount();
    int index = 0;
    // The last row is never measured, so a y below all the text falls on it.
    while (index + 1 < lines &&
           y >= top + layout->lineAt(index).y() + layout->lineAt(index).height())
        ++index;
    if (blockTop)
        *blockTop = top;
    return {block, std::move(layout), index};
}

Caret BlockViewport::caretAt(QPoint p) const
{
    // The pixel row that stands for the point: inside the text's area, or the
    // first pixel above or below it.
    int y = p.y();
    // With a height of 200, the text area runs from 4 to 195. A y of -30 becomes 3 and a y of 500
    // becomes 196, while a point in a margin moves to 4 or 195 and so stays on a row in view.
    if (y < 0)
        y = kMargin - 1;
    else if (y >= m_height)
        y = m_height - kMargin;
    else
        y = qBound(kMargin, y, qMax(kMargin, m_height - kMargin - 1));
    return caretInRow(rowAtY(y), p.x() - kMargin);
}

QRect BlockViewport::caretRect(const Caret &caret) const
{
    const Row row = rowOf(caret);
    QRect rect;
    // The walk goes on while blocks start before the caret's and stops at or after it, so the
    // rectangle stays null if that block is not on screen.
    forEachVisibleBlock([&](const text::TextBlock &block, QTextLayout *, int y) {
        if (block.start != row.block.start)
            return block.start < row.block.start;
        const QTextLine line = row.line();
        const int offset = int(m_doc.snap(caret.pos) - block.start);
        rect = QRect(kMargin + int(line.cursorToX(offset)), y + int(line.y()), 1,
                     qCeil(line.height()));
        return false;
    });
    return rect;
}

QList<BlockViewport::Link> BlockViewport::visibleLinks() const
{
    QList<Link> links;
    forEachVisibleBlock([&](const text::TextBlock &, BlockLayout *layout, int) {
        for (const Link &link : layout->links)
            if (links.isEmpty() || links.last() != link)
                links.append(link);
        return true;
    });
    return links;
}

std::optional<BlockViewport::Link> BlockViewport::linkAt(QPoint p) const
{
    if (p.y() < 0 || p.y() >= m_height)
        return std::nullopt;
    int top = 0;
    const Row row = rowAtY(p.y(), &top);
    const QTextLine line = row.line();
    const qreal x = p.x() - kMargin;
    const qreal y = p.y() - top;
    // rowAtY gives the nearest row even when y lies beyond the text, so the point is checked
    // against the row's own extent.
    if (x < 0 || x >= line.naturalTextWidth() || y < line.y() || y >= line.y() + line.height())
        return std::nullopt; // the room beside or below the text
    // Takes the character under x, not the nearest gap between two, so the right half of a link's
    // last character still counts.
    const qsizetype pos = row.block.start + line.xToCursor(x, QTextLine::CursorOnCharacter);
    for (const Link &link : row.layout->links)
        if (pos >= link.first && pos < link.second)
            return link;
    return std::nullopt;
}

int BlockViewport::caretX(const Caret &caret) const
{
    const Row row = rowOf(caret);
    return int(row.line().cursorToX(int(m_doc.snap(caret.pos) - row.block.start)));
}

Caret BlockViewport::verticalMove(const Caret &caret, int rows, int x) const
{
    Row row = rowOf(caret);
    for (int step = 0; step < qAbs(rows); ++step) {
        const std::optional<Row> next = rows > 0 ? nextRow(row) : previousRow(row);
        // All or nothing: five rows up with only three above leaves the caret where it was, not on
        // the first row.
        if (!next)
            return caret;
        row = *next;
    }
    return caretInRow(row, x);
}

Caret BlockViewport::visualMove(const Caret &caret, bool right) const
{
    const Row row = rowOf(caret);
    const int offset = int(m_doc.snap(caret.pos) - row.block.start);
    const int moved =
        right ? row.layout->rightCursorPosition(offset) : row.layout->leftCursorPosition(offset);
    if (moved != offset)
        return {m_doc.snap(row.block.start + moved), false};
    // At the block's visual edge: on in the text, the way the paragraph runs.
    const bool forward = right != (row.layout->textOption().textDirection() == Qt::RightToLeft);
    return {forward ? m_doc.nextPosition(caret.pos) : m_doc.previousPosition(caret.pos), false};
}

Caret BlockViewport::rowEdge(const Caret &caret, bool end) const
{
    const Row row = rowOf(caret);
    if (!end)
        return {row.start(), false};
    qsizetype edge = row.end();
    if (!row.wrapsOn())
        return {m_doc.snap(edge), false};
    // For a row holding "hello " the edge is 6 and the caret goes to 5, before the blank. That
    // position lies inside the row, so it needs no flag, unlike the edge itself, which the next
    // row shares.
    if (edge > row.start() && m_doc.text().at(edge - 1).isSpace())
        return {m_doc.previousPosition(edge), false};
    return {m_doc.snap(edge), true};
}

} // namespace ui
