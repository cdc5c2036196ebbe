#include "ui/spellingmarks.h"

#include "spelling/spellchecker.h"

namespace ui
{

namespace
{

// The first and the last word of a block inside a long line may go on in the
// neighbouring block (the cut falls inside a run without blanks): they are
// left alone, as half a word is no word.
class BlockEdges
{
public:
    BlockEdges(QStringView text, const text::TextBlock &block)
        : m_cutAtStart(block.start != block.lineStart), m_cutAtEnd(!block.lastInLine)
    {
        for (qsizetype i = 0; i < text.size() && m_firstBlank < 0; ++i)
            if (text[i].isSpace())
                m_firstBlank = i;
        for (qsizetype i = text.size() - 1; i >= 0 && m_lastBlank < 0; --i)
            if (text[i].isSpace())
                m_lastBlank = i;
    }

    bool cuts(qsizetype start, qsizetype end) const
    {
        return (m_cutAtStart && (m_firstBlank < 0 || start < m_firstBlank)) ||
               (m_cutAtEnd && (m_lastBlank < 0 || end > m_lastBlank));
    }

private:
    bool m_cutAtStart;
    bool m_cutAtEnd;
    qsizetype m_firstBlank = -1;
    qsizetype m_lastBlank = -1;
};

} // namespace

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
    while (from > 0 && !text[from - 1].isSpace())
        --from;
    while (to < text.size() && !text[to].isSpace())
        ++to;
    const BlockEdges edges(text, block);
    const QTextCharFormat format = misspeltFormat();
    for (const spelling::WordSpan &w :
         checker.misspelt(QStringView(text).sliced(from, to - from))) {
        const int start = from + int(w.start);
        const int end = from + int(w.end);
        if (!edges.cuts(start, end))
            ranges.append({start, end - start, format});
    }
    return ranges;
}

std::optional<spelling::WordSpan> misspeltWordAt(spelling::SpellChecker &checker, QStringView text,
                                                 const text::TextBlock &block, qsizetype pos)
{
    const auto word = checker.misspeltAt(text, pos);
    if (word && BlockEdges(text, block).cuts(word->start, word->end))
        return std::nullopt;
    return word;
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
