#pragma once

#include "textio/lockholders.h"

#include <optional>

#include <sys/stat.h>

namespace journal
{

// What is known of a journal's place: its folder, the journal (when there is
// one), and whether either has an access list (which may let anyone in).
struct JournalPlace {
    struct stat folder {
    };
    std::optional<struct stat> journal;
    bool accessLists = false;
};

// The place of the journal at path in folder (its real one); nothing when
// it cannot be looked at.
std::optional<JournalPlace> journalPlace(const QString &folder, const QString &journal);

// Whether a process holding the journal's lock may be a copy of the program
// saving it, and is waited for: one that has not ended, whose account is
// root's (or overrides permissions), this user's, the folder's or the
// journal's owner, may write the journal (a save rewrites it in place), or
// may replace it: write on the folder, where a sticky bit lets only the
// owners replace it, but anyone with write there create a missing journal.
// Any other account could not change the journal anyway, so its lock is no
// save in progress.
bool couldChangeJournal(const textio::LockHolder &holder, const JournalPlace &place, uid_t user);

} // namespace journal
