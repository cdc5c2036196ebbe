#pragma once

#include "journal/journalfile.h"

#include <QtGlobal>

#include <optional>

namespace journal
{

// What changed in the journal shown since it was read or last saved: what a
// save must know to merge entries another copy of the program added meanwhile.
class UnsavedChanges
{
public:
    bool any() const { return m_any; }
    // Every change added an entry on top, so they are the first entriesLength() code units.
    bool onlyEntries() const { return m_onlyEntries; }
    qsizetype entriesLength() const { return m_entriesLength; }

    // A change of any kind (one already kept on disk or in a log too).
    void changed() { m_any = true; }
    void addedEntry(qsizetype length)
    {
        m_any = true;
        m_entriesLength += length;
    }
    // Typing, a replaced text: no longer entries on top alone.
    void editedElsewhere()
    {
        m_any = true;
        m_onlyEntries = false;
    }
    // What a restore brought back comes on top of what is there.
    void add(const UnsavedChanges &more)
    {
        m_any = m_any || more.m_any;
        m_onlyEntries = m_onlyEntries && more.m_onlyEntries;
        m_entriesLength += more.m_entriesLength;
    }

private:
    bool m_any = false;
    bool m_onlyEntries = true;
    qsizetype m_entriesLength = 0;
};

// What the keeper knows of the journal shown and of the file it came from.
// The keeper alone writes it; the parts read it.
struct JournalState {
    std::optional<NotesVersion> loaded; // the file the document was read from (nothing: none)
    bool unread = true;                 // a file there was not read (until it is read)
    bool lossSaved = false; // the text's lost bytes (see SavePlan) are in the file loaded now
    UnsavedChanges unsaved;
};

} // namespace journal
