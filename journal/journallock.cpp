#include "journal/journallock.h"

#include "journal/conflictcopies.h"
#include "journal/journalfile.h"
#include "journal/journalwriters.h"
#include "journal/statefiles.h"
#include "textio/privatefolder.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace journal
{

namespace
{
constexpr int kLockWaitMs = 30000;

// What trying for one lock came to: held, kept by another copy that may
// save the journal, held by a process that could not change it, or not to
// be had at all.
enum class Taken { Held, Busy, Stranger, Impossible };

Taken taken(bool held)
{
    if (held)
        return Taken::Held;
    if (errno == EWOULDBLOCK)
        return Taken::Busy;
    return errno == EBUSY ? Taken::Stranger : Taken::Impossible;
}
} // namespace

JournalLock &JournalLock::operator=(JournalLock &&other) noexcept
{
    if (this != &other) {
        unlock();
        m_folder = std::move(other.m_folder);
        m_journal = std::move(other.m_journal);
        m_account = std::move(other.m_account);
    }
    return *this;
}

void JournalLock::unlock()
{
    m_account.unlock();
    m_journal.unlock();
    m_folder.unlock();
}

textio::FileResult lockJournal(JournalLock &lock, const StateFiles &files)
{
    lock.unlock();
    // The target and its folder for a journal that is a link: every path to
    // one journal locks the same folder and file.
    const QString journal = syncedJournalPath(files.notesFile());
    const QString folder = QFileInfo(journal).absolutePath();
    const textio::FileResult busy = textio::FileResult::failed(
        fileMessage(QStringLiteral("Cannot create file"), files.notesFile(),
                    QStringLiteral("Another copy of JotterBloom is saving it")));
    // Looked at afresh each time a holder is judged: the journal may have
    // been made or replaced meanwhile. One that cannot be looked at is
    // waited for, as is any holder when /proc cannot tell who holds it.
    const uid_t user = ::geteuid();
    const textio::FileLock::WaitFor waitFor = [&](const std::vector<textio::LockHolder> &holders) {
        const std::optional<JournalPlace> place = journalPlace(folder, journal);
        return !place || std::any_of(holders.begin(), holders.end(), [&](const auto &holder) {
            return couldChangeJournal(holder, *place, user);
        });
    };
    // Always the folder first, so two copies never hold one lock each while
    // waiting for the other's. A folder that cannot be opened or locked at
    // all (no read access to it, a network file system without flock) leaves
    // the other locks alone: copies of one account still exclude each
    // other, and copies of two accounts do through the journal file.
    Taken inFolder = taken(lock.m_folder.lock(folder, kLockWaitMs, nullptr, waitFor));
    if (inFolder == Taken::Busy)
        return busy;
    // No journal yet: the folder's lock is all two first saves share.
    Taken onJournal = taken(lock.m_journal.lockFile(journal, kLockWaitMs, waitFor));
    if (onJournal == Taken::Busy) {
        lock.unlock();
        return busy;
    }
    // A stranger's lock is passed by only while this copy holds the other
    // one all the copies that may save share: with neither, two of them
    // would save at once. Then it is waited for after all, as any other,
    // holding nothing meanwhile.
    if (inFolder == Taken::Stranger && onJournal != Taken::Held) {
        lock.unlock();
        if (taken(lock.m_folder.lock(folder, kLockWaitMs)) == Taken::Busy)
            return busy;
        onJournal = taken(lock.m_journal.lockFile(journal, kLockWaitMs, waitFor));
    } else if (onJournal == Taken::Stranger && inFolder != Taken::Held) {
        onJournal = taken(lock.m_journal.lockFile(journal, kLockWaitMs));
    }
    if (onJournal == Taken::Busy) {
        lock.unlock();
        return busy;
    }
    if (files.keepsState() && textio::makePrivateFolder(files.stateDir()) &&
        taken(lock.m_account.lock(files.lockPath(), kLockWaitMs)) == Taken::Busy) {
        lock.unlock();
        return busy;
    }
    // Neither lock could be had where nothing holds them: nothing better to do.
    return textio::FileResult::done();
}

} // namespace journal
