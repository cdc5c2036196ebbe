#pragma once

#include "text/textbuffer.h"
#include "textio/fileresult.h"
#include "textio/safesave.h"

#include <QFile>
#include <QString>

class QIODevice;

#include <optional>

namespace journal
{

class StateFiles;

// The journal's file name, resolved against the current directory at each use.
inline const QString kNotesFileName = QStringLiteral("JotterBloom.txt");

// Which version of the notes file a journal was read from, to tell later
// whether the file on disk is still that one.
struct NotesVersion {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;      // modification time, nanoseconds since the epoch
    qint64 changedNs = 0;       // status change time: no program can set it back
    quint64 checksum = 0;       // textio::FileChecksum of every byte read
    bool firstChecksum = false; // checksum is textio::Checksum (logs of the first version)
    bool asSaved = false;       // the bytes are what saving the text read writes, byte for byte

    // The same file, untouched: the cheap test (no byte is read). A program
    // that puts the modification time back still moves the change time.
    bool sameFileAs(const NotesVersion &other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modifiedNs == other.modifiedNs && changedNs == other.changedNs;
    }
};

// The notes file's version now (its checksum is 0: computing it reads the
// file, see fileChecksum), or nothing when there is no regular file.
std::optional<NotesVersion> notesVersionOnDisk(const QString &fileName);
// Opens the journal for reading, without ever waiting on what is no regular
// file, and gives the version that was opened (no checksum).
bool openNotesVersion(QFile &file, const QString &fileName, NotesVersion &version);
// The checksum of a file's bytes from `from` to its end, or nothing when it
// cannot be read.
std::optional<quint64> fileChecksum(const QString &fileName, qint64 from = 0);
// The checksum a version's checksum is compared with: fileChecksum, or the
// first one for a version a log of the first version names.
std::optional<quint64> fileChecksumAs(const NotesVersion &version, const QString &fileName);

// Reads the notes file straight into a text buffer (textio's decoding rules);
// line breaks of any kind become CR LF. Only a regular file is read, reached
// as the kernel follows links. With nothing at the path there is nothing to
// read and nothing to report: journal stays empty (std::nullopt). Anything
// else there that cannot be read is reported, saying what it is.
// When a file was read, version tells which one.
textio::FileResult loadNotes(const QString &fileName, std::optional<text::TextBuffer> &journal,
                             NotesVersion *version = nullptr);

// Writes the journal to a device as UTF-8; false when a write failed.
bool writeNotes(QIODevice &out, const text::TextBuffer &text);

// Writes the journal to the notes file as UTF-8 (textio::saveFile: on failure
// the old file stays whole).
textio::FileResult saveNotes(const QString &fileName, const text::TextBuffer &text,
                             const textio::SaveOptions &options = {});
// The same through a serializer of the caller's.
textio::FileResult saveNotes(const QString &fileName, const textio::Serializer &serialize,
                             const textio::SaveOptions &options = {});
// Saves text in a new file beside the journal, "<name>.<kind>-<date>[-n].<suffix>"
// (StateFiles::besideJournal), never in place of another file: one made in
// the same second by another copy of the program gets a number. From its
// first byte it has the journal's owner, group, mode and access lists (a
// copy made in a setgid folder does not let that folder's group in), or is
// private outright where it cannot. name: the file's path.
textio::SaveOutcome saveBesideJournal(const StateFiles &files, const QString &kind,
                                      const text::TextBuffer &text, QString &name);
// What the window says of a save's outcome for a file.
textio::FileResult saveResult(const textio::SaveOutcome &outcome, const QString &fileName);
// The message for a file that cannot be opened or created.
QString fileMessage(const QString &what, const QString &fileName, const QString &reason);

// Whether anything (file, directory, socket, a dangling link...) stands at the notes path.
bool notesFileExists(const QString &fileName);

} // namespace journal
