#pragma once

#include "journal/changelogger.h"
#include "journal/journalmerge.h"
#include "journal/journalstate.h"
#include "journal/journalwatcher.h"
#include "journal/keeperquestions.h"
#include "journal/saveplan.h"
#include "journal/statefiles.h"
#include "text/journaldocument.h"
#include "textio/fileresult.h"

#include <QObject>
#include <QThreadPool>

#include <memory>
#include <optional>
#include <vector>

namespace journal
{

class LiveFolding;
struct FoldedCopy;

// Keeps every word of the journal safe from its load to its save, and decides
// how the journal is saved (the parts: openJournal, LeftLogs, ChangeLogger,
// SavePlan, StateFiles):
// - logs each change in a recovery log outside the journal's folder (an
//   entry synced before Add returns, typing at least once a second), and
//   offers the logs that runs which did not close properly left back at the
//   next start; a log is never emptied or removed before its changes are in
//   the journal, in this run's log, or in a file beside the journal;
// - saves under a lock per journal, so two copies of the program never check
//   and replace the file at the same time; when the file on disk is not the
//   version loaded, merges entries two copies added on top, and asks about
//   anything else.
class JournalKeeper : public QObject
{
    Q_OBJECT
public:
    // stateDir: where the logs, the lock and a rewrite's staging copy live;
    // empty: none are kept.
    JournalKeeper(text::JournalDocument &doc, QString notesFile, QString stateDir,
                  QObject *parent = nullptr);
    ~JournalKeeper() override;

    // ---- at start ----
    // Completes a save a crash cut short, reads the notes file into the
    // document, offers back what runs that did not close properly left, and
    // starts logging. The result is the read's: a journal that could not be
    // read is reported (and the window still runs, with an empty journal).
    textio::FileResult open(KeeperQuestions &questions);

    // ---- while running ----
    // Adds an entry that `jotterbloom --add` handed over, logged (with its
    // id, synced) before it goes into the document, so that the sender can
    // tell from the log whether it arrived even if this process dies right
    // after. False, changing nothing, when it cannot be logged or does not fit.
    bool addHandedOverEntry(const QString &entry, const QByteArray &id);

    // Watches the journal from now on: a version from elsewhere (a sync
    // engine's, another program's) is merged into the document as it
    // comes, and a sync engine's conflict copy is folded in as it appears.
    void watch();

    // ---- at close ----
    // Saved: the journal (or a copy of it) is on disk, the log is gone;
    // Kept: the file on disk was kept as it was, the log keeps the journal;
    // Cancelled: the user cancelled, nothing was written.
    using Outcome = SavePlan::Outcome;
    // Saves the journal as the file on disk allows, asking where it must.
    // stayingOpen: the window goes on (the session manager only asked to
    // save); the document, the loaded version and the log then all describe
    // the text now on disk. Failures are returned with the window's message.
    textio::FileResult save(KeeperQuestions &questions, bool stayingOpen, Outcome *outcome,
                            const SavePlan::UnderLock &firstUnderLock = {});
    // At the end of the session (a logout, a signal), when nobody can be
    // asked: takes in a change from elsewhere that the watch has not brought
    // in yet, under the journal's lock, where it merges without overlap, then
    // saves without a question. What the user would have been told waits for
    // the next start.
    textio::FileResult saveAtSessionEnd(bool stayingOpen, Outcome *outcome);
    // Puts every logged change on the disk.
    void syncLog();
    // Whether every change since the last save is in the log (so a journal
    // that cannot be saved now loses nothing).
    bool logHoldsEveryChange() const;

    QString logPath() const { return m_logger.path(); }

signals:
    // Something the user should know, without being interrupted.
    void notice(const QString &text);

private:
    // Merges in the entries of the sync engine's conflict copies beside the
    // journal, puts the copies aside and tells the user.
    void foldConflictCopies();
    void keepFolded(std::vector<FoldedCopy> folded);
    void applyToDocument(const MergeResult &merge, text::JournalDocument::Origin origin);
    void theirsArrived(const QByteArray &bytes, const NotesVersion &version);
    void startMerge();
    // The merge of theirs with the document as it was at `edits`.
    void mergeDone(const MergeResult &merge, QByteArray &&theirs, quint64 edits, quint64 arrival,
                   bool dropsEntries);
    // Lets go of a large buffer on the merge's thread, where it is freed
    // quietly if no other holder is left.
    void letGo(QByteArray bytes);
    // Takes a merge into the document; theirs (in the journal's form) is
    // the new loaded version. Returns what the user should know.
    QString takeIn(const MergeResult &merge, const QByteArray &theirs, const QByteArray &raw,
                   const NotesVersion &version);
    // A version on disk the document has not taken in, merged in where it
    // merges without overlap and without losing entries.
    void takeInWithoutAsking();
    // Theirs, as the file held it, beside the journal; its path or empty.
    QString keepBeside(const QByteArray &raw);
    void changed(const text::TextEdit &edit, text::JournalDocument::Origin origin);
    void journalSaved(const std::optional<NotesVersion> &nowOnDisk, bool stayingOpen);

    text::JournalDocument &m_doc;
    const StateFiles m_files;
    JournalState m_state; // this keeper's alone; its parts read it
    ChangeLogger m_logger;

    // ---- changes from elsewhere ----
    std::unique_ptr<JournalWatcher> m_watcher;
    std::unique_ptr<LiveFolding> m_folding; // the copies that appear while it is watched
    // The loaded version, what both sides changed since: the bytes of a
    // version from elsewhere, or the text as loaded or saved here (a
    // snapshot, turned into bytes only by a merge, on the merge's thread).
    struct Base {
        QByteArray bytes;
        std::optional<text::TextSnapshot> text;
        QByteArray journal() const { return text ? journalBytes(*text) : bytes; }
    };
    Base m_base;
    quint64 m_edits = 0; // changes to the document so far: a merge of an older one is redone
    struct Arrived {
        QByteArray raw; // as the file held it
        NotesVersion version;
        quint64 number = 0; // which arrival: a merge of an older one is redone
    };
    std::optional<Arrived> m_arrived; // the newest version from elsewhere not yet taken in
    quint64 m_arrivals = 0;
    bool m_merging = false;
    // Where the document changed while a merge ran (positions and lengths,
    // in order): a merge whose edits none of them touch is moved past them
    // instead of done again, so typing on does not hold theirs back.
    struct Moved {
        qsizetype position = 0;
        qsizetype removed = 0;
        qsizetype inserted = 0;
    };
    std::vector<Moved> m_changedWhileMerging;
    bool m_tooManyChanges = false;
    QThreadPool m_merger; // one thread; waited for when the keeper goes
};

} // namespace journal
