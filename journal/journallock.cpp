#include "journal/journallock.h"

#include "journal/journalfile.h"
#include "journal/statefiles.h"
#include "textio/privatefolder.h"

#include <QFileInfo>

#include <cerrno>

namespace journal
{

namespace
{
constexpr int kLockWaitMs = 30000;

// What trying for one lock came to.
enum class Taken { Held, Busy, Impossible };

Taken take(textio::FileLock &lock, const QString &where)
{
    if (lock.lock(where, kLockWaitMs))
        return Taken::Held;
    return errno == EWOULDBLOCK ? Taken::Busy : Taken::Impossible;
}
} // namespace

JournalLock &JournalLock::operator=(JournalLock &&other) noexcept
{
    if (this != &other) {
        unlock();
        m_folder = std::move(other.m_folder);
        m_account = std::move(other.m_account);
    }
    return *this;
}

void JournalLock::unlock()
{
    m_account.unlock();
    m_folder.unlock();
}

textio::FileResult lockJournal(JournalLock &lock, const StateFiles &files)
{
    lock.unlock();
    const QFileInfo notes(files.notesFile());
    // The target's folder for a journal that is a link: every path to one
    // journal locks the same folder.
    const QString folder =
        QFileInfo(notes.canonicalFilePath().isEmpty() ? notes.absoluteFilePath()
                                                      : notes.canonicalFilePath())
            .absolutePath();
    const textio::FileResult busy = textio::FileResult::failed(
        fileMessage(QStringLiteral("Cannot create file"), files.notesFile(),
                    QStringLiteral("Another copy of JotterBloom is saving it")));
    // Always the folder first, so two copies never hold one lock each while
    // waiting for the other's. A folder that cannot be opened or locked at
    // all (no read access to it, a network file system without flock) leaves
    // the account's lock alone: copies of one account still exclude each
    // other, copies of two accounts then cannot.
    const Taken inFolder = take(lock.m_folder, folder);
    if (inFolder == Taken::Busy)
        return busy;
    if (files.keepsState() && textio::makePrivateFolder(files.stateDir()) &&
        take(lock.m_account, files.lockPath()) == Taken::Busy) {
        lock.unlock();
        return busy;
    }
    // Neither lock could be had where nothing holds them: nothing better to do.
    return textio::FileResult::done();
}

} // namespace journal
