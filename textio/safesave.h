#pragma once

#include <QString>

#include <functional>

class QIODevice;

namespace textio
{

// Writes the whole content of a file to a device; false when a write failed.
// It may be called twice for one save and must write the same bytes each time.
using Serializer = std::function<bool(QIODevice &out)>;

struct SaveOutcome {
    enum class Status {
        Saved,
        CannotCreate, // nothing was changed; reason holds the system's text
        WriteFailed,  // writing failed part way; the old file is still whole
    };
    Status status = Status::Saved;
    QString reason;
    bool saved() const { return status == Status::Saved; }
};

// Replaces a file's content so that a failure at any point leaves either the
// old file or the new one whole, never a mixture and never nothing:
// - normally through a new file beside it, written unnamed, synced, and
//   renamed over the old one (the folder is synced too, so the rename
//   survives a power cut); nothing but leftoverSaveName() is ever left;
//   the new file keeps the old one's mode bits and, where allowed, its owner;
// - a symbolic link stays a link: its target is replaced;
// - a file with other hard links, or one in a folder that takes no new file,
//   is rewritten in place: its new length is reserved on the disk first, so a
//   full disk is found before a single old byte is overwritten.
// A device or pipe reached through a symbolic link is never replaced.
SaveOutcome saveFile(const QString &path, const Serializer &serialize);

// The name a new file has for an instant during a save; a save killed in that
// instant leaves a file of this name, which holds nothing the journal needs.
QString leftoverSaveName(const QString &path);

// The in-place rewrite on its own.
SaveOutcome saveFileInPlace(const QString &path, const Serializer &serialize);

} // namespace textio
