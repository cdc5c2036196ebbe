#include "ui/layoutcache.h"

#include "links/linkrule.h"

namespace ui
{

void LayoutCache::setStyle(const Style &style)
{
    m_style = style;
    m_layouts.clear();
}

LayoutCache::Layout LayoutCache::layoutFor(const notes::TextBlock &block,
                                           const notes::TextBuffer &text, const QString &preedit,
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
        std::make_shared<QTextLayout>(text.mid(block.start, block.end - block.start), m_style.font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    if (m_style.findLinks) {
        QTextCharFormat linkFormat;
        linkFormat.setForeground(m_style.linkColor);
        linkFormat.setFontUnderline(true);
        QList<QTextLayout::FormatRange> formats;
        for (const links::LinkSpan &span : links::findLinks(layout->text()))
            formats.append({int(span.start), int(span.end - span.start), linkFormat});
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

void LayoutCache::textChanged(const notes::JournalDocument &doc, const notes::TextEdit &edit)
{
    // From the start of the line the edit begins in to the end of the line it
    // ends in, in positions before the edit.
    const qsizetype delta = edit.inserted.size() - edit.removed.size();
    const qsizetype lineStart = doc.blocks().blockAt(edit.pos).lineStart;
    const qsizetype oldLineEnd =
        doc.blocks().lineEnd(doc.text().lineOf(edit.pos + edit.inserted.size())) - delta;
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
