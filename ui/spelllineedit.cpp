/*
 * Paints spelling marks over a line edit's text and turns keyboard menu requests into
 * customContextMenuRequested signals. A repaint runs the checker afresh through markedWords(),
 * then placedText() builds a throwaway layout that is drawn over the finished widget.
 * characterRect() measures on the same kind of layout, so its rectangles agree with the marks.
 * Nothing is cached between calls; the checker pointer is the only state kept.
 */
#include "ui/spelllineedit.h"

#include "spelling/spellchecker.h"
#include "ui/spellingmarks.h"
#include "ui/spelllineeditaccessible.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFrame>
#include <QTextLayout>

namespace ui
{

SpellLineEdit::SpellLineEdit(QWidget *parent) : QLineEdit(parent)
{
    installSpellLineEditAccessibility();
}

void SpellLineEdit::setSpellChecker(spelling::SpellChecker *checker)
{
    // The pointer is never deleted here, so the checker must outlive this widget or be replaced
    // with nullptr first.
    m_checker = checker;
    update();
}

QList<std::pair<int, int>> SpellLineEdit::markedWords() const
{
    QList<std::pair<int, int>> marked;
    // The ranges index text() but are drawn on displayText(), which other echo modes mask or leave
    // empty.
    if (!m_checker || echoMode() != QLineEdit::Normal)
        return marked;
    for (const spelling::WordSpan &w : m_checker->misspelt(text()))
        marked.append({int(w.start), int(w.end)});
    return marked;
}

SpellLineEdit::Placed SpellLineEdit::placedText() const
{
    Placed placed{std::make_unique<QTextLayout>(displayText(), font()), QPointF()};
    placed.layout->beginLayout();
    const QTextLine line = placed.layout->createLine();
    placed.layout->endLayout();
    // The line edit's caret rectangle begins 5 pixels before the caret's x
    // and at the top of its text line.
    const QRect caret = cursorRect();
    // Subtracting the caret's offset within the text also accounts for scrolling: with caret.x()
    // 40 and cursorToX() 62, the origin is 40 + 5 - 62 = -17.
    placed.origin = QPointF(caret.x() + 5 - line.cursorToX(cursorPosition()), caret.y());
    return placed;
}

QRect SpellLineEdit::characterRect(int pos) const
{
    const Placed placed = placedText();
    const QTextLine line = placed.layout->lineAt(0);
    const qreal from = line.cursorToX(pos);
    // The clamp gives the position after the last character a rectangle of zero width.
    const qreal to = line.cursorToX(qMin(pos + 1, int(displayText().size())));
    // In right-to-left text the next position lies to the left, hence the minimum and the absolute
    // width.
    return QRectF(placed.origin.x() + qMin(from, to), placed.origin.y(), qAbs(to - from),
                  line.height())
        .toAlignedRect();
}

void SpellLineEdit::paintEvent(QPaintEvent *e)
{
    QLineEdit::paintEvent(e);
    const QList<std::pair<int, int>> marked = markedWords();
    if (marked.isEmpty())
        return;
    QTextCharFormat mark = misspeltFormat();
    mark.setForeground(Qt::transparent);
    QList<QTextLayout::FormatRange> marks;
    // A FormatRange takes a start and a length, so a word spanning 4 to 9 becomes {4, 5}.
    for (const auto &[from, to] : marked)
        marks.append({from, to - from, mark});
    const Placed placed = placedText();
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect area = style()
                           ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                           .marginsRemoved(textMargins());
    QPainter painter(this);
    // A scrolled line's layout reaches beyond the visible part, and without the clip its marks
    // would run over the frame and margins.
    painter.setClipRect(area);
    // The marks are drawn as the journal draws them, over the text; the
    // text itself in a pen that leaves no trace.
    painter.setPen(Qt::transparent);
    placed.layout->draw(&painter, placed.origin, marks);
}

bool SpellLineEdit::event(QEvent *e)
{
    if (e->type() == QEvent::ContextMenu && contextMenuPolicy() == Qt::CustomContextMenu &&
        static_cast<QContextMenuEvent *>(e)->reason() == QContextMenuEvent::Keyboard) {
        emit customContextMenuRequested(cursorRect().center());
        return true;
    }
    return QLineEdit::event(e);
}

void SpellLineEdit::keyPressEvent(QKeyEvent *e)
{
    // The keyboard's other way to the context menu, beside the Menu key.
    if (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier &&
        contextMenuPolicy() == Qt::CustomContextMenu) {
        emit customContextMenuRequested(cursorRect().center());
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

} // namespace ui
