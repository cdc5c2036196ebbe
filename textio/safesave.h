#pragma once

#include <QString>

#include <functional>

#include <sys/types.h>

class QIODevice;

namespace textio
{

// Writes the whole content of a file to a device; false when a write failed.
// It may be called more than once for one save and must write the same bytes
// each time.
using Serializer = std::function<bool(QIODevice &out)>;

struct SaveOutcome {
    enum class Status {
        Saved,
        CannotCreate, // nothing was changed; reason holds the system's text
        WriteFailed,  // writing failed part way; the old file is still whole
        Exists,       // a new file was asked for, and the name is taken
        Refused,      // nothing was changed: what stands at the path is not a file
                      // this user may replace (reason says what is there)
    };
    Status status = Status::Saved;
    QString reason;
    int error = 0; // the system's error number, where one ended the save
    bool saved() const { return status == Status::Saved; }
};

struct SaveOptions {
    // Called once the new content is safely on the disk, just before it takes
    // the old content's place (the rename, or the first byte overwritten).
    std::function<void()> beforeReplace;
    // Asked once the new content is ready, just before beforeReplace: false
    // when the old file must stay after all (another program changed it while
    // the new content was being written). The save then fails (WriteFailed)
    // and leaves the file as the other program left it.
    std::function<bool()> mayReplace;
    // For a rewrite in place: where a copy of the new content is kept until
    // the rewrite is complete, so that finishInPlaceRewrite can complete one
    // that a crash cut short. Empty: the file is rewritten straight from the
    // serializer (fine for a file that can be made again, as the settings).
    QString stagingPath;
};

// Replaces a file's content so that a failure at any point leaves either the
// old file or the new one whole, never nothing:
// - normally through a new file beside it, written unnamed, synced, and
//   renamed over the old one (the folder is synced too, so the rename
//   survives a power cut); before its first byte the new file has the old
//   one's owner, group, mode, access lists and extended attributes; a save
//   killed in the middle leaves at most a file named leftoverSaveName(),
//   which removeLeftoverSaves() clears; with mayReplace, a file another
//   program renamed over the name at the last moment is never replaced
//   (the two names are swapped and what came out is looked at, or where the
//   file system cannot swap, the old file is moved aside first and put back
//   by removeLeftoverSaves() should the save be killed in between);
// - a symbolic link stays a link: the file the kernel reaches through it is
//   replaced (a link the kernel refuses to follow is never replaced);
// - a file with other hard links, one whose owner or attributes a new file
//   cannot have (another user's), or one in a folder that takes no new file,
//   is rewritten in place: its new length is reserved on the disk first, so a
//   full disk is found before a single old byte is overwritten, and with a
//   staging path the new content is kept there until the rewrite is whole;
//   a file renamed over the name (or, with mayReplace, written) meanwhile
//   stays, and the save fails as changed meanwhile.
// Refused, changing nothing: anything but a regular file or nothing at the
// path (a dangling link, a pipe, a device...), and a file this user may not write.
SaveOutcome saveFile(const QString &path, const Serializer &serialize,
                     const SaveOptions &options = {});

// Writes a file that must not replace anything: Exists when the name is
// taken at the moment the file would get it. The file is whole or absent,
// and has the mode (narrowed by the umask) from its creation on. With
// attributesOf (a copy of a file), it has that file's owner, group, mode,
// access lists and attributes before its first byte, and stays 0600 where
// it cannot have them all.
SaveOutcome saveNewFile(const QString &path, const Serializer &serialize, mode_t mode = 0666,
                        const QString &attributesOf = {});

// The in-place rewrite on its own.
SaveOutcome saveFileInPlace(const QString &path, const Serializer &serialize,
                            const SaveOptions &options = {});

struct RewriteFinish {
    enum class Status {
        Nothing,   // no copy was there
        Completed, // the rewrite is complete and the copy gone
        Kept,      // it cannot be completed now, or another program changed the
                   // file since (its change would be overwritten): the copy stays
        Untrusted, // the copy is not one this user's save left for this journal
                   // (reason says why): never applied
    };
    Status status = Status::Nothing;
    QString reason;
};
// Completes a rewrite in place of the file at journal that was cut short,
// from the copy a save left at stagingPath, and removes the copy. The copy
// counts only if it is a regular file of this user's, in a folder open to
// nobody else, and names this journal.
RewriteFinish finishInPlaceRewrite(const QString &stagingPath, const QString &journal);

// The name this process gives a new file for the instant between writing it
// and renaming it over the file at path.
QString leftoverSaveName(const QString &path);
// Removes the files that saves of processes that have ended left beside the
// file at path; never one that a running save is writing.
void removeLeftoverSaves(const QString &path);

// Renames from to to unless to exists (then false with errno EEXIST).
bool renameNoReplace(const QString &from, const QString &to);
// Puts a folder's entries (new names, renames, removals) on the disk.
void syncFolder(const QString &folder);

} // namespace textio
