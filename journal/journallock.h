#pragma once

#include "textio/fileresult.h"

#include <QString>

namespace textio
{
class FileLock;
}

namespace journal
{

// A file of a journal's own in the state folder, named from the journal's
// path as its log is: "<hash>.lock", "<hash>.rewrite".
QString journalStateFile(const QString &notesFile, const QString &stateDir, const QString &suffix);

// The date and time in the names of files kept aside ("yyyyMMdd-HHmmss").
QString asideStamp();

// Takes the lock under which one process at a time checks, writes and
// replaces a journal: a lock file beside its logs, or the journal's folder
// where the state folder cannot be used. Waits a while for another holder;
// fails (with the message the window shows) only when one keeps it that long.
textio::FileResult lockJournal(textio::FileLock &lock, const QString &notesFile,
                               const QString &stateDir);

} // namespace journal
