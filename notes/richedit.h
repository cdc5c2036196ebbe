#pragma once

#include "links/linkrule.h"
#include "notes/textsearch.h"
#include "settings/journalfont.h"

#include <QPlainTextEdit>

#include <optional>

class QMenu;

// The notes editor: holds the journal while the program runs.
//
// Positions in its text are character offsets from 0 in which every line
// break counts as two characters (CR LF), as the journal is stored; search
// results, the selection and link ranges all count this way. The rest of the
// program sees only this interface, not the widget underneath.
class TRichEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr qsizetype kDefaultTextLimit = 0x7FFFFFF0;

    explicit TRichEdit(QWidget *parent = nullptr);

    // ---- text ----
    // The whole journal with CR LF line breaks.
    QString text() const;
    // Replaces the whole journal; line breaks are CR LF.
    void loadText(const QString &text);
    // Length of the journal, line breaks counted as two.
    qsizetype textLength() const;
    // Puts `text` followed by a line break at position 0, leaving the caret
    // right after it. Refuses (returns false, changes nothing) when the
    // journal would grow past the text limit.
    bool insertLineAtTop(const QString &text);
    qsizetype textLimit() const { return m_textLimit; }
    void setTextLimit(qsizetype limit) { m_textLimit = limit; }

    // Position of the first occurrence of `what` within [start, start + length), or -1.
    qsizetype findText(const QString &what, qsizetype start, qsizetype length,
                       int options = notes::FindNoOptions) const;

    // ---- selection ----
    qsizetype selStart() const;
    void setSelStart(qsizetype pos); // moves the caret, selecting nothing
    qsizetype selLength() const;
    void setSelLength(qsizetype length); // extends from the selection start
    QString selText() const;             // line breaks as CR LF
    void selectRange(qsizetype cpMin, qsizetype cpMax);
    void scrollCaret();
    void copyToClipboard();

    // ---- state ----
    // Read-only refuses the user's own changes only; the program's changes
    // and selecting, copying and links keep working.
    void setJournalReadOnly(bool readOnly);
    const settings::JournalFont &journalFont() const { return m_font; }
    void setJournalFont(const settings::JournalFont &font);
    void setPopupMenu(QMenu *menu) { m_popupMenu = menu; }

    // Switches link detection on: links are then shown and mouse activity
    // over them is reported to the window with a LinkEvent.
    void setLinkDetection(bool on);
    // The links on the visible lines, as character ranges.
    QList<std::pair<qsizetype, qsizetype>> visibleLinks() const;
    // The link under a point of the viewport, as a character range.
    std::optional<std::pair<qsizetype, qsizetype>> linkAt(QPoint viewportPos) const;

signals:
    // A mouse button was released over the editor (also the right button,
    // whose release the context menu takes on this platform).
    void mouseUp(Qt::MouseButton button);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;

private:
    qsizetype positionFromDoc(int docPos) const;
    int docFromPosition(qsizetype pos) const;
    void reportLink(QMouseEvent *e);
    void applyFontColor();
    void refreshLinkSelections();

    qsizetype m_textLimit = kDefaultTextLimit;
    settings::JournalFont m_font;
    QMenu *m_popupMenu = nullptr;
    bool m_linkDetection = false;
    bool m_rightButtonDown = false;
};
