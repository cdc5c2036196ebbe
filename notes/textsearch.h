#pragma once

#include <QString>

namespace notes
{

enum FindOption {
    FindNoOptions = 0,
    FindMatchCase = 1, // letter case must match
    FindWholeWord = 2, // the occurrence must stand as a word of its own
};

// Position of the first occurrence of `what` in `text` that lies within
// [start, start + length), or -1. Letter case is ignored (for every script)
// unless FindMatchCase is given. A negative start counts as 0; a length that
// reaches past the end of the text stands for the rest of it.
qsizetype findText(QStringView text, QStringView what, qsizetype start, qsizetype length,
                   int options = FindNoOptions);

} // namespace notes
