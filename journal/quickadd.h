#pragma once

#include "textio/fileresult.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace journal
{

// Adds an entry on top of the journal file when no window has it open: under
// the journal's lock, the file is read with the window's decoding, the entry
// goes on top, and the whole is saved the window's safe way. A journal that
// cannot be read is never replaced: the result carries the window's message.
// told hears what the user must know on the way (a save cut short that was
// put aside).
textio::FileResult addEntryToJournalFile(const QString &notesFile, const QString &stateDir,
                                         const QString &entry,
                                         const std::function<void(const QString &)> &told);

// Whether a log of unsaved changes of the journal holds the entry handed over
// with this id (its window took it, then ended before it could say so).
bool logsHoldHandover(const QString &notesFile, const QString &stateDir, const QByteArray &id);

} // namespace journal
