/*
 * Puts one entry at the top of the journal file on disk, and tells whether a change with a given
 * handover id already stands in that file's recovery logs. Adding runs in a fixed order under one
 * lock: settle an interrupted save, load, insert, save. A failure to lock or to load is returned
 * before the entry is written.
 */
#include "notes/quickadd.h"

#include "notes/cutshortsave.h"
#include "notes/journallock.h"
#include "notes/notesfile.h"
#include "notes/recoverylog.h"
#include "textio/filelock.h"
#include "textio/safesave.h"

#include <QDir>
#include <QFile>

namespace notes
{

textio::FileResult addEntryToJournalFile(const QString &notesFile, const QString &stateDir,
                                         const QString &entry,
                                         const std::function<void(const QString &)> &told)
{
    textio::FileLock lock;
    if (const textio::FileResult locked = lockJournal(lock, notesFile, stateDir); !locked.ok())
        return locked;
    const QString staging = stateDir.isEmpty()
                                ? QString()
                                : journalStateFile(notesFile, stateDir, QStringLiteral(".rewrite"));
    // This has to come before the load, so that the entry is added to the settled text.
    if (const CutShortSave left = finishCutShortSave(notesFile, stateDir);
        !left.message.isEmpty() && told)
        told(left.message);
    textio::removeLeftoverSaves(notesFile);
    std::optional<TextBuffer> journal;
    if (const textio::FileResult loaded = loadNotes(notesFile, journal); !loaded.ok())
        return loaded;
    if (!journal)
        journal.emplace();
    // The entry goes in exactly as given, so a line break after it has to come with it.
    journal->insert(0, entry);
    textio::SaveOptions options;
    options.stagingPath = staging;
    return saveNotes(notesFile, *journal, options);
}

bool logsHoldHandover(const QString &notesFile, const QString &stateDir, const QByteArray &id)
{
    if (stateDir.isEmpty())
        return false;
    const QString first = RecoveryLog::pathFor(notesFile, stateDir);
    const QFileInfo info(first);
    // The trailing * also matches longer names: for x.log it finds x.log and x.log.1.
    for (const QString &name :
         info.absoluteDir().entryList({info.fileName() + u'*'}, QDir::Files)) {
        QFile file(info.absoluteDir().filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const LoggedChange &change : readRecoveryLog(file.readAll()).changes)
            if (change.handover == id)
                return true;
    }
    return false;
}

} // namespace notes
