#pragma once

#include "text/textbuffer.h"

#include <optional>

namespace text
{

// A piece of one line of the journal that the view lays out on its own.
//
// A line of ordinary length is one block. A very long line (a journal of one
// 20 MB line, a pasted log) is cut into blocks of about kBlockLength
// characters, so that showing, typing into or scrolling through it costs what
// its visible part costs, never what the whole line costs. A cut falls just
// after a blank near the block's length where there is one, else at the block's
// length, never inside a character as the user sees it (a grapheme cluster:
// a letter with its marks, an emoji sequence); the view starts a new row there.
struct TextBlock {
    qsizetype line = 0;      // the line the block belongs to
    qsizetype lineStart = 0; // that line's first position
    qsizetype start = 0;     // the block's first position
    qsizetype end = 0;       // one past its last character
    bool lastInLine = true;  // whether end is the line's end (its CR, or the text's end)

    friend bool operator==(const TextBlock &, const TextBlock &) = default;
};

// Finds the blocks of a text. Where a block starts depends only on its line's
// start and its number in the line, so finding any block costs a few bounded
// scans, whatever the line's length.
class TextBlocks
{
public:
    static constexpr qsizetype kBlockLength = 8192;

    explicit TextBlocks(const TextBuffer &text) : m_text(text) {}

    // The block a position lies in. A position where one block of a line
    // ends and the next starts belongs to the next; the line's end to its last.
    TextBlock blockAt(qsizetype pos) const;
    // The block of a line with the given number (0 first), or the line's last
    // block when it has fewer.
    TextBlock blockOfLine(qsizetype line, qsizetype number) const;
    // The block's number within its line.
    qsizetype numberOf(const TextBlock &block) const;
    std::optional<TextBlock> next(const TextBlock &block) const;
    std::optional<TextBlock> previous(const TextBlock &block) const;
    // The text's very last block.
    TextBlock last() const;
    // Where a line ends (its CR, or the text's end). The last answer is kept,
    // so asking again for a very long line costs nothing.
    qsizetype lineEnd(qsizetype line) const;

    // The text changed at pos: `removed` code units went and `inserted` came,
    // with or without line breaks among them. Must be told of every change.
    void textChanged(qsizetype pos, qsizetype removed, qsizetype inserted, bool lineBreaks);
    // The whole text was replaced.
    void textReplaced() { m_known = {}; }

private:
    bool keepsClusters(qsizetype pos) const;
    qsizetype cutNear(qsizetype anchor) const;
    qsizetype startOfLine(qsizetype line) const;
    TextBlock make(qsizetype line, qsizetype lineStart, qsizetype number) const;
    TextBlock lastOfLine(qsizetype line, qsizetype lineStart, qsizetype lineEnd) const;

    const TextBuffer &m_text;
    struct KnownEnd {
        qsizetype line = -1;
        qsizetype start = 0;
        qsizetype end = 0;
    };
    mutable KnownEnd m_known;
};

} // namespace text
