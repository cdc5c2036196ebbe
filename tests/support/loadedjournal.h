#pragma once

#include "journal/journalfile.h"
#include "journal/journalstate.h"
#include "text/journaldocument.h"

// Reads the journal at path into doc and state as the keeper's start does
// (the parts of the keeper are then tested on their own); false when it
// cannot be read.
inline bool loadJournal(const QString &path, text::JournalDocument &doc,
                        journal::JournalState &state)
{
    std::optional<text::TextBuffer> text;
    journal::NotesVersion version;
    if (!journal::loadNotes(path, text, &version).ok() || !text)
        return false;
    doc.load(std::move(*text));
    state.loaded = version;
    state.unread = false;
    return true;
}
