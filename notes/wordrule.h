#pragma once

#include <QChar>

namespace notes
{

enum FindOption {
    FindNoOptions = 0,
    FindMatchCase = 1, // letter case must match
    FindWholeWord = 2, // the occurrence must stand as a word of its own
};

// The characters words are made of, for whole-word search, word moves and
// double-click selection.
inline bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

} // namespace notes
