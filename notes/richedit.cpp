/*
 * A plain-text editor widget that presents its document to callers as if each line break took two
 * characters, CR LF, while Qt stores one separator. Positions going out pass through
 * positionFromDoc, and positions coming in through docFromPosition, so the selection, search
 * results and link ranges share one scale. Links are worked out again at each paint while
 * detection is on, and mouse events over one are sent to the window before the base class handles
 * them. The press, release and context menu handlers share a flag that keeps a right click from
 * being announced twice.
 */
#include "notes/richedit.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>

#include "notes/linkevent.h"

namespace
{

// Qt separates blocks with this character in both toRawText() and selectedText(), so one
// replacement serves the whole text and the selection.
constexpr QChar kParagraphSeparator(0x2029);

QString toCrLf(QString text)
{
    return text.replace(kParagraphSeparator, QStringLiteral("\r\n"));
}

} // namespace

TRichEdit::TRichEdit(QWidget *parent)
    : QPlainTextEdit(parent), m_font(settings::designJournalFont())
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setJournalReadOnly(true);
    setJournalFont(m_font);
}

// ---- positions ---------------------------------------------------------------
// The document holds one separator per line break; the journal counts two.
// So a position is the document position plus the number of line breaks
// before it, which is the block's number.

qsizetype TRichEdit::positionFromDoc(int docPos) const
{
    // In "ab", CR LF, "cd" the letter c is at document position 3 in block 1, which gives journal
    // position 4.
    return docPos + document()->findBlock(docPos).blockNumber();
}

// The inverse of positionFromDoc. With "ab", CR LF, "cd", block 1 starts at journal position 3 + 1
// = 4. Position 4 therefore gives document position 3, while position 3, between CR and LF, stays
// in block 0 and is cut back to 2, the end of "ab".
int TRichEdit::docFromPosition(qsizetype pos) const
{
    const QTextDocument *doc = document();
    if (pos <= 0)
        return 0;
    // The last block whose first character lies at or before pos.
    int lo = 0;
    int hi = doc->blockCount() - 1;
    while (lo < hi) {
        // The midpoint rounds up because lo = mid has to make progress: with lo 0 and hi 1,
        // rounding down would give 0 again and the loop would not end.
        const int mid = lo + (hi - lo + 1) / 2;
        if (doc->findBlockByNumber(mid).position() + qsizetype(mid) <= pos)
            lo = mid;
        else
            hi = mid - 1;
    }
    const QTextBlock block = doc->findBlockByNumber(lo);
    const qsizetype inBlock = pos - (block.position() + qsizetype(lo));
    // A position between CR and LF, or past the end, falls on the line's end.
    return block.position() + int(qMin<qsizetype>(inBlock, block.length() - 1));
}

// ---- text ----------------------------------------------------------------------

QString TRichEdit::text() const
{
    return toCrLf(document()->toRawText());
}

// The text limit is not consulted here; insertLineAtTop checks it. setPlainText also clears the
// undo history.
void TRichEdit::loadText(const QString &text)
{
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setPlainText(plain);
}

qsizetype TRichEdit::textLength() const
{
    const QTextDocument *doc = document();
    // characterCount() includes a final separator that is not part of the text, hence the first
    // minus one. Each block after the first then adds the second character of its line break:
    // "ab", CR LF, "cd" gives (6 - 1) + (2 - 1) = 6, and an empty document gives 0.
    return qsizetype(doc->characterCount() - 1) + (doc->blockCount() - 1);
}

bool TRichEdit::insertLineAtTop(const QString &text)
{
    // The 2 is the CR LF that will follow the text. Subtracting it from the limit, not adding it
    // to the length, keeps the sum from overflowing; a journal that lands exactly on the limit is
    // accepted.
    const qsizetype added = text.size() + 2;
    if (textLength() > m_textLimit - added)
        return false;
    QString plain = text + u'\n';
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Editing through a document cursor works in a read-only view too. After the insertion this
    // cursor stands behind the new line break, which is where the caret is wanted.
    QTextCursor cursor(document());
    cursor.setPosition(0);
    cursor.insertText(plain);
    // Only the caret moves; the view keeps its place.
    const int scroll = verticalScrollBar()->value();
    // setTextCursor may scroll to bring the caret into view, so the scroll value is read before it
    // and put back after.
    setTextCursor(cursor);
    verticalScrollBar()->setValue(scroll);
    return true;
}

qsizetype TRichEdit::findText(const QString &what, qsizetype start, qsizetype length,
                              int options) const
{
    // The search runs on a CR LF copy of the whole text, so start, length and the result need no
    // conversion, at the cost of building that copy for each call.
    return notes::findText(text(), what, start, length, options);
}

// ---- selection -------------------------------------------------------------------

qsizetype TRichEdit::selStart() const
{
    return positionFromDoc(textCursor().selectionStart());
}

void TRichEdit::setSelStart(qsizetype pos)
{
    QTextCursor cursor = textCursor();
    cursor.setPosition(docFromPosition(pos));
    setTextCursor(cursor);
}

// Both ends are converted separately, so a line break inside the selection counts as two:
// selecting from b to c in "ab", CR LF, "cd" gives 5 - 1 = 4.
qsizetype TRichEdit::selLength() const
{
    const QTextCursor cursor = textCursor();
    return positionFromDoc(cursor.selectionEnd()) - positionFromDoc(cursor.selectionStart());
}

void TRichEdit::setSelLength(qsizetype length)
{
    const qsizetype start = selStart();
    selectRange(start, start + length);
}

QString TRichEdit::selText() const
{
    return toCrLf(textCursor().selectedText());
}

// cpMin becomes the anchor and cpMax the caret. Values outside the text are pulled to its nearest
// end by docFromPosition.
void TRichEdit::selectRange(qsizetype cpMin, qsizetype cpMax)
{
    QTextCursor cursor = textCursor();
    cursor.setPosition(docFromPosition(cpMin));
    cursor.setPosition(docFromPosition(cpMax), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void TRichEdit::scrollCaret()
{
    ensureCursorVisible();
}

void TRichEdit::copyToClipboard()
{
    // An empty selection copies nothing and leaves the clipboard as it was.
    if (textCursor().hasSelection())
        copy();
}

// ---- state -------------------------------------------------------------------------

void TRichEdit::setJournalReadOnly(bool readOnly)
{
    // This must come first, since setReadOnly sets the interaction flags itself and would
    // overwrite those chosen below. Turning read-only off needs no more than this call, which
    // restores the editing flags.
    setReadOnly(readOnly);
    if (readOnly) // keep the caret and keyboard selection a read-only view lacks
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void TRichEdit::setJournalFont(const settings::JournalFont &font)
{
    m_font = font;
    setFont(font.font);
    applyFontColor();
}

void TRichEdit::applyFontColor()
{
    QPalette pal = palette();
    // The colour is resolved against a fresh palette because pal may already carry the text colour
    // of an earlier call.
    const QColor color = settings::resolveColor(m_font.color, QPalette());
    pal.setColor(QPalette::Active, QPalette::Text, color);
    pal.setColor(QPalette::Inactive, QPalette::Text, color);
    setPalette(pal);
}

// ---- links -------------------------------------------------------------------------

void TRichEdit::setLinkDetection(bool on)
{
    m_linkDetection = on;
    // Without tracking, moves arrive only while a button is held, and the pointer could not change
    // shape when it merely passes over a link.
    setMouseTracking(on);
    viewport()->update();
}

QList<std::pair<qsizetype, qsizetype>> TRichEdit::visibleLinks() const
{
    QList<std::pair<qsizetype, qsizetype>> ranges;
    if (!m_linkDetection)
        return ranges;
    const QPointF offset = contentOffset();
    const int bottom = viewport()->height();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        if (blockBoundingGeometry(block).translated(offset).top() > bottom)
            break;
        for (const links::LinkSpan &span : links::findLinks(block.text())) {
            // A link lies within one block and so contains no line break; only its start needs
            // converting, and its length carries over unchanged.
            const qsizetype start = positionFromDoc(block.position()) + span.start;
            ranges.append({start, start + (span.end - span.start)});
        }
    }
    return ranges;
}

void TRichEdit::refreshLinkSelections()
{
    // Links are found on the visible lines only, so a large journal costs
    // nothing extra; they are drawn as extra selections.
    QList<QTextEdit::ExtraSelection> selections;
    const QColor linkColor = palette().color(QPalette::Link);
    for (const auto &[from, to] : visibleLinks()) {
        QTextEdit::ExtraSelection sel;
        sel.cursor = QTextCursor(document());
        sel.cursor.setPosition(docFromPosition(from));
        sel.cursor.setPosition(docFromPosition(to), QTextCursor::KeepAnchor);
        sel.format.setForeground(linkColor);
        sel.format.setFontUnderline(true);
        selections.append(sel);
    }
    const QList<QTextEdit::ExtraSelection> current = extraSelections();
    const auto sameRanges = [](const QTextEdit::ExtraSelection &a,
                               const QTextEdit::ExtraSelection &b) {
        return a.cursor.selectionStart() == b.cursor.selectionStart() &&
               a.cursor.selectionEnd() == b.cursor.selectionEnd();
    };
    // Setting extra selections asks for another repaint, and this runs from paintEvent, so doing
    // it with unchanged ranges would repaint without end. The four-iterator form also treats lists
    // of different lengths as different.
    if (!std::equal(current.begin(), current.end(), selections.begin(), selections.end(),
                    sameRanges))
        setExtraSelections(selections);
}

std::optional<std::pair<qsizetype, qsizetype>> TRichEdit::linkAt(QPoint viewportPos) const
{
    if (!m_linkDetection)
        return std::nullopt;
    // This finds the nearest caret position even for a point in empty space, so the checks below
    // must confirm that the pointer is really on a character.
    const QTextCursor hit = cursorForPosition(viewportPos);
    const QTextBlock block = hit.block();
    const int inBlock = hit.position() - block.position();
    // The character under the pointer lies right of the caret position found,
    // or left of it when the pointer is left of the caret.
    const int charIndex = viewportPos.x() >= cursorRect(hit).x() ? inBlock : inBlock - 1;
    // A block's length includes its separator, so the last valid index is length - 2. An index of
    // -1 means the pointer is left of the line's first character.
    if (charIndex < 0 || charIndex >= block.length() - 1)
        return std::nullopt;
    QTextCursor before(document());
    before.setPosition(block.position() + charIndex);
    QTextCursor after(document());
    after.setPosition(block.position() + charIndex + 1);
    const QRect left = cursorRect(before);
    const QRect right = cursorRect(after);
    const bool onGlyphRow = viewportPos.y() >= left.top() && viewportPos.y() <= left.bottom();
    // When the character is the last on a wrapped row, the caret after it sits on the next row and
    // its x says nothing about this one; then only the left edge is tested.
    const bool onGlyph =
        left.top() == right.top() ? viewportPos.x() < right.x() : viewportPos.x() >= left.x();
    if (!onGlyphRow || !onGlyph)
        return std::nullopt;
    for (const links::LinkSpan &span : links::findLinks(block.text())) {
        if (charIndex >= span.start && charIndex < span.end) {
            const qsizetype start = positionFromDoc(block.position()) + span.start;
            return std::pair{start, start + (span.end - span.start)};
        }
    }
    return std::nullopt;
}

void TRichEdit::reportLink(QMouseEvent *e)
{
    const auto link = linkAt(e->position().toPoint());
    // The shape is set before the early return so that leaving a link brings the I-beam back.
    if (e->type() == QEvent::MouseMove)
        viewport()->setCursor(link ? Qt::PointingHandCursor : Qt::IBeamCursor);
    if (!link)
        return;
    const Qt::MouseButton button = e->type() == QEvent::MouseMove ? Qt::NoButton : e->button();
    LinkEvent report(e->type(), button, link->first, link->second);
    // sendEvent delivers before it returns, so the event can live on the stack.
    QCoreApplication::sendEvent(window(), &report);
}

// ---- mouse -------------------------------------------------------------------------

void TRichEdit::mousePressEvent(QMouseEvent *e)
{
    // Remembers that this press still owes a mouseUp. Whichever comes first, the context menu or
    // the release, emits it and clears the flag.
    if (e->button() == Qt::RightButton)
        m_rightButtonDown = true;
    reportLink(e);
    QPlainTextEdit::mousePressEvent(e);
}

void TRichEdit::mouseReleaseEvent(QMouseEvent *e)
{
    reportLink(e);
    QPlainTextEdit::mouseReleaseEvent(e);
    if (e->button() == Qt::RightButton) {
        if (!m_rightButtonDown)
            return; // already reported when the context menu opened
        m_rightButtonDown = false;
    }
    // Emitted after the base class has handled the release, so listeners see the selection as the
    // click left it.
    emit mouseUp(e->button());
}

void TRichEdit::mouseDoubleClickEvent(QMouseEvent *e)
{
    reportLink(e);
    QPlainTextEdit::mouseDoubleClickEvent(e);
}

void TRichEdit::mouseMoveEvent(QMouseEvent *e)
{
    reportLink(e);
    QPlainTextEdit::mouseMoveEvent(e);
}

void TRichEdit::contextMenuEvent(QContextMenuEvent *e)
{
    // Here the context menu opens on the right button's press and then takes
    // its release, so the release is reported now, before the menu shows.
    if (m_rightButtonDown) {
        // Cleared before exec below, which blocks until the menu closes. A menu opened from the
        // keyboard finds the flag unset and emits no mouseUp.
        m_rightButtonDown = false;
        emit mouseUp(Qt::RightButton);
    }
    if (m_popupMenu)
        m_popupMenu->exec(e->globalPos());
}

void TRichEdit::inputMethodEvent(QInputMethodEvent *e)
{
    // A read-only view still receives input-method text; it must not land.
    if (isReadOnly()) {
        e->ignore();
        return;
    }
    QPlainTextEdit::inputMethodEvent(e);
}

void TRichEdit::paintEvent(QPaintEvent *e)
{
    // Refreshing before the base class paints lets lines just scrolled into view show their links
    // in the same pass.
    if (m_linkDetection)
        refreshLinkSelections();
    QPlainTextEdit::paintEvent(e);
}
