#pragma once

#include "textio/filelock.h"
#include "textio/fileresult.h"

namespace journal
{

class StateFiles;

// The locks under which one process at a time checks, writes and replaces a
// journal, taken always in this order:
// - the journal's own folder (flock on the folder), which every account that
//   opens the journal shares and which leaves no file beside the journal for
//   a sync engine to carry to other machines;
// - the journal file itself, where there is one, as the same accounts share
//   it; whoever may not read the journal cannot take this one;
// - this account's lock file beside its logs, for what is kept per account.
// Anyone who may read a folder or a file can flock it, so a shared lock held
// by a process whose account could not change the journal anyway is no save
// in progress and is not waited for (see couldChangeJournal); the other two
// still keep the copies that may save apart. Released together, in the
// reverse order.
class JournalLock
{
public:
    JournalLock() = default;
    ~JournalLock() { unlock(); }
    JournalLock(JournalLock &&) noexcept = default;
    JournalLock &operator=(JournalLock &&other) noexcept;
    JournalLock(const JournalLock &) = delete;
    JournalLock &operator=(const JournalLock &) = delete;

    bool isLocked() const
    {
        return m_folder.isLocked() || m_journal.isLocked() || m_account.isLocked();
    }
    void unlock();

private:
    friend textio::FileResult lockJournal(JournalLock &lock, const StateFiles &files);
    textio::FileLock m_folder;
    textio::FileLock m_journal;
    textio::FileLock m_account;
};

// Takes both locks of the journal's. Waits a while for another holder; fails
// (with the message the window shows) only when one keeps either that long.
textio::FileResult lockJournal(JournalLock &lock, const StateFiles &files);

} // namespace journal
