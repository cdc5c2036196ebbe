#pragma once

#include "journal/recoverylog.h"
#include "journal/statefiles.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <vector>

namespace text
{
class JournalDocument;
}

namespace journal
{

struct JournalState;

// This run's recovery log: every change is written to it as it is made (an
// entry synced before it is taken, typing at least once a second). When
// writing fails, the user is told once, and the log is mended, tried again
// less and less often, by a log that holds the whole text.
class ChangeLogger : public QObject
{
    Q_OBJECT
public:
    // state: the keeper's, read for the version a new log is kept over.
    ChangeLogger(const text::JournalDocument &doc, const JournalState &state, StateFiles files,
                 QObject *parent = nullptr);
    ~ChangeLogger() override;

    // Takes the first free log name of the journal's (another copy of the
    // program on the same journal keeps its own), unless logging already.
    void start();
    // A log left by a crash that this run carries on.
    void carryOn(std::unique_ptr<RecoveryLog> log);
    bool hasLog() const { return m_log != nullptr; }
    QString path() const { return m_log ? m_log->path() : QString(); }

    // Logs one change; a change that cannot be logged now is in the
    // snapshot that mends the log. False when it was not logged.
    bool log(const LoggedChange &change, bool sync);
    // Whether every change since the last save is in the log.
    bool holdsEveryChange() const { return m_log && !m_broken; }
    void sync();
    // Replaces the log by one that holds the whole text now (taking a log
    // first where there is none); on failure tried again later, less and
    // less often. Returns whether it worked.
    bool mend();
    // The same for a large text, without a pause: the whole text is written
    // on a thread of its own while this log goes on as it is, and takes its
    // place with what was logged meanwhile. A save, another mend or the end
    // of this logger drops it.
    void mendInBackground();
    // Whether a snapshot from mendInBackground is still on its way.
    bool isSnapshotting() const { return m_snapshotting != nullptr; }

    // Just before a saved journal replaces the old one.
    void markSaved(const SavedMark &mark);
    // The journal is saved: the log goes; stayingOpen: a new one begins.
    void journalSaved(bool stayingOpen);
    // The document is the file on disk again, a version saved elsewhere:
    // the log begins anew over it (an empty log just takes the version).
    void journalIsOnDisk();

signals:
    void notice(const QString &text);

private:
    // A change that is in the journal only: the log is mended soon.
    void missed();
    bool createLog(QString *reason);
    void failed(const QString &reason);
    void retry();
    struct Snapshotting;
    void snapshotWritten(const std::shared_ptr<Snapshotting> &snapshotting);
    void dropSnapshotting();

    const text::JournalDocument &m_doc;
    const JournalState &m_state;
    const StateFiles m_files;
    std::unique_ptr<RecoveryLog> m_log;
    bool m_broken = false; // the log lacks changes; a snapshot of the text will mend it
    bool m_toldFailed = false;
    QTimer m_syncTimer;
    QTimer m_retryTimer;
    std::shared_ptr<Snapshotting> m_snapshotting; // the snapshot on its way
    std::vector<LoggedChange> m_since;            // logged since it was taken
    QThreadPool m_writer;                         // one thread, waited for when the logger goes
};

} // namespace journal
