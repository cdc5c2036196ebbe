#include "ui/layoutcache.h"

#include "links/linkrule.h"

namespace ui
{

void LayoutCache::setStyle(const Style &style)
{
    m_style = style;
    m_layouts.clear();
}

// The links that show in a block, whole. A block of a long line may cut an
// address in two, so the text looked at reaches into the neighbouring blocks,
// from the start of the word the block begins in to the end of the word it
// ends in, at most kLinkReach characters either way.
QList<std::pair<qsizetype, qsizetype>> LayoutCache::linksAround(const text::TextBlock &block,
                                                                const text::TextBuffer &text)
{
    const auto isBlank = [&](qsizetype i) {
        const QChar c = text.at(i);
        return c == u' ' || c == u'\t' || c == u'\r';
    };
    qsizetype from = block.start;
    for (qsizetype i = block.start - 1; i >= qMax(block.lineStart, block.start - kLinkReach); --i) {
        if (isBlank(i))
            break;
        from = i;
    }
    // A word longer than the reach: it is not looked into, as no link could
    // be told to start at the reach's edge.
    if (from > block.lineStart && !isBlank(from - 1))
        from = block.start;
    qsizetype to = block.end;
    if (!block.lastInLine) {
        const qsizetype limit = qMin(text.length(), block.end + kLinkReach);
        while (to < limit && !isBlank(to))
            ++to;
    }
    QList<std::pair<qsizetype, qsizetype>> found;
    for (const links::LinkSpan &span : links::findLinks(text.mid(from, to - from))) {
        const qsizetype start = from + span.start;
        const qsizetype end = from + span.end;
        if (end > block.start && start < block.end)
            found.append({start, end});
    }
    return found;
}

LayoutCache::Layout LayoutCache::layoutFor(const text::TextBlock &block,
                                           const text::TextBuffer &text, const QString &preedit,
                                           qsizetype preeditAt)
{
    const bool composing = preeditAt >= 0 && !preedit.isEmpty();
    if (!composing) {
        if (const auto it = m_layouts.find(block.start); it != m_layouts.end())
            return it->second;
    }
    if (m_layouts.size() > kKept)
        m_layouts.clear();

    auto layout =
        std::make_shared<BlockLayout>(text.mid(block.start, block.end - block.start), m_style.font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Each paragraph runs, and is aligned, in its own direction: the
    // direction of its first strong character. A block inside a long line
    // takes its line's, from the line's first block.
    const QString lineHead =
        block.start == block.lineStart
            ? layout->text()
            : text.mid(block.lineStart,
                       qMin(block.end, block.lineStart + text::TextBlocks::kBlockLength) -
                           block.lineStart);
    const bool rightToLeft = lineHead.isRightToLeft();
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    // QTextLayout aligns by the alignment as given, not mirrored by direction.
    option.setAlignment(rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    if (m_style.findLinks) {
        QTextCharFormat linkFormat;
        linkFormat.setForeground(m_style.linkColor);
        linkFormat.setFontUnderline(true);
        QList<QTextLayout::FormatRange> formats;
        for (const auto &[from, to] : linksAround(block, text)) {
            const qsizetype shownFrom = qMax(from, block.start);
            const qsizetype shownTo = qMin(to, block.end);
            formats.append({int(shownFrom - block.start), int(shownTo - shownFrom), linkFormat});
            layout->links.append({from, to});
        }
        layout->setFormats(formats);
    }
    if (composing)
        layout->setPreeditArea(int(preeditAt), preedit);

    layout->beginLayout();
    qreal y = 0;
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLineWidth(m_style.width);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    layout->endLayout();
    // A layout with text being composed is not kept: the next keystroke of
    // the input method changes it.
    if (!composing)
        m_layouts[block.start] = layout;
    return layout;
}

void LayoutCache::textChanged(const text::JournalDocument &doc, const text::TextEdit &edit)
{
    // From the start of the line the edit begins in to the end of the line it
    // ends in, in positions before the edit.
    const qsizetype delta = edit.inserted.size() - edit.removed.size();
    const qsizetype lineStart = doc.blocks().blockAt(edit.pos).lineStart;
    const qsizetype oldLineEnd =
        doc.blocks().lineEnd(doc.blocks().blockAt(edit.pos + edit.inserted.size()).line) - delta;
    const auto first = m_layouts.lower_bound(lineStart);
    const auto after = m_layouts.upper_bound(oldLineEnd);
    m_layouts.erase(first, after);
    if (delta == 0)
        return;
    // Every block behind the change starts delta further on.
    std::map<qsizetype, Layout> shifted;
    auto hint = shifted.end();
    for (auto it = m_layouts.begin(); it != m_layouts.end(); ++it)
        hint = shifted.emplace_hint(hint, it->first > oldLineEnd ? it->first + delta : it->first,
                                    std::move(it->second));
    m_layouts = std::move(shifted);
}

} // namespace ui
