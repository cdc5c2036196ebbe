#include "ui/richeditaccessible.h"

#include "ui/richedit.h"
#include "ui/spellingmarks.h"

#include <QAccessibleWidget>
#include <QTextBoundaryFinder>

namespace ui
{

namespace
{

// Offsets are the editor's positions (line breaks count as two).
class AccessibleRichEdit final : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit AccessibleRichEdit(TRichEdit *edit)
        : QAccessibleWidget(edit, QAccessible::EditableText)
    {
    }

    TRichEdit *edit() const { return static_cast<TRichEdit *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.multiLine = true;
        s.readOnly = edit()->isReadOnly();
        s.editable = !edit()->isReadOnly();
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        // The whole journal may be huge; its text is read through the text interface.
        if (t == QAccessible::Value)
            return edit()->textLength() <= TRichEdit::kLongestWholeText ? edit()->text()
                                                                        : QString();
        return QAccessibleWidget::text(t);
    }

    // QAccessibleTextInterface
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && edit()->selLength() > 0) {
            *startOffset = int(edit()->selStart());
            *endOffset = int(edit()->selStart() + edit()->selLength());
        }
    }
    int selectionCount() const override { return edit()->selLength() > 0 ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override
    {
        edit()->selectRange(startOffset, endOffset);
    }
    void removeSelection(int) override { edit()->setSelStart(edit()->selStart()); }
    void setSelection(int, int startOffset, int endOffset) override
    {
        edit()->selectRange(startOffset, endOffset);
    }
    int cursorPosition() const override
    {
        return int(edit()->selLength() > 0 ? edit()->selStart() + edit()->selLength()
                                           : edit()->selStart());
    }
    void setCursorPosition(int position) override { edit()->setSelStart(position); }
    QString text(int startOffset, int endOffset) const override
    {
        return edit()->buffer().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(edit()->textLength()); }
    QRect characterRect(int offset) const override
    {
        const QRect r = edit()->positionRect(offset);
        if (r.isNull())
            return {};
        const QRect next = edit()->positionRect(offset + 1);
        const int width = next.top() == r.top() ? qMax(1, next.x() - r.x()) : 1;
        return QRect(edit()->viewport()->mapToGlobal(r.topLeft()), QSize(width, r.height()));
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return int(edit()->positionAt(edit()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int startIndex, int) override
    {
        const qsizetype keep = edit()->selStart();
        const qsizetype length = edit()->selLength();
        edit()->setSelStart(startIndex);
        edit()->scrollCaret();
        edit()->selectRange(keep, keep + length);
    }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        if (!edit()->spellChecker())
            return {};
        const text::TextBlock block = std::as_const(*edit()).document().blocks().blockAt(offset);
        const QString blockText = edit()->buffer().mid(block.start, block.end - block.start);
        qsizetype start = 0;
        qsizetype end = 0;
        const QString found = spellingAttributes(*edit()->spellChecker(), blockText,
                                                 offset - block.start, &start, &end);
        *startOffset = int(block.start + start);
        *endOffset = int(block.start + end);
        return found;
    }
    // Text around an offset: only the block the offset lies in is read (the
    // line, or its piece of a very long line), so these stay cheap on any
    // journal.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                         int *endOffset) const override
    {
        const text::TextBuffer &text = edit()->buffer();
        const text::TextBlock block = std::as_const(*edit()).document().blocks().blockAt(offset);
        const qsizetype start = block.start;
        const qsizetype end = block.end;
        if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary ||
            type == QAccessible::NoBoundary) {
            *startOffset = int(start);
            *endOffset = int(end);
            return text.mid(start, end - start);
        }
        const QString lineText = text.mid(start, end - start);
        const auto boundary = type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                              : type == QAccessible::SentenceBoundary
                                  ? QTextBoundaryFinder::Sentence
                                  : QTextBoundaryFinder::Grapheme;
        QTextBoundaryFinder finder(boundary, lineText);
        finder.setPosition(int(qMin<qsizetype>(offset - start, lineText.size())));
        const int from = finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary();
        finder.setPosition(qMax(0, from));
        const int to = finder.toNextBoundary();
        *startOffset = int(start) + qMax(0, from);
        *endOffset = int(start) + (to < 0 ? int(lineText.size()) : to);
        return text.mid(*startOffset, *endOffset - *startOffset);
    }
};

QAccessibleInterface *richEditFactory(const QString &, QObject *object)
{
    if (auto *edit = qobject_cast<TRichEdit *>(object))
        return new AccessibleRichEdit(edit);
    return nullptr;
}

} // namespace

std::unique_ptr<QAccessibleTextCursorEvent> textChangeEvent(QObject *editor,
                                                            const text::TextEdit &edit)
{
    const int pos = int(edit.pos);
    if (edit.removed.isEmpty() && edit.inserted.isEmpty())
        return nullptr;
    if (edit.removed.isEmpty())
        return std::make_unique<QAccessibleTextInsertEvent>(editor, pos, edit.inserted);
    if (edit.inserted.isEmpty())
        return std::make_unique<QAccessibleTextRemoveEvent>(editor, pos, edit.removed);
    return std::make_unique<QAccessibleTextUpdateEvent>(editor, pos, edit.removed, edit.inserted);
}

void installRichEditAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(richEditFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace ui
