#include "ui/richedit.h"

#include "ui/linkevent.h"
#include "ui/richeditaccessible.h"
#include "ui/selectionmimedata.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>

namespace ui
{

namespace
{

constexpr int kMargin = 4; // pixels around the text
// Scroll bar steps per line: a line taller than the view is scrolled through
// in this many places by dragging the bar, while the bar still never needs
// the whole journal wrapped.
constexpr int kStepsPerLine = 32;

// Whether key text may go into the journal as typed: anything but control
// characters (a tab excepted). Emoji and other characters beyond the Basic
// Multilingual Plane, joiners and non-joiners, and private-use characters all
// go in.
bool isTypedText(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const char32_t c : text.toUcs4())
        if (QChar::category(c) == QChar::Other_Control && c != U'\t')
            return false;
    return true;
}

} // namespace

TRichEdit::TRichEdit(QWidget *parent) : QAbstractScrollArea(parent), m_font(designJournalFont())
{
    installRichEditAccessibility();
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setAcceptDrops(true);
    verticalScrollBar()->setSingleStep(kStepsPerLine);
    // The bar's arrows and page steps move by pixels, so they pass through
    // every row of a tall line too.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &TRichEdit::scrollBarAction);
    connect(&m_doc, &notes::JournalDocument::changed, this, &TRichEdit::documentChanged);
    connect(&m_doc, &notes::JournalDocument::reset, this, &TRichEdit::documentReset);
    setJournalFont(m_font);
    invalidateLayouts();
    updateScrollRange();
}

TRichEdit::~TRichEdit() = default;

// ---- layout of the visible blocks --------------------------------------------------------

int TRichEdit::wrapWidth() const
{
    return qMax(1, viewport()->width() - 2 * kMargin);
}

bool TRichEdit::blockHolds(const notes::TextBlock &block, qsizetype pos)
{
    return pos >= block.start && (pos < block.end || (pos == block.end && block.lastInLine));
}

std::shared_ptr<QTextLayout> TRichEdit::layoutFor(const notes::TextBlock &block) const
{
    const qsizetype preeditAt = blockHolds(block, m_cursor) ? m_cursor - block.start : -1;
    return m_layouts.layoutFor(block, m_doc.text(), m_preedit, preeditAt);
}

int TRichEdit::blockHeight(const notes::TextBlock &block) const
{
    return qCeil(layoutFor(block)->boundingRect().height());
}

// Lays every block out afresh, as the font, the width or the link rule changed.
void TRichEdit::invalidateLayouts()
{
    m_layouts.setStyle({font(), wrapWidth(), m_linkDetection, palette().color(QPalette::Link)});
    viewport()->update();
}

// Calls f(block, layout, y) for every block on screen, top to bottom; f
// returns false to stop early.
template <typename F> void TRichEdit::forEachVisibleBlock(F &&f) const
{
    const int bottom = viewport()->height();
    int y = kMargin - m_topOffset;
    for (std::optional<notes::TextBlock> block = m_top; block && y < bottom;
         block = m_doc.blocks().next(*block)) {
        const std::shared_ptr<QTextLayout> layout = layoutFor(*block);
        if (!f(*block, layout.get(), y))
            return;
        y += qCeil(layout->boundingRect().height());
    }
}

// ---- painting ------------------------------------------------------------------------------

QColor TRichEdit::textColor() const
{
    return palette().color(QPalette::Text);
}

void TRichEdit::paintEvent(QPaintEvent *e)
{
    QPainter painter(viewport());
    QRect caretArea;
    painter.setPen(textColor());
    const qsizetype selFrom = selStart();
    const qsizetype selTo = selFrom + selLength();
    QTextCharFormat selectionFormat;
    selectionFormat.setBackground(palette().brush(QPalette::Highlight));
    selectionFormat.setForeground(palette().brush(QPalette::HighlightedText));

    forEachVisibleBlock([&](const notes::TextBlock &block, QTextLayout *layout, int y) {
        const qsizetype start = block.start;
        const qsizetype end = block.end;
        QList<QTextLayout::FormatRange> selections;
        if (selFrom < end + 2 && selTo > start && selFrom != selTo) {
            const qsizetype from = qMax(selFrom, start) - start;
            const qsizetype to = qMin(selTo, end) - start;
            selections.append({int(from), int(to - from), selectionFormat});
            // A selected line break shows as a little highlighted room at the line's end.
            if (block.lastInLine && selTo > end && selFrom <= end) {
                const QTextLine last = layout->lineAt(layout->lineCount() - 1);
                const qreal x = kMargin + last.naturalTextWidth();
                painter.fillRect(QRectF(x, y + last.y(), 4, last.height()),
                                 palette().brush(QPalette::Highlight));
            }
        }
        // Only the rows inside the area to paint: a caret blink repaints a
        // few pixels, not every row of a long line.
        layout->draw(&painter, QPointF(kMargin, y), selections, e->rect());
        if (blockHolds(block, m_cursor)) {
            const int offset =
                int(m_cursor - start) + (m_preedit.isEmpty() ? 0 : int(m_preedit.size()));
            if (m_caretShown)
                layout->drawCursor(&painter, QPointF(kMargin, y), offset, 1);
            // Kept for the blink, which then repaints only these pixels.
            const QTextLine row = layout->lineForTextPosition(offset);
            if (row.isValid())
                caretArea = QRect(kMargin + int(row.cursorToX(offset)) - 2, y + int(row.y()), 5,
                                  qCeil(row.height()));
        }
        return true;
    });
    m_caretArea = caretArea;
}

void TRichEdit::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    m_topOffset = 0;
    invalidateLayouts();
    updateScrollRange();
}

void TRichEdit::changeEvent(QEvent *e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::PaletteChange) {
        m_topOffset = 0;
        invalidateLayouts();
        updateScrollRange();
    }
}

// ---- scrolling ------------------------------------------------------------------------------

void TRichEdit::setTop(const notes::TextBlock &block, int offset)
{
    m_top = block;
    m_topOffset = qMax(0, offset);
    m_syncingScrollBar = true;
    verticalScrollBar()->setValue(scrollValueFor(m_top, m_topOffset));
    m_syncingScrollBar = false;
    viewport()->update();
}

void TRichEdit::scrollContentsBy(int, int)
{
    if (m_syncingScrollBar)
        return;
    QScrollBar *bar = verticalScrollBar();
    if (bar->value() == bar->maximum()) { // the very end shows the last line whole
        std::tie(m_top, m_topOffset) = bottomAlignedTop();
    } else {
        const qsizetype line =
            qMin<qsizetype>(bar->value() / kStepsPerLine, m_doc.text().lineCount() - 1);
        const int part = bar->value() % kStepsPerLine;
        const notes::TextBlock first = m_doc.blocks().blockOfLine(line, 0);
        if (first.lastInLine) {
            m_top = first;
            m_topOffset = part * blockHeight(first) / kStepsPerLine;
        } else {
            // A line of many blocks: the part is a share of its characters.
            const qsizetype length = m_doc.blocks().lineEnd(line) - first.lineStart;
            m_top = m_doc.blocks().blockAt(first.lineStart + length * part / kStepsPerLine);
            m_topOffset = 0;
        }
    }
    viewport()->update();
}

// The scroll bar's value for a top block and the pixels of it scrolled away:
// kStepsPerLine steps for each line, shared out by height within a line of
// one block and by characters within a longer one.
int TRichEdit::scrollValueFor(const notes::TextBlock &block, int offset) const
{
    const int height = qMax(1, blockHeight(block));
    int part = 0;
    if (block.start == block.lineStart && block.lastInLine) {
        part = offset * kStepsPerLine / height;
    } else {
        const qsizetype length =
            qMax<qsizetype>(1, m_doc.blocks().lineEnd(block.line) - block.lineStart);
        const qsizetype into =
            block.start - block.lineStart + (block.end - block.start) * offset / height;
        part = int(into * kStepsPerLine / length);
    }
    part = qBound(0, part, kStepsPerLine - 1);
    return int(qMin<qsizetype>(block.line * kStepsPerLine + part, INT_MAX));
}

void TRichEdit::scrollBarAction(int action)
{
    const int row = fontMetrics().height();
    const int page = qMax(row, viewport()->height() - 2 * kMargin - row);
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        scrollByPixels(row);
        break;
    case QAbstractSlider::SliderSingleStepSub:
        scrollByPixels(-row);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        scrollByPixels(page);
        break;
    case QAbstractSlider::SliderPageStepSub:
        scrollByPixels(-page);
        break;
    default:
        return;
    }
    // The bar goes on to take its own idea of the step; it is where we are.
    verticalScrollBar()->setSliderPosition(verticalScrollBar()->value());
}

void TRichEdit::wheelEvent(QWheelEvent *e)
{
    // By pixels: whole lines would jump over the rows of a tall line.
    const QPoint pixels = e->pixelDelta();
    const int dy = !pixels.isNull() ? -pixels.y()
                                    : -e->angleDelta().y() * QApplication::wheelScrollLines() *
                                          fontMetrics().height() / 120;
    scrollByPixels(dy);
    e->accept();
}

// The top that shows the end of the text at the bottom of the view.
std::pair<notes::TextBlock, int> TRichEdit::bottomAlignedTop() const
{
    int room = viewport()->height() - 2 * kMargin;
    std::optional<notes::TextBlock> block = m_doc.blocks().last();
    notes::TextBlock top = *block;
    for (; block; block = m_doc.blocks().previous(*block)) {
        top = *block;
        const int h = blockHeight(top);
        if (h >= room)
            return {top, h - room};
        room -= h;
    }
    return {top, 0};
}

// Whether the top (block, offset) a lies below the top b.
namespace
{
bool isBelow(const notes::TextBlock &a, int aOffset, const notes::TextBlock &b, int bOffset)
{
    return a.start > b.start || (a.start == b.start && aOffset > bOffset);
}
} // namespace

void TRichEdit::updateScrollRange()
{
    const auto [maxBlock, maxOffset] = bottomAlignedTop();
    m_syncingScrollBar = true;
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, scrollValueFor(maxBlock, maxOffset));
    bar->setPageStep(kStepsPerLine *
                     qMax(1, viewport()->height() / qMax(1, fontMetrics().height())));
    m_syncingScrollBar = false;
    if (isBelow(m_top, m_topOffset, maxBlock, maxOffset))
        setTop(maxBlock, maxOffset);
    else
        setTop(m_top, m_topOffset);
}

void TRichEdit::scrollByPixels(int dy)
{
    notes::TextBlock block = m_top;
    int offset = m_topOffset + dy;
    while (offset < 0) {
        const auto previous = m_doc.blocks().previous(block);
        if (!previous)
            break;
        block = *previous;
        offset += blockHeight(block);
    }
    offset = qMax(0, offset);
    for (auto next = m_doc.blocks().next(block); next && offset >= blockHeight(block);
         next = m_doc.blocks().next(block)) {
        offset -= blockHeight(block);
        block = *next;
    }
    // Never further than showing the end at the bottom.
    const auto [maxBlock, maxOffset] = bottomAlignedTop();
    if (isBelow(block, offset, maxBlock, maxOffset)) {
        block = maxBlock;
        offset = maxOffset;
    }
    setTop(block, offset);
}

void TRichEdit::ensureVisible(qsizetype pos)
{
    const notes::TextBlock target = m_doc.blocks().blockAt(pos);
    const std::shared_ptr<QTextLayout> layout = layoutFor(target);
    const QTextLine tl = layout->lineForTextPosition(int(pos - target.start));
    const int caretTop = tl.isValid() ? int(tl.y()) : 0;
    const int caretBottom = tl.isValid() ? qCeil(tl.y() + tl.height()) : blockHeight(target);
    const int view = viewport()->height() - 2 * kMargin;

    if (target.start < m_top.start || (target.start == m_top.start && caretTop < m_topOffset)) {
        setTop(target, caretTop);
        return;
    }
    // Where the caret's bottom is now, measured from the top of the view;
    // the walk stops as soon as it is known to be below.
    int y = -m_topOffset;
    for (std::optional<notes::TextBlock> b = m_top; b && b->start < target.start && y <= view;
         b = m_doc.blocks().next(*b))
        y += blockHeight(*b);
    if (y <= view && y + caretBottom <= view)
        return;
    // Put the caret's block at the bottom of the view.
    int room = view - caretBottom;
    if (room <= 0) {
        setTop(target, -room);
        return;
    }
    notes::TextBlock top = target;
    for (auto b = m_doc.blocks().previous(target); b; b = m_doc.blocks().previous(*b)) {
        top = *b;
        const int h = blockHeight(top);
        if (h >= room) {
            setTop(top, h - room);
            return;
        }
        room -= h;
    }
    setTop(top, 0);
}

void TRichEdit::scrollCaret()
{
    ensureVisible(m_cursor);
}

// ---- positions, caret and selection ----------------------------------------------------

void TRichEdit::moveCaret(qsizetype pos, bool keepAnchor)
{
    m_cursor = m_doc.snap(pos);
    if (!keepAnchor)
        m_anchor = m_cursor;
    restartBlink();
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent event(this, int(m_cursor));
        QAccessible::updateAccessibility(&event);
    }
}

void TRichEdit::setSelStart(qsizetype pos)
{
    moveCaret(pos, false);
}

void TRichEdit::setSelLength(qsizetype length)
{
    const qsizetype start = selStart();
    selectRange(start, start + length);
}

void TRichEdit::selectRange(qsizetype cpMin, qsizetype cpMax)
{
    m_anchor = m_doc.snap(cpMin);
    moveCaret(cpMax, true);
}

void TRichEdit::selectAll()
{
    selectRange(0, m_doc.text().length());
}

QString TRichEdit::selText() const
{
    return m_doc.text().mid(selStart(), selLength());
}

notes::TextSnapshot TRichEdit::selectionSnapshot() const
{
    return m_doc.text().snapshot(selStart(), selStart() + selLength());
}

void TRichEdit::copyToClipboard()
{
    // An empty selection copies nothing and leaves the clipboard as it was.
    if (selLength() > 0)
        QApplication::clipboard()->setMimeData(new SelectionMimeData(selectionSnapshot()));
}

// The selection made by the user's hand becomes X11's primary selection.
void TRichEdit::publishSelection()
{
    QClipboard *clipboard = QApplication::clipboard();
    if (selLength() > 0 && clipboard->supportsSelection())
        clipboard->setMimeData(new SelectionMimeData(selectionSnapshot()), QClipboard::Selection);
}

QRect TRichEdit::positionRect(qsizetype pos) const
{
    QRect rect;
    forEachVisibleBlock([&](const notes::TextBlock &block, QTextLayout *layout, int y) {
        if (!blockHolds(block, pos))
            return true;
        const int offset = int(pos - block.start);
        const QTextLine tl = layout->lineForTextPosition(offset);
        if (tl.isValid())
            rect =
                QRect(kMargin + int(tl.cursorToX(offset)), y + int(tl.y()), 1, qCeil(tl.height()));
        return false;
    });
    return rect;
}

qsizetype TRichEdit::positionAt(QPoint p) const
{
    qsizetype found = -1;
    forEachVisibleBlock([&](const notes::TextBlock &block, QTextLayout *layout, int y) {
        const int height = qCeil(layout->boundingRect().height());
        if (p.y() >= y + height && m_doc.blocks().next(block))
            return true;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine tl = layout->lineAt(i);
            if (p.y() < y + tl.y() + tl.height() || i + 1 == layout->lineCount()) {
                found = block.start + tl.xToCursor(p.x() - kMargin);
                return false;
            }
        }
        return false;
    });
    return found < 0 ? m_doc.text().length() : m_doc.snap(found);
}

qsizetype TRichEdit::verticalMove(qsizetype pos, int visualLines)
{
    notes::TextBlock block = m_doc.blocks().blockAt(pos);
    std::shared_ptr<QTextLayout> layout = layoutFor(block);
    const int offset = int(pos - block.start);
    QTextLine tl = layout->lineForTextPosition(offset);
    if (m_desiredX < 0)
        m_desiredX = int(tl.cursorToX(offset));
    int index = tl.lineNumber();
    for (int step = 0; step < qAbs(visualLines); ++step) {
        if (visualLines > 0) {
            if (index + 1 < layout->lineCount()) {
                ++index;
            } else if (const auto next = m_doc.blocks().next(block)) {
                block = *next;
                layout = layoutFor(block);
                index = 0;
            } else {
                return m_doc.text().length();
            }
        } else {
            if (index > 0) {
                --index;
            } else if (const auto previous = m_doc.blocks().previous(block)) {
                block = *previous;
                layout = layoutFor(block);
                index = layout->lineCount() - 1;
            } else {
                return 0;
            }
        }
    }
    return block.start + layout->lineAt(index).xToCursor(m_desiredX);
}

qsizetype TRichEdit::visualLineEdge(qsizetype pos, bool end) const
{
    const notes::TextBlock block = m_doc.blocks().blockAt(pos);
    const std::shared_ptr<QTextLayout> layout = layoutFor(block);
    const QTextLine tl = layout->lineForTextPosition(int(pos - block.start));
    if (!end)
        return block.start + tl.textStart();
    qsizetype edge = block.start + tl.textStart() + tl.textLength();
    // A row wrapped at a blank ends before that blank; a row wrapped inside a
    // long word ends after its last character.
    const bool wrapped = tl.lineNumber() + 1 < layout->lineCount() || !block.lastInLine;
    if (wrapped && edge > block.start + tl.textStart() && m_doc.text().at(edge - 1).isSpace())
        edge = m_doc.previousPosition(edge);
    return m_doc.snap(edge);
}

void TRichEdit::restartBlink()
{
    m_caretShown = hasFocus();
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        m_blink.start(flash / 2, this);
    else
        m_blink.stop();
}

void TRichEdit::timerEvent(QTimerEvent *e)
{
    if (e->timerId() != m_blink.timerId()) {
        QAbstractScrollArea::timerEvent(e);
        return;
    }
    m_caretShown = !m_caretShown;
    viewport()->update(m_caretArea);
}

void TRichEdit::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    restartBlink();
    viewport()->update();
}

void TRichEdit::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    m_blink.stop();
    m_caretShown = false;
    viewport()->update();
}

// ---- text ----------------------------------------------------------------------------------

void TRichEdit::loadText(const QString &text)
{
    loadBuffer(notes::TextBuffer(text));
}

void TRichEdit::loadBuffer(notes::TextBuffer &&text)
{
    m_doc.load(std::move(text)); // documentReset follows
}

void TRichEdit::documentReset()
{
    m_cursor = m_anchor = 0;
    m_top = m_doc.blocks().blockAt(0);
    m_topOffset = 0;
    m_layouts.clear();
    textWasChanged();
}

// Every change of the journal, by the program or the user, arrives here once.
void TRichEdit::documentChanged(const notes::TextEdit &edit)
{
    const auto shift = [&](qsizetype p) {
        if (p <= edit.pos)
            return p;
        return qMax(edit.pos, p - edit.removed.size()) + edit.inserted.size();
    };
    m_anchor = shift(m_anchor);
    m_cursor = shift(m_cursor);
    m_layouts.textChanged(m_doc, edit);
    // The view stays on the same line and block number, whatever moved above.
    m_top = m_doc.blocks().blockOfLine(m_top.line, m_doc.blocks().numberOf(m_top));
    textWasChanged();
}

void TRichEdit::textWasChanged()
{
    viewport()->update();
    updateScrollRange();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::TextUpdated);
        QAccessible::updateAccessibility(&event);
    }
}

bool TRichEdit::insertAtTop(const QString &text)
{
    // Only the caret moves; the view keeps its place.
    const qsizetype before = m_doc.length();
    if (!m_doc.replace(0, 0, text, notes::JournalDocument::Origin::Program))
        return false;
    moveCaret(m_doc.length() - before, false);
    return true;
}

qsizetype TRichEdit::findText(const QString &what, qsizetype start, qsizetype length,
                              int options) const
{
    const qsizetype end = length >= m_doc.length() - start ? m_doc.length() : start + length;
    const auto cs = (options & notes::FindMatchCase) ? Qt::CaseSensitive : Qt::CaseInsensitive;
    return m_doc.text().find(what, start, end, cs, options & notes::FindWholeWord);
}

// ---- editing -------------------------------------------------------------------------------

void TRichEdit::userInsert(const QString &text, bool typing)
{
    if (m_readOnly || (text.isEmpty() && selLength() == 0))
        return;
    const qsizetype at = selStart();
    const qsizetype before = m_doc.length() - selLength();
    using Origin = notes::JournalDocument::Origin;
    if (!m_doc.replace(at, selLength(), text, typing ? Origin::Typing : Origin::User))
        return; // past the text limit
    moveCaret(at + (m_doc.length() - before), false);
    m_desiredX = -1;
    ensureVisible(m_cursor);
}

void TRichEdit::userDelete(bool forward)
{
    if (m_readOnly)
        return;
    if (selLength() == 0)
        m_anchor = forward ? m_doc.nextPosition(m_cursor) : m_doc.previousPosition(m_cursor);
    userInsert(QString());
}

void TRichEdit::cut()
{
    if (m_readOnly || selLength() == 0)
        return;
    copyToClipboard();
    userInsert(QString());
}

void TRichEdit::paste()
{
    if (!m_readOnly)
        userInsert(QApplication::clipboard()->text());
}

void TRichEdit::undo()
{
    if (!m_readOnly)
        afterUndoOrRedo(m_doc.undo());
}

void TRichEdit::redo()
{
    if (!m_readOnly)
        afterUndoOrRedo(m_doc.redo());
}

// The caret goes after what an undo or redo put back.
void TRichEdit::afterUndoOrRedo(const std::optional<notes::TextEdit> &made)
{
    if (!made)
        return;
    moveCaret(made->pos + made->inserted.size(), false);
    ensureVisible(m_cursor);
}

// Runs an event's work. Running out of memory there ends the work with the
// journal unchanged (every edit goes in whole or not at all) and is reported
// to the window; it must not cross Qt's event handling.
void TRichEdit::guarded(const std::function<void()> &work)
{
    try {
        work();
    } catch (const std::bad_alloc &) {
        emit failed(QStringLiteral("Out of memory"));
    }
}

// ---- state ---------------------------------------------------------------------------------

void TRichEdit::setJournalReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
    if (readOnly)
        m_preedit.clear();
    viewport()->update();
}

void TRichEdit::setJournalFont(const JournalFont &font)
{
    m_font = font;
    setFont(font.font);
    QPalette pal = palette();
    const QColor color = resolveColor(font.color, QPalette());
    pal.setColor(QPalette::Active, QPalette::Text, color);
    pal.setColor(QPalette::Inactive, QPalette::Text, color);
    setPalette(pal);
}

// ---- keyboard ------------------------------------------------------------------------------

bool TRichEdit::event(QEvent *e)
{
    // Editing keys belong to the journal, not to shortcuts elsewhere.
    if (e->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(e);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) ||
            key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Undo) ||
            key->matches(QKeySequence::Redo) || key->matches(QKeySequence::SelectAll)) {
            e->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void TRichEdit::keyPressEvent(QKeyEvent *e)
{
    guarded([&] { handleKeyPress(e); });
}

namespace
{

// The platform's standard keys for caret moves, each with and without
// extending the selection.
struct StandardMove {
    QKeySequence::StandardKey move;
    QKeySequence::StandardKey select;
    TRichEdit::Motion motion;
};

using Motion = TRichEdit::Motion;

constexpr StandardMove kStandardMoves[] = {
    {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Motion::NextChar},
    {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, Motion::PreviousChar},
    {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, Motion::NextWord},
    {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, Motion::PreviousWord},
    {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Motion::NextLine},
    {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Motion::PreviousLine},
    {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, Motion::StartOfLine},
    {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, Motion::EndOfLine},
    {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument,
     Motion::StartOfDocument},
    {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, Motion::EndOfDocument},
    {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, Motion::NextPage},
    {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, Motion::PreviousPage},
};

} // namespace

void TRichEdit::handleKeyPress(QKeyEvent *e)
{
    for (const StandardMove &m : kStandardMoves) {
        if (e->matches(m.move) || e->matches(m.select)) {
            moveBy(m.motion, e->matches(m.select));
            e->accept();
            return;
        }
    }
    if (e->matches(QKeySequence::Copy)) {
        copyToClipboard();
    } else if (e->matches(QKeySequence::Cut)) {
        cut();
    } else if (e->matches(QKeySequence::Paste)) {
        paste();
    } else if (e->matches(QKeySequence::Undo)) {
        undo();
    } else if (e->matches(QKeySequence::Redo)) {
        redo();
    } else if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        publishSelection();
    } else if (e->matches(QKeySequence::Delete)) {
        userDelete(true);
    } else if (e->matches(QKeySequence::Backspace) || e->key() == Qt::Key_Backspace) {
        userDelete(false);
    } else if (e->matches(QKeySequence::InsertParagraphSeparator) ||
               e->matches(QKeySequence::InsertLineSeparator)) {
        userInsert(QStringLiteral("\r\n"));
    } else if (!(e->modifiers() & Qt::ControlModifier) && isTypedText(e->text()) && !m_readOnly) {
        userInsert(e->text(), true);
    } else {
        e->ignore();
        return;
    }
    e->accept();
}

// Moves the caret as a standard key asks, extending the selection or not.
void TRichEdit::moveBy(Motion motion, bool select)
{
    qsizetype pos = m_cursor;
    bool keepColumn = false;
    switch (motion) {
    case Motion::NextChar:
        pos = m_doc.nextPosition(m_cursor);
        break;
    case Motion::PreviousChar:
        pos = m_doc.previousPosition(m_cursor);
        break;
    case Motion::NextWord:
        pos = m_doc.wordEnd(m_cursor);
        break;
    case Motion::PreviousWord:
        pos = m_doc.wordStart(m_cursor);
        break;
    case Motion::NextLine:
    case Motion::PreviousLine:
        pos = verticalMove(m_cursor, motion == Motion::NextLine ? 1 : -1);
        keepColumn = true;
        break;
    case Motion::StartOfLine:
    case Motion::EndOfLine:
        pos = visualLineEdge(m_cursor, motion == Motion::EndOfLine);
        break;
    case Motion::StartOfDocument:
        pos = 0;
        break;
    case Motion::EndOfDocument:
        pos = m_doc.length();
        break;
    case Motion::NextPage:
    case Motion::PreviousPage:
        pageBy(motion == Motion::NextPage ? 1 : -1, select);
        return;
    }
    if (!keepColumn)
        m_desiredX = -1;
    moveCaret(pos, select);
    ensureVisible(m_cursor);
    if (select)
        publishSelection();
}

// The view moves by a screen less one line; the caret keeps its place on
// screen, or goes to the very start or end when the view cannot move.
void TRichEdit::pageBy(int direction, bool select)
{
    const int page = qMax(1, viewport()->height() - 2 * kMargin - fontMetrics().height());
    const QRect caret = cursorRect();
    if (m_desiredX < 0)
        m_desiredX = caret.isNull() ? 0 : caret.x() - kMargin;
    const int y = caret.isNull() ? kMargin : caret.center().y();
    const notes::TextBlock topBefore = m_top;
    const int offsetBefore = m_topOffset;
    scrollByPixels(direction * page);
    qsizetype pos = positionAt(QPoint(m_desiredX + kMargin, y));
    if (m_top == topBefore && m_topOffset == offsetBefore)
        pos = direction > 0 ? m_doc.length() : 0;
    moveCaret(pos, select);
    if (select)
        publishSelection();
}

// ---- input methods ------------------------------------------------------------------------

void TRichEdit::inputMethodEvent(QInputMethodEvent *e)
{
    guarded([&] { handleInputMethod(e); });
}

void TRichEdit::handleInputMethod(QInputMethodEvent *e)
{
    // A read-only journal still receives input-method text; it must not land.
    if (m_readOnly) {
        e->ignore();
        return;
    }
    if (!e->commitString().isEmpty() || e->replacementLength() > 0) {
        if (e->replacementLength() > 0 && selLength() == 0) {
            m_anchor = m_doc.snap(m_cursor + e->replacementStart());
            m_cursor = m_doc.snap(m_anchor + e->replacementLength());
        }
        userInsert(e->commitString(), true);
    }
    m_preedit = e->preeditString(); // laid out with its block at the next paint
    viewport()->update();
    e->accept();
}

QVariant TRichEdit::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The block the caret is in stands for its line: a very long line is
    // never handed over whole.
    const notes::TextBlock block = m_doc.blocks().blockAt(m_cursor);
    const qsizetype start = block.start;
    switch (query) {
    case Qt::ImEnabled:
        return !m_readOnly;
    case Qt::ImCursorRectangle:
        return cursorRect();
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return int(m_cursor - start);
    case Qt::ImAnchorPosition:
        return int(qBound(start, m_anchor, block.end) - start);
    case Qt::ImSurroundingText:
        return m_doc.text().mid(start, block.end - start);
    case Qt::ImCurrentSelection:
        return selLength() <= 4096 ? selText() : QString();
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// ---- links ---------------------------------------------------------------------------------

void TRichEdit::setLinkDetection(bool on)
{
    m_linkDetection = on;
    viewport()->setMouseTracking(on);
    invalidateLayouts();
}

QList<std::pair<qsizetype, qsizetype>> TRichEdit::visibleLinks() const
{
    QList<std::pair<qsizetype, qsizetype>> ranges;
    if (!m_linkDetection)
        return ranges;
    forEachVisibleBlock([&](const notes::TextBlock &block, QTextLayout *layout, int) {
        const qsizetype start = block.start;
        for (const QTextLayout::FormatRange &link : layout->formats())
            ranges.append({start + link.start, start + link.start + link.length});
        return true;
    });
    return ranges;
}

std::optional<std::pair<qsizetype, qsizetype>> TRichEdit::linkAt(QPoint p) const
{
    std::optional<std::pair<qsizetype, qsizetype>> link;
    if (!m_linkDetection)
        return link;
    forEachVisibleBlock([&](const notes::TextBlock &block, QTextLayout *layout, int y) {
        const qsizetype start = block.start;
        const int height = qCeil(layout->boundingRect().height());
        if (p.y() >= y + height)
            return true;
        if (p.y() < y)
            return false;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine tl = layout->lineAt(i);
            if (p.y() >= y + tl.y() + tl.height())
                continue;
            // Only a point over a character counts, not the room after the line.
            const qreal x = p.x() - kMargin;
            if (x < 0 || x >= tl.naturalTextWidth())
                return false;
            const int offset = tl.xToCursor(x, QTextLine::CursorOnCharacter);
            // The line's links were found once, when it was laid out.
            for (const QTextLayout::FormatRange &span : layout->formats()) {
                if (offset >= span.start && offset < span.start + span.length)
                    link = std::pair{start + span.start, start + span.start + span.length};
            }
            return false;
        }
        return false;
    });
    return link;
}

void TRichEdit::reportLink(QMouseEvent *e)
{
    const auto link = linkAt(e->position().toPoint());
    if (e->type() == QEvent::MouseMove)
        viewport()->setCursor(link ? Qt::PointingHandCursor : Qt::IBeamCursor);
    if (!link)
        return;
    const Qt::MouseButton button = e->type() == QEvent::MouseMove ? Qt::NoButton : e->button();
    LinkEvent report(e->type(), button, link->first, link->second);
    QCoreApplication::sendEvent(window(), &report);
}

// ---- mouse ---------------------------------------------------------------------------------

void TRichEdit::mousePressEvent(QMouseEvent *e)
{
    guarded([&] { handleMousePress(e); });
}

void TRichEdit::handleMousePress(QMouseEvent *e)
{
    reportLink(e);
    const qsizetype pos = positionAt(e->position().toPoint());
    m_desiredX = -1;
    switch (e->button()) {
    case Qt::LeftButton:
        m_selectingByMouse = true;
        moveCaret(pos, e->modifiers() & Qt::ShiftModifier);
        break;
    case Qt::RightButton:
        m_rightButtonDown = true;
        break;
    case Qt::MiddleButton: {
        // X11's middle click pastes the primary selection where it is clicked.
        QClipboard *clipboard = QApplication::clipboard();
        if (!m_readOnly && clipboard->supportsSelection()) {
            moveCaret(pos, false);
            userInsert(clipboard->text(QClipboard::Selection));
        }
        break;
    }
    default:
        break;
    }
    e->accept();
}

void TRichEdit::mouseMoveEvent(QMouseEvent *e)
{
    reportLink(e);
    if (m_selectingByMouse && (e->buttons() & Qt::LeftButton)) {
        const QPoint p = e->position().toPoint();
        if (p.y() < 0)
            scrollByPixels(-fontMetrics().height());
        else if (p.y() > viewport()->height())
            scrollByPixels(fontMetrics().height());
        moveCaret(positionAt(p), true);
    }
    e->accept();
}

void TRichEdit::mouseReleaseEvent(QMouseEvent *e)
{
    reportLink(e);
    if (e->button() == Qt::LeftButton && m_selectingByMouse) {
        m_selectingByMouse = false;
        publishSelection();
    }
    if (e->button() == Qt::RightButton) {
        if (!m_rightButtonDown)
            return; // already reported when the context menu opened
        m_rightButtonDown = false;
    }
    emit mouseUp(e->button());
}

void TRichEdit::mouseDoubleClickEvent(QMouseEvent *e)
{
    reportLink(e);
    if (e->button() != Qt::LeftButton)
        return;
    const auto [from, to] = m_doc.wordAt(positionAt(e->position().toPoint()));
    selectRange(from, to);
    publishSelection();
}

void TRichEdit::contextMenuEvent(QContextMenuEvent *e)
{
    // Here the context menu opens on the right button's press and then takes
    // its release, so the release is reported now, before the menu shows.
    if (m_rightButtonDown) {
        m_rightButtonDown = false;
        emit mouseUp(Qt::RightButton);
    }
    if (m_popupMenu)
        m_popupMenu->exec(e->globalPos());
}

// ---- dropping text -------------------------------------------------------------------------

void TRichEdit::dragEnterEvent(QDragEnterEvent *e)
{
    dragMoveEvent(e);
}

// Text may be dropped while the journal is editable.
void TRichEdit::dragMoveEvent(QDragMoveEvent *e)
{
    if (!m_readOnly && e->mimeData()->hasText())
        e->acceptProposedAction();
    else
        e->ignore();
}

void TRichEdit::dropEvent(QDropEvent *e)
{
    guarded([&] { handleDrop(e); });
}

void TRichEdit::handleDrop(QDropEvent *e)
{
    if (m_readOnly || !e->mimeData()->hasText()) {
        e->ignore();
        return;
    }
    moveCaret(positionAt(e->position().toPoint()), false);
    userInsert(e->mimeData()->text());
    e->acceptProposedAction();
}

} // namespace ui
