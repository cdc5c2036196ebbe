#pragma once

#include "text/journaldocument.h"

#include <QColor>
#include <QFont>
#include <QTextLayout>

#include <map>
#include <memory>

namespace ui
{

// A block's layout, with the web addresses that show in it. A link shows as
// formats over the block's part of it; `links` holds each whole, in journal
// positions, also where it runs on into a neighbouring block of a long line.
class BlockLayout : public QTextLayout
{
public:
    using QTextLayout::QTextLayout;
    QList<std::pair<qsizetype, qsizetype>> links;
};

// The laid-out blocks of the journal, for the few on or near the screen.
//
// Each block is laid out once for the wrap width and font, with the web
// addresses in it found at the same time and kept with its layout (as
// formats: underlined in the link colour). After a change of the text only
// the blocks of the lines the change touched are dropped; the others keep
// their layouts, under their shifted positions.
class LayoutCache
{
public:
    using Layout = std::shared_ptr<BlockLayout>;
    // How far into the neighbouring blocks of a long line a link is followed.
    static constexpr qsizetype kLinkReach = 4096;

    // What every layout depends on; setting it empties the cache.
    struct Style {
        QFont font;
        int width = 1;
        bool findLinks = false;
        QColor linkColor;
    };
    void setStyle(const Style &style);

    // The block's layout. The text being composed by an input method
    // (preedit) goes in at preeditAt, a position in the block, when not -1.
    // Shared, so a layout in use stays alive when the cache is emptied.
    Layout layoutFor(const text::TextBlock &block, const text::TextBuffer &text,
                     const QString &preedit = QString(), qsizetype preeditAt = -1);

    // The document's text changed by edit: the blocks of the lines the edit
    // touched are dropped; those after them move with the text.
    void textChanged(const text::JournalDocument &doc, const text::TextEdit &edit);
    void drop(qsizetype blockStart) { m_layouts.erase(blockStart); }
    void clear() { m_layouts.clear(); }
    size_t size() const { return m_layouts.size(); }

private:
    static QList<std::pair<qsizetype, qsizetype>> linksAround(const text::TextBlock &block,
                                                              const text::TextBuffer &text);

    static constexpr size_t kKept = 512; // more, and the cache starts afresh

    Style m_style;
    std::map<qsizetype, Layout> m_layouts; // by the block's first position
};

} // namespace ui
