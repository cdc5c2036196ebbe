/*
 * Presents a SpellLineEdit to assistive technology as editable text with spelling attributes. Qt
 * calls the factory with an object, and the adapter it returns answers each query from the live
 * widget, keeping no text or selection of its own. Offsets are character positions with an
 * exclusive end, while rectangles and points are converted between widget and screen coordinates.
 * The factory has to be registered before Qt first asks for a widget's interface, which the
 * SpellLineEdit constructor sees to.
 */
#include "ui/spelllineeditaccessible.h"

#include "ui/spellingmarks.h"
#include "ui/spelllineedit.h"

#include <QAccessibleWidget>

namespace ui
{

namespace
{

class AccessibleSpellLineEdit final : public QAccessibleWidget,
                                      public QAccessibleTextInterface,
                                      public QAccessibleEditableTextInterface
{
public:
    explicit AccessibleSpellLineEdit(SpellLineEdit *edit)
        : QAccessibleWidget(edit, QAccessible::EditableText)
    {
    }

    SpellLineEdit *edit() const { return static_cast<SpellLineEdit *>(widget()); }

    // Each interface is a separate base class with its own address inside the object, so the cast
    // must happen before the pointer becomes void *. Other types are left to the base class.
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = edit()->isReadOnly();
        s.editable = !edit()->isReadOnly();
        // Any echo mode but Normal counts as a password field, including the one that shows
        // nothing.
        s.passwordEdit = edit()->echoMode() != QLineEdit::Normal;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        // The displayed text keeps a masked field masked for screen readers too; text(int, int)
        // and characterCount() use it as well, so offsets match.
        if (t == QAccessible::Value)
            return edit()->displayText();
        return QAccessibleWidget::text(t);
    }
    void setText(QAccessible::Text t, const QString &text) override
    {
        if (t == QAccessible::Value)
            edit()->setText(text);
        else
            QAccessibleWidget::setText(t, text);
    }

    // QAccessibleTextInterface
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && edit()->hasSelectedText()) {
            *startOffset = edit()->selectionStart();
            *endOffset = edit()->selectionEnd();
        }
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    // A line edit holds one selection at most, so adding one replaces whatever was selected.
    void addSelection(int startOffset, int endOffset) override
    {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int) override { edit()->deselect(); }
    void setSelection(int, int startOffset, int endOffset) override
    {
        // QLineEdit wants a length instead of an end: offsets 3 and 8 become setSelection(3, 5).
        edit()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override
    {
        return edit()->displayText().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(edit()->displayText().size()); }
    QRect characterRect(int offset) const override
    {
        const QRect r = edit()->characterRect(offset);
        // Accessibility clients work in screen coordinates, so only the corner is mapped and the
        // size stays.
        return QRect(edit()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint p = edit()->mapFromGlobal(point);
        // Points outside the widget give -1, since cursorPositionAt() would otherwise answer with
        // a position for them too.
        return edit()->rect().contains(p) ? edit()->cursorPositionAt(p) : -1;
    }
    // The line edit scrolls to keep its caret visible, so scrolling here also moves the caret and
    // drops any selection.
    void scrollToSubstring(int startIndex, int) override { edit()->setCursorPosition(startIndex); }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        // With no checker or a masked field, the answer is no attributes and an empty range at the
        // offset.
        if (!edit()->spellChecker() || edit()->echoMode() != QLineEdit::Normal)
            return {};
        qsizetype start = 0;
        qsizetype end = 0;
        const QString found =
            spellingAttributes(*edit()->spellChecker(), edit()->text(), offset, &start, &end);
        *startOffset = int(start);
        *endOffset = int(end);
        return found;
    }

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override
    {
        replaceText(startOffset, endOffset, QString());
    }
    void insertText(int offset, const QString &text) override
    {
        // Moving the caret first clears the selection, which insert() would otherwise overwrite.
        edit()->setCursorPosition(offset);
        edit()->insert(text);
    }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        // insert() replaces the selected text, so selecting the range first makes this one edit;
        // deleteText() relies on it with an empty string.
        edit()->setSelection(startOffset, endOffset - startOffset);
        edit()->insert(text);
    }
};

QAccessibleInterface *spellLineEditFactory(const QString &, QObject *object)
{
    if (auto *edit = qobject_cast<SpellLineEdit *>(object))
        return new AccessibleSpellLineEdit(edit);
    // A null result tells Qt that this factory does not handle the object, so it goes on looking
    // for another interface.
    return nullptr;
}

} // namespace

void installSpellLineEditAccessibility()
{
    // Every SpellLineEdit constructor calls this function, but a static local's initialiser runs
    // only on the first call.
    static const bool installed = [] {
        QAccessible::installFactory(spellLineEditFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace ui
