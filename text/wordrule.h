#pragma once

#include <QChar>

namespace text
{

// The characters words are made of, for whole-word search: letters, digits,
// underscores, and the marks and joiners that belong to a letter (the accent
// of a decomposed é, the vowel signs of Devanagari and Arabic, ZWJ and ZWNJ).
// Word moves and double clicks follow Unicode's word boundaries, which agree.
inline bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c.isMark() || c == u'\u200c' || c == u'\u200d';
}

} // namespace text
