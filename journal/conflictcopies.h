#pragma once

#include <QString>

#include <optional>
#include <vector>

// The copies a file-sync engine leaves beside the journal when two machines
// changed it at once: it keeps one version under the journal's name and the
// other under a name of its own making, which nobody may notice. Each
// engine's name holds the journal's name, a date and sometimes a device.
namespace journal
{

enum class SyncEngine { Syncthing, Nextcloud, Dropbox };

// The engine that made fileName (a name, no folder) as a conflict copy of
// the journal named journalName, or nothing when it is no such copy:
//   Syncthing  JotterBloom.sync-conflict-20260501-134502-ABCDEF7.txt
//   Nextcloud  JotterBloom (conflicted copy 2026-05-01 134502).txt
//   Dropbox    JotterBloom (Anna's conflicted copy 2026-05-01).txt
std::optional<SyncEngine> conflictCopyEngine(const QString &fileName, const QString &journalName);

struct ConflictCopy {
    QString path;
    SyncEngine engine;
};

// The journal's file as its sync engine sees it: for a journal that is a
// link, the link's target, whose folder the engine syncs and after which it
// names its copies. The path as given where it leads nowhere.
QString syncedJournalPath(const QString &journalPath);

// The conflict copies of the journal at journalPath in the folder of its
// synced file (regular files only), in name order.
std::vector<ConflictCopy> conflictCopies(const QString &journalPath);

} // namespace journal
