#include "ui/spelllineedit.h"

#include "spelling/spellchecker.h"
#include "ui/spellingmarks.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFrame>
#include <QTextLayout>

namespace ui
{

SpellLineEdit::SpellLineEdit(QWidget *parent) : QLineEdit(parent) {}

void SpellLineEdit::setSpellChecker(spelling::SpellChecker *checker)
{
    m_checker = checker;
    update();
}

QList<std::pair<int, int>> SpellLineEdit::markedWords() const
{
    QList<std::pair<int, int>> marked;
    if (!m_checker || echoMode() != QLineEdit::Normal)
        return marked;
    for (const spelling::WordSpan &w : m_checker->misspelt(text()))
        marked.append({int(w.start), int(w.end)});
    return marked;
}

void SpellLineEdit::paintEvent(QPaintEvent *e)
{
    QLineEdit::paintEvent(e);
    const QList<std::pair<int, int>> marked = markedWords();
    if (marked.isEmpty())
        return;
    QTextLayout layout(displayText(), font());
    QList<QTextLayout::FormatRange> formats;
    QTextCharFormat invisible;
    invisible.setForeground(Qt::transparent);
    formats.append({0, int(displayText().size()), invisible});
    QTextCharFormat mark = misspeltFormat();
    mark.setForeground(Qt::transparent);
    for (const auto &[from, to] : marked)
        formats.append({from, to - from, mark});
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return;
    // The line edit's caret rectangle begins 5 pixels before the caret's x
    // and at the top of its text line.
    const QRect caret = cursorRect();
    const qreal x = caret.x() + 5 - line.cursorToX(cursorPosition());
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect area = style()
                           ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                           .marginsRemoved(textMargins());
    QPainter painter(this);
    painter.setClipRect(area);
    layout.draw(&painter, QPointF(x, caret.y()));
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
