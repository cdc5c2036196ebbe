#pragma once

#include "textio/fileresult.h"

namespace textio
{
class FileLock;
}

namespace journal
{

class StateFiles;

// Takes the lock under which one process at a time checks, writes and
// replaces a journal: a lock file beside its logs, or the journal's folder
// where the state folder cannot be used. Waits a while for another holder;
// fails (with the message the window shows) only when one keeps it that long.
textio::FileResult lockJournal(textio::FileLock &lock, const StateFiles &files);

} // namespace journal
