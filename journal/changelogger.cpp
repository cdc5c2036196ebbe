#include "journal/changelogger.h"

#include "journal/journalstate.h"
#include "text/journaldocument.h"
#include "textio/systemtext.h"

#include <cerrno>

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
    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(kTypingSyncMs);
    connect(&m_syncTimer, &QTimer::timeout, this, &ChangeLogger::sync);
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(kFirstRetryMs);
    connect(&m_retryTimer, &QTimer::timeout, this, &ChangeLogger::mend);
}

ChangeLogger::~ChangeLogger() = default;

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
        missed();
        return false;
    }
    // Written at once (a crash of the program keeps it); what is not synced
    // now is synced within a second.
    QString reason;
    if (!m_log->append(change, sync, &reason)) {
        failed(reason);
        return false;
    }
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
    if (m_log && !m_broken && m_log->takeVersionWhileEmpty(m_state.loaded))
        return;
    journalSaved(true);
}

void ChangeLogger::journalSaved(bool stayingOpen)
{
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
