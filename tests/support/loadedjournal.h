#pragma once

#include "journal/journalfile.h"
#include "journal/journalstate.h"
#include "journal/statefiles.h"
#include "support/filebytes.h"
#include "text/journaldocument.h"

#include <QTemporaryDir>

// A journal in a folder of its own, read into a document and the keeper's
// state as the keeper's start reads it, so that a part of the keeper can be
// tested on its own.
struct LoadedJournal {
    // Writes the journal's bytes and reads them; false when they cannot be read.
    bool load(const QByteArray &bytes)
    {
        writeAll(files.notesFile(), bytes);
        std::optional<text::TextBuffer> text;
        journal::NotesVersion version;
        if (!journal::loadNotes(files.notesFile(), text, &version).ok() || !text)
            return false;
        doc.load(std::move(*text));
        state.loaded = version;
        state.unread = false;
        return true;
    }

    QTemporaryDir dir;
    journal::StateFiles files{dir.filePath("JotterBloom.txt"), dir.filePath("state")};
    text::JournalDocument doc;
    journal::JournalState state;
};
