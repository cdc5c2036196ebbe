#pragma once

#include "text/journaldocument.h"
#include "ui/layoutcache.h"

#include <QPoint>
#include <QRect>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <optional>

namespace ui
{

// A place in the journal as the caret has it: a position, and whether it
// belongs to the end of the row before it where a row wraps softly (inside a
// word, or at the cut between two blocks of a long line), rather than to the
// start of the row after it. Without that, End on such a row, or a move up
// onto it, would put the caret on the next row.
struct Caret {
    qsizetype pos = 0;
    bool atRowEnd = false;
    friend bool operator==(const Caret &, const Caret &) = default;
};

// The journal's view without its widget: which block is at the top and how
// many of its pixels are scrolled away, the rows in view, point <-> position,
// the row above or below a position, scrolling by pixels and by the scroll
// bar's steps. Kept apart from the editor widget so that this arithmetic,
// where a wrong row or a wrong end of a row is easily made, is tested
// without a window.
//
// Only blocks on or next to the screen are ever laid out (through the
// editor's layout function), whatever the journal's length.
class BlockViewport
{
public:
    using Layout = LayoutCache::Layout;
    using Link = std::pair<qsizetype, qsizetype>; // a link's [start, end)
    using LayoutFor = std::function<Layout(const text::TextBlock &)>;

    static constexpr int kMargin = 4; // pixels around the text
    // Scroll bar steps per line: a line taller than the view is scrolled through
    // in this many places by dragging the bar, while the bar still never needs
    // the whole journal wrapped.
    static constexpr int kStepsPerLine = 32;

    BlockViewport(const text::JournalDocument &doc, LayoutFor layoutFor);

    // ---- the view ----
    void setHeight(int height) { m_height = height; }
    int height() const { return m_height; }
    // The height the text has inside the margins.
    int textHeight() const { return qMax(1, m_height - 2 * kMargin); }
    // A page: the text's height less one row, at least one row.
    int pageStep(int rowHeight) const { return qMax(rowHeight, textHeight() - rowHeight); }

    const text::TextBlock &top() const { return m_top; }
    int topOffset() const { return m_topOffset; }
    void setTop(const text::TextBlock &block, int offset);
    // Moves the view by pixels, never before the start nor further than
    // showing the end at the bottom.
    void scrollBy(int dy);
    // Keeps the top within the journal after a change: never further than
    // showing the end at the bottom.
    void clampTop();
    // Scrolls as little as needed to show the caret's row whole.
    void ensureVisible(const Caret &caret);
    // The top that shows the end of the text at the bottom of the view.
    std::pair<text::TextBlock, int> bottomAlignedTop() const;

    // ---- the scroll bar ----
    // kStepsPerLine steps for each line, shared out by height within a line
    // of one block and by characters within a longer one.
    int scrollValue() const { return scrollValueFor(m_top, m_topOffset); }
    int scrollMaximum() const;
    void scrollToValue(int value);

    // ---- rows and positions ----
    // Calls f(block, layout, y) for every block on screen, top to bottom,
    // y being the block's top in view coordinates; f returns false to stop.
    template <typename F> void forEachVisibleBlock(F &&f) const
    {
        int y = kMargin - m_topOffset;
        for (std::optional<text::TextBlock> block = m_top; block && y < m_height;
             block = m_doc.blocks().next(*block)) {
            const Layout layout = m_layoutFor(*block);
            if (!f(*block, layout.get(), y))
                return;
            y += blockHeight(*layout);
        }
    }
    // The caret's place under a point of the view. A point above the view
    // falls on the row just above it, a point below on the row just below it,
    // at the point's x: a drag past the view's edge selects one row further,
    // never to the journal's end.
    Caret caretAt(QPoint p) const;
    // The caret's rectangle in view coordinates (null when off screen).
    QRect caretRect(const Caret &caret) const;
    // The caret `rows` rows below (negative: above), at x pixels into the
    // row; where it is when there are not that many rows (as in Qt's
    // editors, Up on the first row and Down on the last leave it).
    Caret verticalMove(const Caret &caret, int rows, int x) const;
    // The links that show in the view, whole.
    QList<Link> visibleLinks() const;
    // The link under a point: only a point over one of its characters counts.
    std::optional<Link> linkAt(QPoint p) const;
    // One character to the left or right as the row shows it (in a
    // right-to-left paragraph, right goes back in the text); past the row's
    // visual edge, on to the next or previous character in the text.
    Caret visualMove(const Caret &caret, bool right) const;
    // x of the caret within its row.
    int caretX(const Caret &caret) const;
    // The start or end of the caret's row. A row wrapped at a blank ends
    // before that blank; a row wrapped inside a word ends after its last
    // character, with the caret staying on that row.
    Caret rowEdge(const Caret &caret, bool end) const;

    static int blockHeight(const QTextLayout &layout);

private:
    // One row of a laid-out block.
    struct Row {
        text::TextBlock block;
        Layout layout;
        int index = 0;
        QTextLine line() const { return layout->lineAt(index); }
        qsizetype start() const { return block.start + line().textStart(); }
        qsizetype end() const { return start() + line().textLength(); }
        // Whether the row ends where its line goes on (a soft wrap).
        bool wrapsOn() const { return index + 1 < layout->lineCount() || !block.lastInLine; }
    };
    Row rowOf(const Caret &caret) const;
    std::optional<Row> nextRow(const Row &row) const;
    std::optional<Row> previousRow(const Row &row) const;
    Row lastRowOf(const text::TextBlock &block) const;
    Caret caretInRow(const Row &row, int x) const;
    // The row under y (view coordinates), or the first or last row of the
    // journal when y is before or after all of it; blockTop: where its block
    // begins, in view coordinates.
    Row rowAtY(int y, int *blockTop = nullptr) const;
    int blockHeight(const text::TextBlock &block) const;
    int scrollValueFor(const text::TextBlock &block, int offset) const;
    // The top that puts the first `pixels` pixels of block at the view's bottom.
    std::pair<text::TextBlock, int> topEndingAt(const text::TextBlock &block, int pixels) const;

    const text::JournalDocument &m_doc;
    LayoutFor m_layoutFor;
    int m_height = 1;
    text::TextBlock m_top; // the block at the top of the view
    int m_topOffset = 0;   // pixels of it scrolled out of view
};

} // namespace ui
