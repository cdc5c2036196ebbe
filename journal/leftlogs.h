#pragma once

#include "journal/journalstate.h"

#include <memory>

namespace text
{
class JournalDocument;
}

namespace journal
{

class ChangeLogger;
class KeeperQuestions;
class RecoveryLog;
class StateFiles;
struct RecoveredChanges;
struct SavedMark;

// The logs that runs which did not close properly left: offered back at the
// start, restored into the document as far as they apply to it, the rest
// saved beside the journal. A log is never emptied or removed before its
// changes are in the journal, in this run's log, or in a file beside the
// journal; one that is declined, damaged or of a newer version is kept
// aside, where no start offers it again.
class LeftLogs
{
public:
    // state: the keeper's, read for the version the document was loaded from.
    LeftLogs(text::JournalDocument &doc, const JournalState &state, const StateFiles &files,
             ChangeLogger &logger);

    // Offers every left log of the journal's in turn; returns what the
    // restores changed in the document. A whole log of the version loaded
    // becomes this run's log (logger); after any other restore, the
    // logger's log holds the whole text.
    UnsavedChanges offer(KeeperQuestions &questions);

    // Declined logs are kept this long, then removed.
    static constexpr int kDeclinedDays = 30;
    static void removeOldDeclined(const StateFiles &files);

private:
    // Returns whether the document changed.
    bool offerOne(KeeperQuestions &questions, std::unique_ptr<RecoveryLog> log,
                  RecoveredChanges &left, bool ontoLoaded, UnsavedChanges &restored);
    void restore(KeeperQuestions &questions, std::unique_ptr<RecoveryLog> log,
                 RecoveredChanges &left, bool ontoLoaded, UnsavedChanges &restored);
    bool journalHolds(const SavedMark &mark) const;

    text::JournalDocument &m_doc;
    const JournalState &m_state;
    const StateFiles &m_files;
    ChangeLogger &m_logger;
};

} // namespace journal
