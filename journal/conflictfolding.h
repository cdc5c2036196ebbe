#pragma once

#include "journal/journalmerge.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace journal
{

class StateFiles;

// A sync engine's conflict copy whose entries were merged into the journal.
struct FoldedCopy {
    QString copy;   // where it stood, beside the journal
    QString keptAt; // where it is kept now (empty: it stays where it stood)
    int entriesAdded = 0;
    // The file that was read: only that very file is moved, never what
    // another user put under its name since, nor a later version written
    // anew (which may get the inode the read one freed).
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
};

// Merges into the journal the entries that its conflict copies hold and it
// lacks, one copy after the other: ours() gives the journal's bytes as they
// are now, apply() puts one copy's merge into it. A copy that cannot be read
// is left alone, and so is one that is no copy the user may take in: a link
// (never followed) or a second name of a file, a pipe or device (never waited on), a file of
// another user than the journal's owner or the user (in a shared folder anyone may plant a file of
// that name), or one far bigger than the journal (never read into memory). The copies stay where
// they are (putFoldedCopiesAside moves them once the merged journal is safe).
std::vector<FoldedCopy> foldConflictCopies(const QString &notesFile,
                                           const std::function<QByteArray()> &ours,
                                           const std::function<void(const MergeResult &)> &apply);

// One conflict copy read as foldConflictCopies reads each (what it leaves
// alone, this reads nothing of), in the journal's form: safe on any thread.
struct ReadConflictCopy {
    FoldedCopy copy;
    QByteArray journal;
};
std::optional<ReadConflictCopy> readConflictCopy(const QString &notesFile, const QString &path);

// Moves each folded copy out of the synced folder into the state folder
// (where it is kept kFoldedDays days, then removed at a start), so the sync
// engine stops carrying it and the next start does not fold it again.
// Without a state folder, where it cannot be moved, where it is another
// user's (the journal's owner's) or is no longer the file that was read, a
// copy stays where it is (folding it again later adds nothing).
void putFoldedCopiesAside(const StateFiles &files, std::vector<FoldedCopy> &folded);
constexpr int kFoldedDays = 30;
// Removes the copies kept longer than that.
void removeOldFoldedCopies(const StateFiles &files);

// What the user is told of the folded copies, once: a line for each.
QStringList foldedCopiesText(const std::vector<FoldedCopy> &folded);

} // namespace journal
