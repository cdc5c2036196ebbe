#include "journal/quickadd.h"

#include "journal/conflictfolding.h"
#include "journal/journalfile.h"
#include "journal/journallock.h"
#include "journal/openjournal.h"
#include "journal/recoverylog.h"
#include "journal/statefiles.h"
#include "textio/safesave.h"

#include <QDir>
#include <QFile>

namespace journal
{

textio::FileResult addEntryToJournalFile(const QString &notesFile, const QString &stateDir,
                                         const QString &entry,
                                         const std::function<void(const QString &)> &told)
{
    const StateFiles files(notesFile, stateDir);
    JournalLock lock;
    OpenedJournal opened = openJournal(files, lock, WithoutLock::Stop);
    if (!opened.locked.ok())
        return opened.locked;
    if (!opened.told.isEmpty() && told)
        told(opened.told);
    if (!opened.read.ok())
        return opened.read;
    const std::optional<NotesVersion> &read = opened.version;
    std::optional<text::TextBuffer> &journal = opened.text;
    if (!journal)
        journal.emplace();
    // The entries a sync engine's conflict copies hold go in with the note;
    // the copies leave the synced folder only once the journal holding them
    // is saved.
    std::vector<FoldedCopy> folded = foldConflictCopies(
        notesFile, [&] { return journalBytes(*journal); },
        [&](const MergeResult &merge) { applyMerge(*journal, merge); });
    journal->insert(0, entry);
    textio::SaveOptions options;
    options.stagingPath = files.stagingPath();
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
    if (saved.ok() && !folded.empty()) {
        putFoldedCopiesAside(files, folded);
        removeOldFoldedCopies(files);
        if (told)
            for (const QString &line : foldedCopiesText(folded))
                told(line);
    }
    return saved;
}

bool logsHoldHandover(const QString &notesFile, const QString &stateDir, const QByteArray &id)
{
    if (stateDir.isEmpty())
        return false;
    const QString first = StateFiles(notesFile, stateDir).logPath();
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
