#pragma once

#include "notes/journaldocument.h"
#include "notes/notesfile.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace notes
{

// A log of the changes made to the journal since it was last saved, kept
// outside the journal's folder, so that a crash, a power cut or a killed
// process loses nothing: the next start offers the changes back.
//
// The file is text lines with the changed text between them:
//   JotterBloom recovery log 1
//   journal <the notes file's absolute path, percent-encoded>
//   loaded <device> <inode> <size> <modified ns> <checksum>   (or: loaded none)
// then one record per change:
//   <A|E> <pos> <removed> <inserted> <check>
//   <removed text><inserted text>    (UTF-16LE, exactly as in the journal)
// A records an entry added at the top, E any other change; removed and
// inserted count UTF-16 code units; check guards the record's line and text,
// so a record torn by a crash is found and nothing after it is applied.
struct LoggedChange {
    bool entry = false; // an entry added at the top by Add
    TextEdit edit;
};

struct RecoveredChanges {
    QString journal;                    // the notes file the log was kept for
    std::optional<NotesVersion> loaded; // the version it was loaded from
    std::vector<LoggedChange> changes;  // every whole record, in order
    bool damaged = false;               // the log ends in a torn or broken record
};

// Reads a log's bytes; never fails, returns what holds up to the damage.
RecoveredChanges readRecoveryLog(QByteArrayView bytes);

class RecoveryLog
{
public:
    // The log of a notes file: one per file, named from its absolute path,
    // in stateDir (e.g. ~/.local/state/jotterbloom).
    static QString pathFor(const QString &notesFile, const QString &stateDir);

    RecoveryLog(QString logPath, QString notesFile, std::optional<NotesVersion> loaded);
    // Takes the log file for this run: creates it, locks it against other
    // copies of the program and empties it. False when another running copy
    // holds it (or it cannot be made).
    bool claim();
    // Whether a running copy of the program holds the log at path.
    static bool isInUse(const QString &path);
    ~RecoveryLog();
    RecoveryLog(const RecoveryLog &) = delete;
    RecoveryLog &operator=(const RecoveryLog &) = delete;

    const QString &path() const { return m_path; }

    // Appends one change, writing the log's header before the first one.
    // The bytes are written at once (a crash of the program keeps them); with
    // sync they are also on the disk when this returns. False when the log
    // could not be written.
    bool append(const LoggedChange &change, bool sync);
    // Puts everything written so far on the disk.
    bool sync();
    bool hasUnsynced() const { return m_unsynced; }
    // The journal was saved: the log is no longer needed.
    void discard();

private:
    QString m_path;
    QString m_notesFile;
    std::optional<NotesVersion> m_loaded;
    int m_fd = -1;
    bool m_headerWritten = false;
    bool m_unsynced = false;
};

} // namespace notes
