#pragma once

#include <QDate>
#include <QString>

namespace journal
{

// The header line of an entry: "v 2010-05-09 v". The pattern is fixed, with
// literal hyphens, whatever the user's locale.
QString entryHeader(QDate date);

// A whole entry as it goes on top of the journal: the header, three empty
// lines, the note exactly as typed and eighteen empty lines, every line ended
// by CR LF.
QString composeEntry(QDate date, const QString &note);

// Length of the header line with its CR LF: where the caret stands after an
// entry was added (the start of the first empty line below the header).
qsizetype caretAfterHeader(QDate date);

} // namespace journal
