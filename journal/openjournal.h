#pragma once

#include "journal/journalfile.h"
#include "textio/fileresult.h"

#include <QString>

#include <optional>

namespace journal
{

class JournalLock;
class StateFiles;

struct OpenedJournal {
    textio::FileResult locked = textio::FileResult::done(); // taking the journal's lock
    textio::FileResult read = textio::FileResult::done();   // reading the journal
    std::optional<text::TextBuffer> text;                   // nothing: no journal was read
    std::optional<NotesVersion> version;                    // the file the text was read from
    QString told; // what the user must be told (a save cut short)
};

// Whether the journal is opened even when its lock cannot be had: the
// window shows the journal anyway, a change to the file waits for the lock.
enum class WithoutLock { Open, Stop };

// The one start-up sequence on a journal: under its lock (still held on
// return, so the caller may save under it), completes a save a crash cut
// short, removes what killed saves left beside the file, and reads it.
OpenedJournal openJournal(const StateFiles &files, JournalLock &lock, WithoutLock without);

} // namespace journal
