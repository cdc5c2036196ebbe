#include "journal/changelogger.h"

#include "journal/journalstate.h"
#include "text/journaldocument.h"
#include "textio/systemtext.h"

#include <cerrno>
#include <mutex>

namespace journal
{

namespace
{
constexpr int kTypingSyncMs = 1000;
constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 30000;
} // namespace

ChangeLogger::ChangeLogger(const text::JournalDocument &doc, const JournalState &state,
                           StateFiles files, QObject *parent)
    : QObject(parent), m_doc(doc), m_state(state), m_files(std::move(files))
{
    m_writer.setMaxThreadCount(1);
    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(kTypingSyncMs);
    connect(&m_syncTimer, &QTimer::timeout, this, &ChangeLogger::sync);
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(kFirstRetryMs);
    connect(&m_retryTimer, &QTimer::timeout, this, &ChangeLogger::retry);
}

// A snapshot written on the writer's thread, handed over under the lock.
// Dropped once this run no longer wants it, whichever thread gets there
// last, so its file never stays behind.
struct ChangeLogger::Snapshotting {
    std::mutex lock;
    bool dropped = false;
    std::optional<RecoveryLog::Snapshot> written;
    QString reason;

    void drop()
    {
        const std::lock_guard guard(lock);
        dropped = true;
        if (written)
            RecoveryLog::dropSnapshot(*written);
        written.reset();
    }
};

ChangeLogger::~ChangeLogger()
{
    dropSnapshotting();
    m_writer.waitForDone();
}

void ChangeLogger::start()
{
    if (!m_files.keepsState() || m_log)
        return;
    QString reason;
    if (!createLog(&reason))
        failed(reason);
}

void ChangeLogger::carryOn(std::unique_ptr<RecoveryLog> log)
{
    dropSnapshotting();
    m_log = std::move(log);
}

bool ChangeLogger::createLog(QString *reason)
{
    for (int copy = 0; copy < StateFiles::kLogCopies && !m_log; ++copy)
        m_log =
            RecoveryLog::create(m_files.logPath(copy), m_files.notesFile(), m_state.loaded, reason);
    return m_log != nullptr;
}

bool ChangeLogger::log(const LoggedChange &change, bool sync)
{
    if (!holdsEveryChange()) {
        dropSnapshotting(); // it would lack this change
        missed();
        return false;
    }
    // Written at once (a crash of the program keeps it); what is not synced
    // now is synced within a second.
    QString reason;
    if (!m_log->append(change, sync, &reason)) {
        dropSnapshotting();
        failed(reason);
        return false;
    }
    if (m_snapshotting)
        m_since.push_back(change);
    if (!sync && !m_syncTimer.isActive())
        m_syncTimer.start();
    return true;
}

void ChangeLogger::missed()
{
    if (m_files.keepsState() && !m_retryTimer.isActive())
        m_retryTimer.start();
}

void ChangeLogger::failed(const QString &reason)
{
    m_broken = true;
    if (!m_retryTimer.isActive())
        m_retryTimer.start();
    if (m_toldFailed)
        return;
    m_toldFailed = true;
    emit notice(QStringLiteral("Changes to the journal cannot be kept for recovery right now (%1). "
                               "The journal is still saved when the window closes.")
                    .arg(reason));
}

// A log that missed changes is mended in one step: it is replaced by one
// holding the whole text. Tried again, less and less often, until it works.
bool ChangeLogger::mend()
{
    dropSnapshotting();
    QString reason;
    if (createLog(&reason) && m_log->rewriteAsSnapshot(m_state.loaded, m_doc.text(), &reason)) {
        m_broken = false;
        m_toldFailed = false;
        m_retryTimer.setInterval(kFirstRetryMs);
        return true;
    }
    m_retryTimer.setInterval(qMin(kLastRetryMs, m_retryTimer.interval() * 2));
    m_retryTimer.start();
    failed(reason);
    return false;
}

void ChangeLogger::mendInBackground()
{
    if (!m_log) {
        mend();
        return;
    }
    dropSnapshotting();
    auto snapshotting = std::make_shared<Snapshotting>();
    m_snapshotting = snapshotting;
    // Until the snapshot takes its place this log goes on: a crash meanwhile
    // restores its entries on top and keeps the rest beside the journal, as
    // for any log over a version that has changed since.
    m_writer.start([this, snapshotting, path = m_log->path(), notesFile = m_log->notesFile(),
                    loaded = m_state.loaded, text = m_doc.text().snapshotForThread()] {
        if (const std::lock_guard guard(snapshotting->lock); snapshotting->dropped)
            return;
        QString reason;
        std::optional<RecoveryLog::Snapshot> written =
            RecoveryLog::writeSnapshot(path, notesFile, loaded, text, &reason, [&] {
                // One no longer wanted (a save, the end of the run) stops
                // early: a close need not wait for 100 MB to be written.
                const std::lock_guard guard(snapshotting->lock);
                return snapshotting->dropped;
            });
        {
            const std::lock_guard guard(snapshotting->lock);
            snapshotting->written = std::move(written);
            snapshotting->reason = reason;
            if (snapshotting->dropped && snapshotting->written)
                RecoveryLog::dropSnapshot(*snapshotting->written);
        }
        QMetaObject::invokeMethod(
            this, [this, snapshotting] { snapshotWritten(snapshotting); }, Qt::QueuedConnection);
    });
}

void ChangeLogger::snapshotWritten(const std::shared_ptr<Snapshotting> &snapshotting)
{
    if (snapshotting != m_snapshotting)
        return; // dropped meanwhile, with its file
    m_snapshotting.reset();
    const std::vector<LoggedChange> since = std::exchange(m_since, {});
    std::optional<RecoveryLog::Snapshot> written;
    QString reason;
    {
        const std::lock_guard guard(snapshotting->lock);
        written = std::exchange(snapshotting->written, std::nullopt);
        reason = snapshotting->reason;
    }
    if (written && m_log && m_log->takeSnapshot(std::move(*written), since, &reason)) {
        m_broken = false;
        m_toldFailed = false;
        m_retryTimer.setInterval(kFirstRetryMs);
        return;
    }
    if (written)
        RecoveryLog::dropSnapshot(*written);
    if (!m_log) {
        failed(reason);
        return;
    }
    // The log still holds every change since the last save, over the version
    // it began with (a crash restores them beside the journal), and goes on
    // taking them: a full disk may have room for a keystroke and none for the
    // whole text. The snapshot is tried again, less and less often.
    m_retryTimer.setInterval(qMin(kLastRetryMs, m_retryTimer.interval() * 2));
    m_retryTimer.start();
}

void ChangeLogger::retry()
{
    if (holdsEveryChange())
        mendInBackground(); // only the snapshot over the version now loaded is missing
    else
        mend();
}

void ChangeLogger::dropSnapshotting()
{
    if (m_snapshotting)
        std::exchange(m_snapshotting, nullptr)->drop();
    m_since.clear();
}

void ChangeLogger::sync()
{
    m_syncTimer.stop();
    if (holdsEveryChange() && !m_log->sync())
        failed(textio::systemText(errno));
}

void ChangeLogger::markSaved(const SavedMark &mark)
{
    if (holdsEveryChange())
        m_log->markSaved(mark);
}

void ChangeLogger::journalIsOnDisk()
{
    dropSnapshotting();
    if (m_log && !m_broken && m_log->takeVersionWhileEmpty(m_state.loaded))
        return;
    journalSaved(true);
}

void ChangeLogger::journalSaved(bool stayingOpen)
{
    dropSnapshotting();
    m_syncTimer.stop();
    m_retryTimer.stop();
    if (m_log) {
        m_log->discard();
        m_log.reset();
    }
    m_broken = false;
    if (stayingOpen)
        start();
}

} // namespace journal
