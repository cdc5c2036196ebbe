/*
 * Runs the start-up steps in order and gathers their outcomes in one OpenedJournal, so the caller
 * can judge lock and read separately.
 */
#include "journal/openjournal.h"

#include "journal/cutshortsave.h"
#include "journal/journallock.h"
#include "journal/statefiles.h"
#include "textio/safesave.h"

namespace journal
{

OpenedJournal openJournal(const StateFiles &files, JournalLock &lock, WithoutLock without)
{
    OpenedJournal opened;
    opened.locked = lockJournal(lock, files);
    if (!opened.locked.ok() && without == WithoutLock::Stop)
        return opened;
    opened.told = finishCutShortSave(files);
    textio::removeLeftoverSaves(files.notesFile());
    NotesVersion version;
    opened.read = loadNotes(files.notesFile(), opened.text, &version);
    // The version is kept only with a text: no text means no version either.
    if (opened.text)
        opened.version = version;
    return opened;
}

} // namespace journal
