#include "ui/richedit.h"

#include "ui/linkevent.h"
#include "ui/richeditaccessible.h"
#include "ui/selectionmimedata.h"
#include "ui/spellingmarks.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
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

constexpr int kMargin = BlockViewport::kMargin;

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

TRichEdit::TRichEdit(QWidget *parent)
    : QAbstractScrollArea(parent),
      m_view(m_doc, [this](const text::TextBlock &block) { return layoutFor(block); }),
      m_font(designJournalFont())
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
    verticalScrollBar()->setSingleStep(BlockViewport::kStepsPerLine);
    // The bar's arrows and page steps move by pixels, so they pass through
    // every row of a tall line too.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &TRichEdit::scrollBarAction);
    connect(&m_doc, &text::JournalDocument::changed, this, &TRichEdit::documentChanged);
    connect(&m_doc, &text::JournalDocument::reset, this, &TRichEdit::documentReset);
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

bool TRichEdit::blockHolds(const text::TextBlock &block, qsizetype pos)
{
    return pos >= block.start && (pos < block.end || (pos == block.end && block.lastInLine));
}

LayoutCache::Layout TRichEdit::layoutFor(const text::TextBlock &block) const
{
    const qsizetype preeditAt = blockHolds(block, m_cursor) ? m_cursor - block.start : -1;
    return m_layouts.layoutFor(block, m_doc.text(), m_preedit, preeditAt);
}

// Lays every block out afresh, as the font, the width or the link rule changed.
void TRichEdit::invalidateLayouts()
{
    m_layouts.setStyle({font(), wrapWidth(), m_linkDetection, palette().color(QPalette::Link)});
    viewport()->update();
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

    m_view.forEachVisibleBlock([&](const text::TextBlock &block, QTextLayout *layout, int y) {
        const qsizetype start = block.start;
        const qsizetype end = block.end;
        // Misspelt words first: the selection is drawn over them.
        QList<QTextLayout::FormatRange> selections;
        if (m_spellChecker)
            selections = misspeltRanges(*m_spellChecker, *layout, block,
                                        QRectF(e->rect()).translated(-kMargin, -y));
        if (selFrom < end + 2 && selTo > start && selFrom != selTo) {
            const qsizetype from = qMax(selFrom, start) - start;
            const qsizetype to = qMin(selTo, end) - start;
            selections.append({int(from), int(to - from), selectionFormat});
            // A selected line break shows as a little highlighted room at the line's end.
            if (block.lastInLine && selTo > end && selFrom <= end) {
                const QTextLine last = layout->lineAt(layout->lineCount() - 1);
                // After the text's end: on its right, or its left in a
                // right-to-left paragraph.
                const bool rightToLeft = layout->textOption().textDirection() == Qt::RightToLeft;
                const qreal end = last.cursorToX(last.textStart() + last.textLength());
                const qreal x = kMargin + end - (rightToLeft ? 4 : 0);
                painter.fillRect(QRectF(x, y + last.y(), 4, last.height()),
                                 palette().brush(QPalette::Highlight));
            }
        }
        // Only the rows inside the area to paint: a caret blink repaints a
        // few pixels, not every row of a long line.
        layout->draw(&painter, QPointF(kMargin, y), selections, e->rect());
        if (!m_preedit.isEmpty() && blockHolds(block, m_cursor)) {
            // The caret inside the text being composed.
            const int offset = int(m_cursor - start + m_preedit.size());
            if (m_caretShown)
                layout->drawCursor(&painter, QPointF(kMargin, y), offset, 1);
            const QTextLine row = layout->lineForTextPosition(offset);
            if (row.isValid())
                caretArea = QRect(kMargin + int(row.cursorToX(offset)) - 2, y + int(row.y()), 5,
                                  qCeil(row.height()));
        }
        return true;
    });
    if (m_preedit.isEmpty()) {
        const QRect caret = cursorRect();
        if (m_caretShown && !caret.isNull())
            painter.fillRect(caret, textColor());
        if (!caret.isNull())
            caretArea = caret.adjusted(-2, 0, 2, 0);
    }
    // Where a drag would drop its text, a caret that does not blink.
    if (m_dropAt)
        painter.fillRect(m_view.caretRect({*m_dropAt, false}), textColor());
    // Kept for the blink, which then repaints only these pixels.
    m_caretArea = caretArea;
}

void TRichEdit::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    m_view.setHeight(viewport()->height());
    m_view.setTop(m_view.top(), 0);
    invalidateLayouts();
    updateScrollRange();
}

void TRichEdit::showEvent(QShowEvent *e)
{
    QAbstractScrollArea::showEvent(e);
    updateScrollRange();
}

void TRichEdit::changeEvent(QEvent *e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::PaletteChange) {
        m_view.setTop(m_view.top(), 0);
        invalidateLayouts();
        updateScrollRange();
    }
}

// ---- scrolling ------------------------------------------------------------------------------

void TRichEdit::viewMoved()
{
    m_syncingScrollBar = true;
    verticalScrollBar()->setValue(m_view.scrollValue());
    m_syncingScrollBar = false;
    viewport()->update();
}

void TRichEdit::scrollContentsBy(int, int)
{
    if (m_syncingScrollBar)
        return;
    m_view.scrollToValue(verticalScrollBar()->value());
    viewport()->update();
}

void TRichEdit::scrollBarAction(int action)
{
    const int row = fontMetrics().height();
    const int page = m_view.pageStep(row);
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

void TRichEdit::updateScrollRange()
{
    m_view.setHeight(viewport()->height());
    // Finding the range lays out the last blocks; a hidden view (a journal
    // being restored before the window shows) does it once, when shown.
    if (!isVisible())
        return;
    m_syncingScrollBar = true;
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, m_view.scrollMaximum());
    bar->setPageStep(BlockViewport::kStepsPerLine *
                     qMax(1, viewport()->height() / qMax(1, fontMetrics().height())));
    m_syncingScrollBar = false;
    m_view.clampTop();
    viewMoved();
}

void TRichEdit::scrollByPixels(int dy)
{
    m_view.scrollBy(dy);
    viewMoved();
}

void TRichEdit::ensureVisible(const Caret &caret)
{
    m_view.ensureVisible(caret);
    viewMoved();
}

void TRichEdit::scrollCaret()
{
    ensureVisible(caret());
}

// ---- positions, caret and selection ----------------------------------------------------

void TRichEdit::moveCaret(qsizetype pos, bool keepAnchor)
{
    moveCaret(Caret{pos, false}, keepAnchor);
}

// A move of the caret ends the typing or deleting that merges into one undo step.
void TRichEdit::moveCaret(const Caret &caret, bool keepAnchor)
{
    m_doc.endRun();
    placeCaret(caret, keepAnchor);
}

void TRichEdit::placeCaret(const Caret &caret, bool keepAnchor)
{
    m_cursor = m_doc.snap(caret.pos);
    m_caretAtRowEnd = caret.atRowEnd;
    if (!keepAnchor)
        m_anchor = m_cursor;
    restartBlink();
    viewport()->update();
    if (QAccessible::isActive())
        tellSelection();
}

// Screen readers hear of every caret move, and of every change of the
// selection (also the one that ends it), so they can say what is selected.
void TRichEdit::tellSelection()
{
    const text::TextBuffer &text = m_doc.text();
    QAccessibleTextCursorEvent moved(this, accessibleOffset(text, m_cursor));
    QAccessible::updateAccessibility(&moved);
    if (selLength() == 0 && !m_selectionTold)
        return;
    m_selectionTold = selLength() > 0;
    QAccessibleTextSelectionEvent selected(this, accessibleOffset(text, selStart()),
                                           accessibleOffset(text, selStart() + selLength()));
    QAccessible::updateAccessibility(&selected);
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

text::TextSnapshot TRichEdit::selectionSnapshot() const
{
    return m_doc.text().snapshot(selStart(), selStart() + selLength());
}

void TRichEdit::copyToClipboard()
{
    // An empty selection copies nothing and leaves the clipboard as it was.
    if (selLength() > 0)
        QApplication::clipboard()->setMimeData(new SelectionMimeData(selectionSnapshot()));
}

// The selection made by the user's hand becomes X11's primary selection,
// its text made only when another program asks for it.
void TRichEdit::publishSelection()
{
    QClipboard *clipboard = QApplication::clipboard();
    if (selLength() > 0 && clipboard->supportsSelection())
        clipboard->setMimeData(new SelectionMimeData(selectionSnapshot()), QClipboard::Selection);
}

QRect TRichEdit::positionRect(qsizetype pos) const
{
    return m_view.caretRect({pos, false});
}

qsizetype TRichEdit::positionAt(QPoint p) const
{
    return m_view.caretAt(p).pos;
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
    if (e->timerId() == m_autoScroll.timerId()) {
        guarded([this] { dragSelectTo(m_dragPoint); });
        return;
    }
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
    loadBuffer(text::TextBuffer(text));
}

void TRichEdit::loadBuffer(text::TextBuffer &&text)
{
    m_doc.load(std::move(text)); // documentReset follows
}

void TRichEdit::documentReset()
{
    m_cursor = m_anchor = 0;
    m_caretAtRowEnd = false;
    m_view.setTop(m_doc.blocks().blockAt(0), 0);
    m_layouts.clear();
    textWasChanged();
    // A screen reader is told of a new text as of any change, but a journal
    // too long to read whole through the value is not sent whole here either.
    const QString text = m_doc.length() <= kLongestWholeText ? m_doc.text().toString() : QString();
    announceTextChange({0, QString(), text});
}

// Every change of the journal, by the program or the user, arrives here once.
void TRichEdit::documentChanged(const text::TextEdit &edit)
{
    const auto shift = [&](qsizetype p) {
        if (p <= edit.pos)
            return p;
        return qMax(edit.pos, p - edit.removed.size()) + edit.inserted.size();
    };
    m_anchor = shift(m_anchor);
    if (edit.pos <= m_cursor) // the rows before the caret changed: it starts its row afresh
        m_caretAtRowEnd = false;
    m_cursor = shift(m_cursor);
    m_layouts.textChanged(m_doc, edit);
    // The view stays on the same line and block number, whatever moved above.
    const text::TextBlock &top = m_view.top();
    m_view.setTop(m_doc.blocks().blockOfLine(top.line, m_doc.blocks().numberOf(top)),
                  m_view.topOffset());
    textWasChanged();
    announceTextChange(edit);
}

void TRichEdit::textWasChanged()
{
    viewport()->update();
    updateScrollRange();
}

void TRichEdit::announceTextChange(const text::TextEdit &edit)
{
    if (!QAccessible::isActive())
        return;
    if (const auto event = textChangeEvent(this, m_doc.text(), edit))
        QAccessible::updateAccessibility(event.get());
}

bool TRichEdit::insertAtTop(const QString &text)
{
    // Only the caret moves; the view keeps its place.
    const qsizetype before = m_doc.length();
    if (!m_doc.replace(0, 0, text, text::JournalDocument::Origin::Entry))
        return false;
    moveCaret(m_doc.length() - before, false);
    return true;
}

qsizetype TRichEdit::findText(const QString &what, qsizetype start, qsizetype length,
                              int options) const
{
    const qsizetype end = length >= m_doc.length() - start ? m_doc.length() : start + length;
    const auto cs = (options & FindMatchCase) ? Qt::CaseSensitive : Qt::CaseInsensitive;
    return m_doc.text().find(what, start, end, cs, options & FindWholeWord);
}

// ---- editing -------------------------------------------------------------------------------

bool TRichEdit::userInsert(const QString &text, EditKind kind)
{
    if (m_readOnly || (text.isEmpty() && selLength() == 0))
        return false;
    const qsizetype at = selStart();
    const qsizetype before = m_doc.length() - selLength();
    using Origin = text::JournalDocument::Origin;
    const Origin origin = kind == EditKind::Typing     ? Origin::Typing
                          : kind == EditKind::Deleting ? Origin::Deleting
                                                       : Origin::User;
    if (!m_doc.replace(at, selLength(), text, origin))
        return false; // past the text limit
    placeCaret({at + (m_doc.length() - before), false}, false);
    m_desiredX = -1;
    ensureVisible(caret());
    return true;
}

// Backspace and Delete take the selection, or one character (a run of
// them is one undo step), or with Ctrl to the start of the next or previous
// word (a step each).
void TRichEdit::userDelete(bool forward, bool word)
{
    if (m_readOnly)
        return;
    if (selLength() > 0) {
        userInsert(QString());
        return;
    }
    if (word)
        m_anchor = forward ? m_doc.nextWordStart(m_cursor) : m_doc.previousWordStart(m_cursor);
    else
        m_anchor = forward ? m_doc.nextPosition(m_cursor) : m_doc.previousPosition(m_cursor);
    userInsert(QString(), word ? EditKind::Other : EditKind::Deleting);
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
void TRichEdit::afterUndoOrRedo(const std::optional<text::TextEdit> &made)
{
    if (!made)
        return;
    moveCaret(made->pos + made->inserted.size(), false);
    ensureVisible(caret());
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

void TRichEdit::setSpellChecker(spelling::SpellChecker *checker)
{
    m_spellChecker = checker;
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
    // Tab types a tab while the journal is editable, as in Qt's editors;
    // Ctrl+Tab, Shift+Tab, and Tab in a protected journal move the focus on
    // (Qt's widgets would take every Tab for the focus before the key
    // reaches keyPressEvent).
    if (e->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(e);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (tab && !m_readOnly && key->key() == Qt::Key_Tab && mods == Qt::NoModifier) {
            keyPressEvent(key);
            return true;
        }
        if (tab && (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier)) {
            const bool back = key->key() == Qt::Key_Backtab || (mods & Qt::ShiftModifier);
            focusNextPrevChild(!back);
            return true;
        }
    }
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
    } else if (e->matches(QKeySequence::DeleteEndOfWord)) {
        userDelete(true, true);
    } else if (e->matches(QKeySequence::DeleteStartOfWord)) {
        userDelete(false, true);
    } else if (e->matches(QKeySequence::Delete)) {
        userDelete(true);
    } else if (e->matches(QKeySequence::Backspace) || e->key() == Qt::Key_Backspace) {
        userDelete(false);
    } else if (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier) {
        // The keyboard's other way to the context menu, beside the Menu key.
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, cursorRect().center(),
                               viewport()->mapToGlobal(cursorRect().center()));
        contextMenuEvent(&menu);
    } else if (e->matches(QKeySequence::InsertParagraphSeparator) ||
               e->matches(QKeySequence::InsertLineSeparator)) {
        userInsert(QStringLiteral("\r\n"));
    } else if (!(e->modifiers() & Qt::ControlModifier) && isTypedText(e->text()) && !m_readOnly) {
        userInsert(e->text(), EditKind::Typing);
    } else {
        e->ignore();
        return;
    }
    e->accept();
}

// Moves the caret as a standard key asks, extending the selection or not.
void TRichEdit::moveBy(Motion motion, bool select)
{
    Caret to = caret();
    bool keepColumn = false;
    const bool collapse = !select && selLength() > 0;
    switch (motion) {
    case Motion::NextChar: // Right; with a selection: to its end, no further
        to = collapse ? Caret{selStart() + selLength(), false} : m_view.visualMove(caret(), true);
        break;
    case Motion::PreviousChar: // Left; with a selection: to its start
        to = collapse ? Caret{selStart(), false} : m_view.visualMove(caret(), false);
        break;
    case Motion::NextWord:
        to = {m_doc.nextWordStart(m_cursor), false};
        break;
    case Motion::PreviousWord:
        to = {m_doc.previousWordStart(m_cursor), false};
        break;
    case Motion::NextLine:
    case Motion::PreviousLine:
        if (m_desiredX < 0)
            m_desiredX = m_view.caretX(caret());
        to = m_view.verticalMove(caret(), motion == Motion::NextLine ? 1 : -1, m_desiredX);
        keepColumn = true;
        break;
    case Motion::StartOfLine:
    case Motion::EndOfLine:
        to = m_view.rowEdge(caret(), motion == Motion::EndOfLine);
        break;
    case Motion::StartOfDocument:
        to = {0, false};
        break;
    case Motion::EndOfDocument:
        to = {m_doc.length(), false};
        break;
    case Motion::NextPage:
    case Motion::PreviousPage:
        pageBy(motion == Motion::NextPage ? 1 : -1, select);
        return;
    }
    if (!keepColumn)
        m_desiredX = -1;
    moveCaret(to, select);
    ensureVisible(caret());
    if (select)
        publishSelection();
}

// The view moves by a screen less one line; the caret keeps its place on
// screen, or goes to the very start or end when the view cannot move.
void TRichEdit::pageBy(int direction, bool select)
{
    const int page = m_view.pageStep(fontMetrics().height());
    const QRect caretRect = cursorRect();
    if (m_desiredX < 0)
        m_desiredX = caretRect.isNull() ? 0 : caretRect.x() - kMargin;
    const int y = caretRect.isNull() ? kMargin : caretRect.center().y();
    const text::TextBlock topBefore = m_view.top();
    const int offsetBefore = m_view.topOffset();
    scrollByPixels(direction * page);
    Caret to = m_view.caretAt(QPoint(m_desiredX + kMargin, y));
    if (m_view.top() == topBefore && m_view.topOffset() == offsetBefore)
        to = {direction > 0 ? m_doc.length() : 0, false};
    moveCaret(to, select);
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
        userInsert(e->commitString(), EditKind::Typing);
    }
    m_preedit = e->preeditString(); // laid out with its block at the next paint
    viewport()->update();
    e->accept();
}

QVariant TRichEdit::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The block the caret is in stands for its line: a very long line is
    // never handed over whole.
    const text::TextBlock block = m_doc.blocks().blockAt(m_cursor);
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
    return m_linkDetection ? m_view.visibleLinks() : QList<std::pair<qsizetype, qsizetype>>();
}

std::optional<std::pair<qsizetype, qsizetype>> TRichEdit::linkAt(QPoint p) const
{
    return m_linkDetection ? m_view.linkAt(p) : std::nullopt;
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

std::pair<qsizetype, qsizetype> TRichEdit::unitAt(qsizetype pos, Unit unit) const
{
    switch (unit) {
    case Unit::Word:
        return m_doc.wordAt(pos);
    case Unit::Line:
        return m_doc.lineAt(pos);
    case Unit::Character:
        break;
    }
    return {pos, pos};
}

void TRichEdit::handleMousePress(QMouseEvent *e)
{
    reportLink(e);
    const QPoint point = e->position().toPoint();
    const Caret at = m_view.caretAt(point);
    const qsizetype pos = at.pos;
    m_desiredX = -1;
    switch (e->button()) {
    case Qt::LeftButton: {
        // A third click soon after a double click, where it was, selects the line.
        const bool third =
            m_sinceDoubleClick.isValid() &&
            !m_sinceDoubleClick.hasExpired(QApplication::doubleClickInterval()) &&
            (point - m_doubleClickPoint).manhattanLength() <= QApplication::startDragDistance();
        m_sinceDoubleClick.invalidate();
        m_pressInSelection.reset();
        const bool shift = e->modifiers() & Qt::ShiftModifier;
        if (third) {
            m_mouse = {true, Unit::Line, m_doc.lineAt(pos)};
            selectRange(m_mouse.first.first, m_mouse.first.second);
        } else if (!shift && selLength() > 0 && pos >= selStart() &&
                   pos < selStart() + selLength()) {
            // Perhaps the start of a drag of the selected text; a click
            // without one puts the caret there on release.
            m_pressInSelection = point;
        } else {
            m_mouse = {true, Unit::Character, {pos, pos}};
            moveCaret(at, shift);
        }
        break;
    }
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
    guarded([&] { handleMouseMove(e); });
    e->accept();
}

void TRichEdit::handleMouseMove(QMouseEvent *e)
{
    reportLink(e);
    if (!(e->buttons() & Qt::LeftButton))
        return;
    const QPoint point = e->position().toPoint();
    if (m_pressInSelection) {
        if ((point - *m_pressInSelection).manhattanLength() >= QApplication::startDragDistance()) {
            m_pressInSelection.reset();
            dragSelection();
        }
        return;
    }
    if (m_mouse.active)
        dragSelectTo(point);
}

// A drag selects to the point and shows the row there; after a double or a
// triple click it selects whole words or lines, from the one first clicked
// on. While the button is held outside the view, the view goes on scrolling
// a row at a time, the sooner the farther away the mouse is (as Qt's own
// text widgets do), whether or not the mouse moves.
void TRichEdit::dragSelectTo(QPoint p)
{
    if (!m_mouse.active) {
        m_autoScroll.stop();
        return;
    }
    const Caret at = m_view.caretAt(p);
    if (m_mouse.unit == Unit::Character) {
        moveCaret(at, true);
    } else {
        const auto [first, last] = m_mouse.first;
        const auto [from, to] = unitAt(at.pos, m_mouse.unit);
        m_anchor = at.pos >= first ? first : last;
        moveCaret(at.pos >= first ? qMax(to, last) : from, true);
    }
    ensureVisible(caret());
    m_dragPoint = p;
    const int outside = p.y() < 0 ? -p.y() : p.y() - (viewport()->height() - 1);
    if (outside > 0) {
        const int distance = qMax(7, outside);
        m_autoScroll.start(qMax(1, 4900 / (distance * distance)), this);
    } else {
        m_autoScroll.stop();
    }
}

namespace
{
QByteArray bytesOf(const text::TextSnapshot &snapshot)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(snapshot.byteLength()));
    snapshot.forEachByteRun([&](const char *data, qsizetype size) { bytes.append(data, size); });
    return bytes;
}
} // namespace

// The selected text goes with the mouse: to another program in either mode
// (as plain text), or moved (Ctrl held: copied) within the journal while it
// is editable, which the drop does.
void TRichEdit::dragSelection()
{
    const text::TextSnapshot dragged = selectionSnapshot();
    QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(new SelectionMimeData(dragged));
    // The journal may change while the text is out with the mouse (a note
    // handed over, a change merged from elsewhere).
    bool changedMeanwhile = false;
    const QMetaObject::Connection watch = connect(&m_doc, &text::JournalDocument::changed, this,
                                                  [&changedMeanwhile] { changedMeanwhile = true; });
    const Qt::DropActions actions = m_readOnly ? Qt::CopyAction : Qt::CopyAction | Qt::MoveAction;
    const Qt::DropAction done = drag->exec(actions, m_readOnly ? Qt::CopyAction : Qt::MoveAction);
    disconnect(watch);
    // Moved into another program: the text leaves the journal. A drop on
    // another widget of this program (the input line) copies: the input
    // line takes one line of at most 32767 characters, and what it leaves
    // out would be lost. Another program's window is no target here.
    const bool intoThisProgram = drag && drag->target();
    if (done != Qt::MoveAction || intoThisProgram)
        return;
    // Only the very text that went is removed: after a change meanwhile the
    // selection must still hold it, byte for byte, or the journal keeps it.
    if (changedMeanwhile && bytesOf(selectionSnapshot()) != bytesOf(dragged))
        return;
    userInsert(QString());
}

void TRichEdit::mouseReleaseEvent(QMouseEvent *e)
{
    reportLink(e);
    if (e->button() == Qt::LeftButton) {
        if (m_pressInSelection) {
            // A click inside the selection, with no drag: it ends the selection.
            moveCaret(m_view.caretAt(*m_pressInSelection), false);
            m_pressInSelection.reset();
        }
        if (m_mouse.active) {
            m_mouse.active = false;
            m_autoScroll.stop();
            publishSelection();
        }
    }
    if (e->button() == Qt::RightButton) {
        if (!m_rightButtonDown)
            return; // already reported when the context menu opened
        m_rightButtonDown = false;
    }
    emit mouseUp(e->button());
}

// A double click selects the word; the drag that may follow, and a third
// click, go on from it.
void TRichEdit::mouseDoubleClickEvent(QMouseEvent *e)
{
    reportLink(e);
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint point = e->position().toPoint();
    m_pressInSelection.reset();
    m_mouse = {true, Unit::Word, m_doc.wordAt(positionAt(point))};
    selectRange(m_mouse.first.first, m_mouse.first.second);
    m_sinceDoubleClick.start();
    m_doubleClickPoint = point;
}

void TRichEdit::contextMenuEvent(QContextMenuEvent *e)
{
    // Here the context menu opens on the right button's press and then takes
    // its release, so the release is reported now, before the menu shows.
    if (m_rightButtonDown) {
        m_rightButtonDown = false;
        emit mouseUp(Qt::RightButton);
    }
    if (!m_popupMenu)
        return;
    emit contextMenuOpening(e->reason() == QContextMenuEvent::Mouse ? positionAt(e->pos())
                                                                    : m_cursor);
    m_popupMenu->exec(e->globalPos());
}

// ---- dropping text -------------------------------------------------------------------------

void TRichEdit::dragEnterEvent(QDragEnterEvent *e)
{
    dragMoveEvent(e);
}

// Text may be dropped while the journal is editable; where it would go in
// shows as a caret.
void TRichEdit::dragMoveEvent(QDragMoveEvent *e)
{
    if (!m_readOnly && e->mimeData()->hasText()) {
        e->acceptProposedAction();
        m_dropAt = positionAt(e->position().toPoint());
    } else {
        e->ignore();
        m_dropAt.reset();
    }
    viewport()->update();
}

void TRichEdit::dragLeaveEvent(QDragLeaveEvent *e)
{
    m_dropAt.reset();
    viewport()->update();
    e->accept();
}

void TRichEdit::dropEvent(QDropEvent *e)
{
    m_dropAt.reset();
    viewport()->update();
    guarded([&] { handleDrop(e); });
}

void TRichEdit::handleDrop(QDropEvent *e)
{
    if (m_readOnly || !e->mimeData()->hasText()) {
        e->ignore();
        return;
    }
    const qsizetype at = positionAt(e->position().toPoint());
    if (e->source() == this && e->dropAction() == Qt::MoveAction) {
        // The journal's own selection, moved: one undo step.
        const qsizetype from = selStart();
        const qsizetype length = selLength();
        if (at >= from && at <= from + length) {
            e->ignore(); // onto itself
            return;
        }
        m_doc.move(from, length, at, text::JournalDocument::Origin::User);
        moveCaret(at > from ? at : at + length, false);
        ensureVisible(caret());
    } else {
        moveCaret(at, false);
        // A drop the journal cannot take is refused, so that a program the
        // text was moved out of keeps it.
        if (!userInsert(e->mimeData()->text())) {
            e->ignore();
            return;
        }
    }
    e->acceptProposedAction();
}

} // namespace ui
