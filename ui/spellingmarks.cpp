#include "ui/spellingmarks.h"

#include "spelling/spellchecker.h"

namespace ui
{

QTextCharFormat misspeltFormat()
{
    QTextCharFormat format;
    format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    format.setUnderlineColor(Qt::red);
    return format;
}

QList<QTextLayout::FormatRange> misspeltRanges(spelling::SpellChecker &checker,
                                               const QTextLayout &layout,
                                               const text::TextBlock &block, const QRectF &area)
{
    QList<QTextLayout::FormatRange> ranges;
    if (!checker.isEnabled() || !layout.preeditAreaText().isEmpty())
        return ranges;
    // The rows in the area, as one stretch of the block's text.
    int from = -1;
    int to = -1;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine row = layout.lineAt(i);
        if (row.y() + row.height() < area.top())
            continue;
        if (row.y() > area.bottom())
            break;
        if (from < 0)
            from = row.textStart();
        to = row.textStart() + row.textLength();
    }
    if (from < 0)
        return ranges;
    const QString text = layout.text();
    // A stretch that starts or ends in the middle of a word (a row wrapped
    // inside one, or a block's edge in a long line) reaches on to the word's
    // edge, so the word is judged whole.
    const auto wordChar = [&](int i) { return !text[i].isSpace(); };
    while (from > 0 && wordChar(from - 1))
        --from;
    while (to < text.size() && wordChar(to))
        ++to;
    // The first and the last word of a block inside a long line may go on in
    // the neighbouring block: they are left alone.
    qsizetype firstBlank = -1;
    qsizetype lastBlank = -1;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!wordChar(int(i))) {
            firstBlank = i;
            break;
        }
    for (qsizetype i = text.size() - 1; i >= 0; --i)
        if (!wordChar(int(i))) {
            lastBlank = i;
            break;
        }
    const bool cutAtStart = block.start != block.lineStart;
    const bool cutAtEnd = !block.lastInLine;
    const QTextCharFormat format = misspeltFormat();
    for (const spelling::WordSpan &w :
         checker.misspelt(QStringView(text).sliced(from, to - from))) {
        const int start = from + int(w.start);
        const int end = from + int(w.end);
        if ((cutAtStart && (firstBlank < 0 || start < firstBlank)) ||
            (cutAtEnd && (lastBlank < 0 || end > lastBlank)))
            continue;
        ranges.append({start, end - start, format});
    }
    return ranges;
}

QString spellingAttributes(spelling::SpellChecker &checker, QStringView text, qsizetype pos,
                           qsizetype *start, qsizetype *end)
{
    *start = 0;
    *end = text.size();
    for (const spelling::WordSpan &w : checker.misspelt(text)) {
        if (pos >= w.start && pos < w.end) {
            *start = w.start;
            *end = w.end;
            return QStringLiteral("invalid:spelling;");
        }
        if (w.end <= pos)
            *start = w.end;
        else if (w.start < *end)
            *end = w.start;
    }
    return QString();
}

} // namespace ui
