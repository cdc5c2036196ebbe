#pragma once

#include <QLineEdit>

#include <memory>

class QTextLayout;

namespace spelling
{
class SpellChecker;
}

namespace ui
{

// The input line with its misspelt words underlined.
//
// QLineEdit takes no formats from outside (its text formats are for input
// methods only), so the marks are painted over the finished line: the line's
// text is laid out again in the same font, placed where the line edit placed
// its own from the caret's rectangle (the one place it tells), and drawn with
// transparent glyphs and the spell-check underline under the marked words.
// The text on screen stays the line edit's own, selection and caret included.
// A context menu the keyboard asks for (the Menu key, Shift+F10) is asked
// for at the caret, so that it is the caret's word the menu offers for.
class SpellLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit SpellLineEdit(QWidget *parent = nullptr);
    // The checker whose marks show; nullptr: none.
    void setSpellChecker(spelling::SpellChecker *checker);
    spelling::SpellChecker *spellChecker() const { return m_checker; }
    // The character ranges underlined now.
    QList<std::pair<int, int>> markedWords() const;
    // A character's rectangle in the widget's coordinates.
    QRect characterRect(int pos) const;

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    // The line's text laid out as the line edit lays it out, and where its
    // origin is in the widget.
    struct Placed {
        std::unique_ptr<QTextLayout> layout;
        QPointF origin;
    };
    Placed placedText() const;

    spelling::SpellChecker *m_checker = nullptr;
};

} // namespace ui
