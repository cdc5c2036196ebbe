#include "journal/quickadd.h"

#include "journal/cutshortsave.h"
#include "journal/journalfile.h"
#include "journal/journallock.h"
#include "journal/recoverylog.h"
#include "textio/filelock.h"
#include "textio/safesave.h"

#include <QDir>
#include <QFile>

namespace journal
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
    if (const CutShortSave left = finishCutShortSave(notesFile, stateDir);
        !left.message.isEmpty() && told)
        told(left.message);
    textio::removeLeftoverSaves(notesFile);
    std::optional<text::TextBuffer> journal;
    NotesVersion version;
    if (const textio::FileResult loaded = loadNotes(notesFile, journal, &version); !loaded.ok())
        return loaded;
    const std::optional<NotesVersion> read = journal ? std::optional(version) : std::nullopt;
    if (!journal)
        journal.emplace();
    journal->insert(0, entry);
    textio::SaveOptions options;
    options.stagingPath = staging;
    // What another program changed since the journal was read is never
    // written over. A large journal's bytes may even be lost then: mapped
    // from the file, they go with it when the program cuts it short after
    // this process was stopped past the lease (textio::LeasedMapping).
    bool changed = false;
    options.mayReplace = [&] {
        const std::optional<NotesVersion> now = notesVersionOnDisk(notesFile);
        changed = now.has_value() != read.has_value() || (now && !now->sameFileAs(*read));
        return !changed;
    };
    const textio::FileResult saved = saveNotes(notesFile, *journal, options);
    if (changed)
        return textio::FileResult::failed(
            fileMessage(QStringLiteral("Cannot add the note to"), notesFile,
                        QStringLiteral("Another program changed it while the note was being "
                                       "added; nothing was written.")));
    return saved;
}

bool logsHoldHandover(const QString &notesFile, const QString &stateDir, const QByteArray &id)
{
    if (stateDir.isEmpty())
        return false;
    const QString first = RecoveryLog::pathFor(notesFile, stateDir);
    const QFileInfo info(first);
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

} // namespace journal
