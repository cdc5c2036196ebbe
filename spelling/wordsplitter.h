#pragma once

#include <QList>
#include <QStringView>

namespace spelling
{

// A word inside a piece of text: characters [start, end).
struct WordSpan {
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype length() const { return end - start; }
    friend bool operator==(const WordSpan &, const WordSpan &) = default;
};

// Whether a line is an entry's header ("v 2010-05-09 v"), which is never checked.
bool isEntryHeader(QStringView line);

// The words of one line (or of a piece of one) that a dictionary is asked
// about, in order. Words are found by Unicode's word boundaries, so an
// apostrophe inside a word ("don't", "l’homme") keeps it whole, a hyphen
// splits it ("well-known" is two words), and combining marks stay with their
// letter. Never a word: an entry's header, web and e-mail addresses, numbers,
// words with a digit or an underscore in them ("mp3", "2nd", "foo_bar"), and
// text in scripts written without blanks between words (Chinese, Japanese,
// Thai and their like), which no dictionary of the desktop can split.
QList<WordSpan> wordsToCheck(QStringView text);

} // namespace spelling
