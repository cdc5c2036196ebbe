#pragma once

#include "journal/journalfile.h"
#include "text/journaldocument.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace journal
{

// A log of the changes made to the journal since it was last saved, kept
// outside the journal's folder, so that a crash, a power cut or a killed
// process loses nothing: the next start offers the changes back.
//
// The file is text lines with the changed text between them:
//   JotterBloom recovery log 3
//   journal <the notes file's absolute path, percent-encoded>
//   loaded <device> <inode> <size> <modified ns> <checksum>   (or: loaded none)
// then one record per change:
//   <A|E|T> <pos> <removed> <inserted> <check>
//   <removed text><inserted text>    (the journal's own bytes, UTF-8)
// (an entry handed over by `jotterbloom --add` has its id before the check:
//   A <pos> <removed> <inserted> <id> <check>)
// or a mark without text:
//   S <size> <checksum> <check>
// A records an entry added at the top, E any other change, T the whole text
// at that moment (the changes after it apply to it), S that the journal was
// just saved with that many bytes of that checksum (so a crash right after
// the save does not offer its changes again). pos counts UTF-16 code units
// (a position in the text), removed and inserted count the bytes of their
// text; check guards the record's line and text, so a record torn by a
// crash is found and nothing after it is applied. Logs of version 2 hold
// the text as UTF-16LE, removed and inserted counting its code units;
// version 1 logs are the same without T and S.
struct LoggedChange {
    bool entry = false; // an entry added at the top by Add
    text::TextEdit edit;
    QByteArray handover; // an entry handed over by `jotterbloom --add`: its id
};

struct SavedMark {
    qint64 size = 0;
    quint64 checksum = 0;
};

struct RecoveredChanges {
    QString journal;                          // the notes file the log was kept for
    std::optional<NotesVersion> loaded;       // the version it was loaded from
    std::optional<text::TextBuffer> snapshot; // the whole text at one moment
    std::vector<LoggedChange> changes;        // every whole record (after the snapshot), in order
    std::optional<SavedMark> saved;           // the log ends with a save of these bytes
    bool damaged = false;                     // the log ends in a torn or broken record
    bool newer = false;                       // written by a newer version: not read at all
    bool older = false;                       // written by an older version: never written on
    qint64 wholeBytes = 0;                    // the bytes up to the damage (all, when whole)
    qint64 totalBytes = 0;

    bool holdsChanges() const { return snapshot || !changes.empty(); }
};

// Reads a log's bytes; never fails, returns what holds up to the damage.
RecoveredChanges readRecoveryLog(QByteArrayView bytes);

class RecoveryLog
{
public:
    // A new log at path for this run, locked against other copies of the
    // program. Nothing when another running copy holds it, when a file with
    // content is there (a log left behind is never emptied here), or when it
    // cannot be made; reason tells why.
    static std::unique_ptr<RecoveryLog> create(const QString &path, const QString &notesFile,
                                               const std::optional<NotesVersion> &loaded,
                                               QString *reason = nullptr);
    // Takes a log a run that did not close properly left at path: locks it
    // and reads it. Nothing when it is missing or another running copy holds it.
    static std::unique_ptr<RecoveryLog> claimLeft(const QString &path, RecoveredChanges &left);
    ~RecoveryLog();
    RecoveryLog(const RecoveryLog &) = delete;
    RecoveryLog &operator=(const RecoveryLog &) = delete;

    const QString &path() const { return m_path; }

    // Appends one change, writing the log's header with the first one. The
    // bytes are written at once (a crash of the program keeps them); with
    // sync they are also on the disk when this returns. On failure the log
    // is cut back to its last whole record and false returned; reason tells why.
    bool append(const LoggedChange &change, bool sync, QString *reason = nullptr);
    // Marks that the journal is being saved with these bytes; synced.
    bool markSaved(const SavedMark &mark);
    // Puts everything written so far on the disk.
    bool sync();
    // Replaces the log, in one step, by one that holds the whole text as it
    // is now, over the given version of the notes file; the lock stays.
    bool rewriteAsSnapshot(const std::optional<NotesVersion> &loaded, const text::TextBuffer &text,
                           QString *reason = nullptr);
    // The same in two steps, for a large text: the snapshot is written in
    // full beside the log (on any thread: it touches no log), then takes
    // the log's place with the changes made since it was taken. stop()
    // true ends the writing early (nothing is then written).
    struct Snapshot {
        QString path;
        int fd = -1; // open and locked, until it is taken or dropped
        qint64 size = 0;
        std::optional<NotesVersion> loaded;
    };
    static std::optional<Snapshot> writeSnapshot(const QString &logPath, const QString &notesFile,
                                                 const std::optional<NotesVersion> &loaded,
                                                 const text::TextSnapshot &text,
                                                 QString *reason = nullptr,
                                                 const std::function<bool()> &stop = {});
    // A snapshot not taken: its file goes.
    static void dropSnapshot(Snapshot &snapshot);
    // Removes the snapshots of the log at logPath that a killed run left
    // half written beside it; one a running copy is writing stays.
    static void removeLeftSnapshots(const QString &logPath);
    // On failure the snapshot is dropped and the log stays as it was.
    bool takeSnapshot(Snapshot &&snapshot, const std::vector<LoggedChange> &since,
                      QString *reason = nullptr);
    const QString &notesFile() const { return m_notesFile; }
    // Over another version of the notes file from now on, while nothing is
    // written yet; false (nothing changed) once a record is there.
    bool takeVersionWhileEmpty(const std::optional<NotesVersion> &loaded);
    // The journal was saved: the log is no longer needed.
    void discard();
    // Renames the log aside to "<path>.<kind>-<date>" (with a counter where
    // that is taken), where no start offers it again; the new path, or
    // nothing when it could not be renamed (the log then stays where it is).
    std::optional<QString> keepAside(const QString &kind);
    // Writes a copy of the log's bytes there, leaving the log where it is.
    std::optional<QString> keepCopyAside(const QString &kind);

private:
    RecoveryLog(QString path, int fd);
    bool writeRecord(const QByteArray &bytes, QString *reason);

    QString m_path;
    QString m_notesFile;
    std::optional<NotesVersion> m_loaded;
    int m_fd = -1;
    qint64 m_wholeSize = 0; // the log's length up to its last whole record
    bool m_headerWritten = false;
    bool m_unsynced = false;
};

} // namespace journal
