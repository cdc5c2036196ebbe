#include "ui/richeditaccessible.h"

#include "ui/richedit.h"
#include "ui/spellingmarks.h"

#include <QAccessibleWidget>
#include <QTextBoundaryFinder>

namespace ui
{

namespace
{

// The text as screen readers are offered it: line breaks as "\n".
QString withNewlines(QString text)
{
    text.remove(u'\r');
    return text;
}

// Offsets are those screen readers see (a line break is one), turned into
// the editor's positions and back at this interface's edge.
class AccessibleRichEdit final : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit AccessibleRichEdit(TRichEdit *edit)
        : QAccessibleWidget(edit, QAccessible::EditableText)
    {
    }

    TRichEdit *edit() const { return static_cast<TRichEdit *>(widget()); }
    const text::TextBuffer &buffer() const { return edit()->buffer(); }
    int offset(qsizetype pos) const { return accessibleOffset(buffer(), pos); }
    qsizetype position(int offset) const { return positionOfAccessible(buffer(), offset); }
    QString textOf(qsizetype from, qsizetype to) const
    {
        return withNewlines(buffer().mid(from, to - from));
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // The cast must come before the conversion to void*: with two base classes, the text
        // interface lies at a different address from the object's first base.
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
            return edit()->textLength() <= TRichEdit::kLongestWholeText
                       ? withNewlines(edit()->text())
                       : QString();
        return QAccessibleWidget::text(t);
    }

    // QAccessibleTextInterface
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && edit()->selLength() > 0) {
            *startOffset = offset(edit()->selStart());
            *endOffset = offset(edit()->selStart() + edit()->selLength());
        }
    }
    int selectionCount() const override { return edit()->selLength() > 0 ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override
    {
        edit()->selectRange(position(startOffset), position(endOffset));
    }
    void removeSelection(int) override { edit()->setSelStart(edit()->selStart()); }
    void setSelection(int, int startOffset, int endOffset) override
    {
        edit()->selectRange(position(startOffset), position(endOffset));
    }
    int cursorPosition() const override
    {
        return offset(edit()->selLength() > 0 ? edit()->selStart() + edit()->selLength()
                                              : edit()->selStart());
    }
    void setCursorPosition(int pos) override { edit()->setSelStart(position(pos)); }
    // Any range may be asked for, even all of a journal of a gigabyte; the
    // answer is at most the piece of it that the whole text is offered up to.
    QString text(int startOffset, int endOffset) const override
    {
        const qsizetype from = position(startOffset);
        return textOf(from, qMin(position(endOffset), from + TRichEdit::kLongestWholeText));
    }
    int characterCount() const override
    {
        return int(buffer().length() - (buffer().lineCount() - 1));
    }
    QRect characterRect(int at) const override
    {
        const qsizetype pos = position(at);
        const QRect r = edit()->positionRect(pos);
        if (r.isNull())
            return {};
        const QRect next = edit()->positionRect(pos + 1);
        const int width = next.top() == r.top() ? qMax(1, next.x() - r.x()) : 1;
        return QRect(edit()->viewport()->mapToGlobal(r.topLeft()), QSize(width, r.height()));
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return offset(edit()->positionAt(edit()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int startIndex, int) override
    {
        const qsizetype keep = edit()->selStart();
        const qsizetype length = edit()->selLength();
        edit()->setSelStart(position(startIndex));
        edit()->scrollCaret();
        edit()->selectRange(keep, keep + length);
    }
    QString attributes(int at, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = at;
        if (!edit()->spellChecker())
            return {};
        // Offsets as everywhere here (a line break is one character), not
        // positions in the buffer.
        const qsizetype pos = position(at);
        const text::TextBlock block = std::as_const(*edit()).document().blocks().blockAt(pos);
        const QString blockText = edit()->buffer().mid(block.start, block.end - block.start);
        qsizetype start = 0;
        qsizetype end = 0;
        const QString found =
            spellingAttributes(*edit()->spellChecker(), blockText, pos - block.start, &start, &end);
        *startOffset = offset(block.start + start);
        *endOffset = offset(block.start + end);
        return found;
    }
    // Text around an offset: only the block the offset lies in is read (the
    // line, or its piece of a very long line), so these stay cheap on any
    // journal.
    QString textAtOffset(int at, QAccessible::TextBoundaryType type, int *startOffset,
                         int *endOffset) const override
    {
        const qsizetype pos = position(at);
        const text::TextBlock block = std::as_const(*edit()).document().blocks().blockAt(pos);
        const qsizetype start = block.start;
        const qsizetype end = block.end;
        const bool onLineBreak = pos == end && block.lastInLine && end < buffer().length();
        if (onLineBreak && type != QAccessible::LineBoundary &&
            type != QAccessible::ParagraphBoundary && type != QAccessible::NoBoundary) {
            *startOffset = offset(pos);
            *endOffset = *startOffset + 1;
            return QStringLiteral("\n");
        }
        if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary ||
            type == QAccessible::NoBoundary) {
            *startOffset = offset(start);
            *endOffset = offset(end);
            return textOf(start, end);
        }
        const QString lineText = buffer().mid(start, end - start);
        const auto boundary = type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                              : type == QAccessible::SentenceBoundary
                                  ? QTextBoundaryFinder::Sentence
                                  : QTextBoundaryFinder::Grapheme;
        QTextBoundaryFinder finder(boundary, lineText);
        finder.setPosition(int(qMin<qsizetype>(pos - start, lineText.size())));
        const int from = finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary();
        finder.setPosition(qMax(0, from));
        const int to = finder.toNextBoundary();
        const qsizetype fromPos = start + qMax(0, from);
        const qsizetype toPos = start + (to < 0 ? lineText.size() : to);
        *startOffset = offset(fromPos);
        *endOffset = offset(toPos);
        return textOf(fromPos, toPos);
    }
    // The piece before or after the one at an offset, found as that one is
    // (Qt's own answers would read the whole journal for it).
    QString textBeforeOffset(int at, QAccessible::TextBoundaryType type, int *startOffset,
                             int *endOffset) const override
    {
        int start = 0;
        int end = 0;
        textAtOffset(at, type, &start, &end);
        if (start <= 0) {
            *startOffset = *endOffset = 0;
            return {};
        }
        return textAtOffset(start - 1, type, startOffset, endOffset);
    }
    QString textAfterOffset(int at, QAccessible::TextBoundaryType type, int *startOffset,
                            int *endOffset) const override
    {
        int start = 0;
        int end = 0;
        textAtOffset(at, type, &start, &end);
        if (type == QAccessible::NoBoundary || end >= characterCount()) {
            *startOffset = *endOffset = characterCount();
            return {};
        }
        // A line's text stops before its line break; the next line starts after it.
        const bool lines =
            type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary;
        const bool atBreak = buffer().at(position(end)) == u'\r';
        return textAtOffset(lines && atBreak ? end + 1 : end, type, startOffset, endOffset);
    }
};

QAccessibleInterface *richEditFactory(const QString &, QObject *object)
{
    if (auto *edit = qobject_cast<TRichEdit *>(object))
        return new AccessibleRichEdit(edit);
    // Null tells Qt that this factory does not handle the object, so it can try others.
    return nullptr;
}

} // namespace

int accessibleOffset(const text::TextBuffer &text, qsizetype pos)
{
    pos = qBound<qsizetype>(0, pos, text.length());
    // Every line break before pos is one offset less than its CR LF.
    return int(pos - text.lineOf(pos));
}

qsizetype positionOfAccessible(const text::TextBuffer &text, int offset)
{
    // The last line that starts at or before the offset, found by halving:
    // line n starts at offset lineStart(n) - n.
    qsizetype low = 0;
    qsizetype high = text.lineCount() - 1;
    while (low < high) {
        const qsizetype middle = low + (high - low + 1) / 2;
        if (text.lineStart(middle) - middle <= offset)
            low = middle;
        else
            high = middle - 1;
    }
    return qBound(text.lineStart(low), qsizetype(offset) + low, text.lineEnd(low));
}

std::unique_ptr<QAccessibleTextCursorEvent>
textChangeEvent(QObject *editor, const text::TextBuffer &text, const text::TextEdit &edit)
{
    if (edit.removed.isEmpty() && edit.inserted.isEmpty())
        return nullptr;
    const int pos = accessibleOffset(text, edit.pos);
    if (edit.removed.isEmpty())
        return std::make_unique<QAccessibleTextInsertEvent>(editor, pos,
                                                            withNewlines(edit.inserted));
    if (edit.inserted.isEmpty())
        return std::make_unique<QAccessibleTextRemoveEvent>(editor, pos,
                                                            withNewlines(edit.removed));
    return std::make_unique<QAccessibleTextUpdateEvent>(editor, pos, withNewlines(edit.removed),
                                                        withNewlines(edit.inserted));
}

void installRichEditAccessibility()
{
    // A static local is initialised once, so repeated calls do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(richEditFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace ui
