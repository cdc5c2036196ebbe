#pragma once

#include <QChar>

namespace notes
{

// The characters words are made of, for whole-word search, word moves and
// double-click selection.
inline bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

} // namespace notes
