#pragma once

#include "journal/journalfile.h"
#include "journal/journalstate.h"
#include "journal/recoverylog.h"
#include "journal/statefiles.h"
#include "textio/safesave.h"

#include <functional>
#include <optional>

namespace text
{
class JournalDocument;
}

namespace journal
{

class ChangeLogger;
class KeeperQuestions;

// How the journal is saved, decided under its lock from the file on disk,
// and carried out: the file replaced when it is the version loaded, entries
// another copy of the program added on top merged below ours, a question
// about anything else (replace, a copy beside it, or nothing written), a
// copy beside the file that may not be replaced.
class SavePlan
{
public:
    enum class Outcome {
        Saved,     // the journal (or a copy of it) is on disk
        Kept,      // the file on disk was kept as it was; the log keeps the journal
        Cancelled, // the user cancelled: nothing was written
    };
    // Called once the journal (or its copy) is on disk, with that file.
    using JournalSaved = std::function<void(const std::optional<NotesVersion> &nowOnDisk)>;

    // state: the keeper's; saved: how the keeper takes a save in.
    SavePlan(text::JournalDocument &doc, const JournalState &state, const StateFiles &files,
             ChangeLogger &logger, JournalSaved saved);

    // Run under the journal's lock before each look at the file: another
    // copy's save is then whole, never a rewrite in place half done.
    using UnderLock = std::function<void()>;

    // Saves as the file on disk allows, asking where it must. stayingOpen:
    // the document takes in what a merge added, so that it is the text on disk.
    textio::FileResult save(KeeperQuestions &questions, bool stayingOpen, Outcome *outcome,
                            const UnderLock &firstUnderLock = {});

private:
    enum class Kind {
        Plain,    // the file is the version loaded (or missing): replace it
        Unread,   // the file could not be read at start: ask before replacing it
        Merge,    // another copy added entries on top, and so did we: ours go above
        Conflict, // anything else: ask
        Refused,  // the file may not be replaced (not writable, not a file): offer a copy
    };
    struct Decision {
        Kind kind = Kind::Plain;
        std::optional<NotesVersion> seen;       // the file when the plan was made
        std::optional<text::TextBuffer> theirs; // Merge: the file's text
        QString refusal;                        // Refused: what stands at the path and why
    };
    Decision decide() const;
    // changedMeanwhile: set when another program changed the file while the
    // journal was being written, which then left the file as it was.
    textio::FileResult carryOut(const Decision &plan, bool stayingOpen, bool *changedMeanwhile);
    textio::FileResult saveAs(const QString &fileName, const textio::Serializer &serialize,
                              SavedMark *mark, const std::function<bool()> &mayReplace);
    textio::FileResult saveCopy(const QString &kind, QString &copyName);

    text::JournalDocument &m_doc;
    const JournalState &m_state;
    const StateFiles &m_files;
    ChangeLogger &m_logger;
    JournalSaved m_saved;
};

} // namespace journal
