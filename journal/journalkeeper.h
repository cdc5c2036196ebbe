#pragma once

#include "journal/journalfile.h"
#include "journal/keeperquestions.h"
#include "journal/recoverylog.h"
#include "text/journaldocument.h"
#include "textio/safesave.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

namespace textio
{
class FileLock;
}

namespace journal
{

// Keeps every word of the journal safe from its load to its save, and decides
// how the journal is saved:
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

    // ---- at close ----
    enum class Outcome {
        Saved,     // the journal (or a copy of it) is on disk; the log is gone
        Kept,      // the file on disk was kept as it was; the log keeps the journal
        Cancelled, // the user cancelled: nothing was written
    };
    // Saves the journal as the file on disk allows, asking where it must.
    // stayingOpen: the window goes on (the session manager only asked to
    // save); the document, the loaded version and the log then all describe
    // the text now on disk. Failures are returned with the window's message.
    textio::FileResult save(KeeperQuestions &questions, bool stayingOpen, Outcome *outcome);
    // Puts every logged change on the disk.
    void syncLog();
    // Whether every change since the last save is in the log (so a journal
    // that cannot be saved now loses nothing).
    bool logHoldsEveryChange() const;

    QString logPath() const { return m_log ? m_log->path() : QString(); }

signals:
    // Something the user should know, without being interrupted.
    void notice(const QString &text);

private:
    struct Plan;
    void changed(const text::TextEdit &edit, text::JournalDocument::Origin origin);
    QString logPathOfCopy(int copy) const;
    QString stateFile(const QString &suffix) const;
    textio::FileResult lockJournal(textio::FileLock &lock) const;

    void offerLeftChanges(KeeperQuestions &questions);
    void finishCutShortSave(KeeperQuestions &questions);
    // Returns whether the document changed.
    bool offerLeftLog(KeeperQuestions &questions, std::unique_ptr<RecoveryLog> left,
                      const RecoveredChanges &changes, bool ontoLoaded);
    void restore(KeeperQuestions &questions, std::unique_ptr<RecoveryLog> left,
                 const RecoveredChanges &changes, bool ontoLoaded);
    static std::optional<QString> keepAside(std::unique_ptr<RecoveryLog> &log, const QString &kind);
    bool journalHolds(const SavedMark &mark) const;
    void startLogging();
    bool createLog(QString *reason);
    void logFailed(const QString &reason);
    void resumeLogging();
    void removeOldAsideLogs() const;

    Plan plan() const;
    // changedMeanwhile: set when another program changed the file while the
    // journal was being written, which then left the file as it was.
    textio::FileResult carryOut(const Plan &plan, KeeperQuestions &questions, bool stayingOpen,
                                bool *changedMeanwhile);
    textio::FileResult saveAs(const QString &fileName, const textio::Serializer &serialize,
                              SavedMark *mark, const std::function<bool()> &mayReplace);
    textio::FileResult saveCopy(const QString &kind, QString &copyName);
    textio::SaveOutcome saveBesideJournal(const QString &kind, const text::TextBuffer &text,
                                          QString &name) const;
    void journalSaved(const std::optional<NotesVersion> &nowOnDisk, bool stayingOpen);

    text::JournalDocument &m_doc;
    QString m_notesFile;
    QString m_stateDir;
    std::optional<NotesVersion> m_loaded; // the file the document was read from (nothing: none)
    bool m_unread = true;                 // a file there was not read (until open() reads it)
    bool m_lossSaved = false; // the text's lost bytes (see plan()) are in the file loaded now
    std::unique_ptr<RecoveryLog> m_log;
    bool m_logBroken = false; // the log lacks changes; a snapshot of the text will mend it
    bool m_toldLogFailed = false;
    QTimer m_syncTimer;
    QTimer m_resumeTimer;
    bool m_changed = false;    // the document differs from the file it was read from or saved to
    bool m_onlyEntries = true; // every change so far added an entry on top
    qsizetype m_entriesLength = 0;
};

} // namespace journal
