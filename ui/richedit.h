#pragma once

#include "text/journaldocument.h"
#include "ui/blockviewport.h"
#include "ui/journalfont.h"
#include "ui/layoutcache.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QTextLayout;
namespace spelling
{
class SpellChecker;
}

namespace ui
{

class SelectionMimeData;

// The notes editor: holds the journal while the program runs.
//
// Positions in its text are character offsets from 0 in which every line
// break counts as two characters (CR LF), as the journal is stored; search
// results, the selection and link ranges all count this way. The window edits
// and reads the journal only through this interface; the keeper that saves it
// reads the document itself (document()) and is told of every change.
//
// It is made for journals of any size: the text is held once (the journal's
// bytes in a piece table, text::TextBuffer), and only the blocks on screen are laid out,
// wrapped and searched for links; a block is a line, or a piece of a very long
// one (text::TextBlocks). The scroll bar therefore has a fixed number of
// steps per line rather than per pixel; nothing ever wraps the whole journal.
class TRichEdit : public QAbstractScrollArea
{
    Q_OBJECT
public:
    static constexpr qsizetype kDefaultTextLimit = text::JournalDocument::kDefaultTextLimit;
    // The longest journal a screen reader is handed whole (as the value, or
    // when a new journal is loaded); a longer one is read through the text
    // interface, piece by piece.
    static constexpr qsizetype kLongestWholeText = 65536;

    explicit TRichEdit(QWidget *parent = nullptr);
    ~TRichEdit() override;

    // ---- text ----
    // The whole journal with CR LF line breaks.
    QString text() const { return m_doc.text().toString(); }
    const text::TextBuffer &buffer() const { return m_doc.text(); }
    // The journal with its history; every change to it goes through here.
    text::JournalDocument &document() { return m_doc; }
    const text::JournalDocument &document() const { return m_doc; }
    // Replaces the whole journal (line breaks of any kind).
    void loadText(const QString &text);
    void loadBuffer(text::TextBuffer &&text);
    // Length of the journal, line breaks counted as two.
    qsizetype textLength() const { return m_doc.length(); }
    // Puts `text` at position 0, leaving the caret right after it and the
    // view where it is. Refuses (returns false, changes nothing) when the
    // journal would grow past the text limit.
    bool insertAtTop(const QString &text);
    qsizetype textLimit() const { return m_doc.textLimit(); }
    void setTextLimit(qsizetype limit) { m_doc.setTextLimit(limit); }

    // How findText looks for a text.
    enum FindOption {
        FindNoOptions = 0,
        FindMatchCase = 1, // letter case must match
        FindWholeWord = 2, // the occurrence must stand as a word of its own
    };
    // Position of the first occurrence of `what` within [start, start + length), or -1.
    qsizetype findText(const QString &what, qsizetype start, qsizetype length,
                       int options = FindNoOptions) const;

    // ---- selection ---- (none of these scrolls; scrollCaret does)
    qsizetype selStart() const { return qMin(m_cursor, m_anchor); }
    void setSelStart(qsizetype pos); // moves the caret, selecting nothing
    qsizetype selLength() const { return qAbs(m_cursor - m_anchor); }
    void setSelLength(qsizetype length); // extends from the selection start
    QString selText() const;             // line breaks as CR LF
    void selectRange(qsizetype cpMin, qsizetype cpMax);
    void selectAll();
    void scrollCaret();
    void copyToClipboard();

    // ---- state ----
    // Read-only refuses the user's own changes only; the program's changes
    // and selecting, copying and links keep working.
    bool isReadOnly() const { return m_readOnly; }
    void setJournalReadOnly(bool readOnly);
    const JournalFont &journalFont() const { return m_font; }
    void setJournalFont(const JournalFont &font);
    void setPopupMenu(QMenu *menu) { m_popupMenu = menu; }
    // The checker whose marks show under misspelt words; nullptr: none.
    void setSpellChecker(spelling::SpellChecker *checker);
    spelling::SpellChecker *spellChecker() const { return m_spellChecker; }

    // Switches link detection on: links are then shown and mouse activity
    // over them is reported to the window with a LinkEvent.
    void setLinkDetection(bool on);
    // The links on the visible lines, as character ranges.
    QList<std::pair<qsizetype, qsizetype>> visibleLinks() const;
    // The link under a point of the viewport, as a character range.
    std::optional<std::pair<qsizetype, qsizetype>> linkAt(QPoint viewportPos) const;

    // ---- geometry ----
    // The caret's rectangle in viewport coordinates (empty when off screen).
    QRect cursorRect() const { return m_view.caretRect(caret()); }
    QRect positionRect(qsizetype pos) const;
    // The position nearest to a point of the viewport.
    qsizetype positionAt(QPoint viewportPos) const;
    qsizetype firstVisibleLine() const { return m_view.top().line; }

    // ---- the user's editing commands (refused while read-only) ----
    void cut();
    void paste();
    void undo();
    void redo();

    // The caret moves of the keyboard.
    enum class Motion {
        NextChar,
        PreviousChar,
        NextWord,
        PreviousWord,
        NextLine,
        PreviousLine,
        StartOfLine,
        EndOfLine,
        StartOfDocument,
        EndOfDocument,
        NextPage,
        PreviousPage,
    };

signals:
    // A mouse button was released over the editor (also the right button,
    // whose release the context menu takes on this platform).
    void mouseUp(Qt::MouseButton button);
    // The user's edit or command could not be done (the message to show);
    // the journal is as it was before it.
    void failed(const QString &message);
    // The context menu is about to open for a position: the one clicked, or
    // the caret's when the keyboard asked.
    void contextMenuOpening(qsizetype pos);

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void changeEvent(QEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dragLeaveEvent(QDragLeaveEvent *e) override;
    void dropEvent(QDropEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void timerEvent(QTimerEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    bool event(QEvent *e) override;

private:
    // layout of the visible blocks
    LayoutCache::Layout layoutFor(const text::TextBlock &block) const;
    static bool blockHolds(const text::TextBlock &block, qsizetype pos);
    void invalidateLayouts();
    int wrapWidth() const;

    // scrolling
    void viewMoved(); // the scroll bar follows the view, which is repainted
    void scrollBarAction(int action);
    void scrollByPixels(int dy);
    void updateScrollRange();
    void ensureVisible(const Caret &caret);

    // caret and selection
    Caret caret() const { return {m_cursor, m_caretAtRowEnd}; }
    void moveCaret(qsizetype pos, bool keepAnchor);
    void moveCaret(const Caret &caret, bool keepAnchor);
    void placeCaret(const Caret &caret, bool keepAnchor); // as a move, but typing goes on
    void restartBlink();
    void publishSelection();
    void tellSelection();

    // editing
    // What an edit of the user's is, for the undo steps it makes.
    enum class EditKind { Other, Typing, Deleting };
    // Replaces the selection by text; false when nothing changed (protected,
    // nothing to do, or past the text limit).
    bool userInsert(const QString &text, EditKind kind = EditKind::Other);
    void userDelete(bool forward, bool word = false);
    void afterUndoOrRedo(const std::optional<text::TextEdit> &made);
    void documentChanged(const text::TextEdit &edit);
    void documentReset();
    void textWasChanged();
    void announceTextChange(const text::TextEdit &edit);

    void reportLink(QMouseEvent *e);
    void guarded(const std::function<void()> &work);
    void handleKeyPress(QKeyEvent *e);
    void moveBy(Motion motion, bool select);
    void pageBy(int direction, bool select);
    void handleInputMethod(QInputMethodEvent *e);
    void handleDrop(QDropEvent *e);
    void handleMousePress(QMouseEvent *e);
    void handleMouseMove(QMouseEvent *e);
    void dragSelectTo(QPoint p);
    void dragSelection();
    text::TextSnapshot selectionSnapshot() const;
    QColor textColor() const;

    text::JournalDocument m_doc;
    qsizetype m_cursor = 0;
    qsizetype m_anchor = 0;
    bool m_caretAtRowEnd = false; // the caret is at the end of a softly wrapped row
    int m_desiredX = -1;          // the column kept by up and down moves
    BlockViewport m_view;
    bool m_syncingScrollBar = false;

    JournalFont m_font;
    QMenu *m_popupMenu = nullptr;
    spelling::SpellChecker *m_spellChecker = nullptr;
    bool m_readOnly = true;
    bool m_linkDetection = false;
    bool m_rightButtonDown = false;

    // What a drag of the left button selects by: characters, or whole words
    // after a double click, whole lines after a triple click.
    enum class Unit { Character, Word, Line };
    struct MouseSelection {
        bool active = false; // the button is held and selects
        Unit unit = Unit::Character;
        std::pair<qsizetype, qsizetype> first; // the word or line the clicks selected
    };
    std::pair<qsizetype, qsizetype> unitAt(qsizetype pos, Unit unit) const;
    MouseSelection m_mouse;
    std::optional<QPoint> m_pressInSelection; // a drag of the selected text may start here
    QElapsedTimer m_sinceDoubleClick;         // a click soon after, in the same place, is a third
    QPoint m_doubleClickPoint;
    std::optional<qsizetype> m_dropAt; // where text dragged over the view would go in
    bool m_selectionTold = false;      // screen readers were last told of a selection, not a caret
    bool m_caretShown = false;
    QRect m_caretArea; // where the caret was last painted, or nothing
    QBasicTimer m_blink;
    QBasicTimer m_autoScroll; // scrolls while a drag is held outside the view
    QPoint m_dragPoint;       // where that drag is held
    QString m_preedit;

    mutable LayoutCache m_layouts;
};

} // namespace ui
