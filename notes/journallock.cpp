/*
 * Takes the lock that keeps two copies of the program from saving one journal at once. The lock
 * object is the caller's, so it can outlast the call.
 */
#include "notes/journallock.h"

#include "notes/notesfile.h"
#include "notes/recoverylog.h"
#include "textio/filelock.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace notes
{

namespace
{
constexpr int kLockWaitMs = 30000;
}

QString journalStateFile(const QString &notesFile, const QString &stateDir, const QString &suffix)
{
    QString path = RecoveryLog::pathFor(notesFile, stateDir);
    path.chop(4); // ".log"
    return path + suffix;
}

textio::FileResult lockJournal(textio::FileLock &lock, const QString &notesFile,
                               const QString &stateDir)
{
    const QFileInfo notes(notesFile);
    // Links are resolved first, so a journal reached through a link locks the same folder as its
    // target.
    const QString folder =
        QFileInfo(notes.canonicalFilePath().isEmpty() ? notes.absoluteFilePath()
                                                      : notes.canonicalFilePath())
            .absolutePath();
    // The folder itself is locked when no state folder is given or it cannot be created.
    const QString where = stateDir.isEmpty() || !QDir().mkpath(stateDir)
                              ? folder
                              : journalStateFile(notesFile, stateDir, QStringLiteral(".lock"));
    // Only EWOULDBLOCK, somebody else still holding it after 30 seconds, refuses the save.
    if (lock.lock(where, kLockWaitMs) || errno != EWOULDBLOCK)
        return textio::FileResult::done(); // a lock that cannot be made at all does not stop a save
    return textio::FileResult::failed(
        fileMessage(QStringLiteral("Cannot create file"), notesFile,
                    QStringLiteral("Another copy of JotterBloom is saving it")));
}

} // namespace notes
