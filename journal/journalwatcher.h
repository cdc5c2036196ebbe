#pragma once

#include "journal/journalfile.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <optional>

namespace journal
{

struct StableRead {
    QByteArray bytes;
    std::optional<NotesVersion> version;
};
// The file's bytes and the version they are (with its checksum), or nothing
// when the file changed while it was read (or cannot be read).
std::optional<StableRead> readStable(const QString &path);

// Tells when the journal changed from outside while it is open: another
// file renamed over it (as sync engines deliver a version from another
// machine) or a write in place, and when a sync engine's conflict copy of it
// appears beside it.
//
// The kernel tells of every change (QFileSystemWatcher on the journal and on
// its folder, which sees a rename over the journal that the journal's own
// watch loses): nothing runs while nothing changes. A burst of changes (a
// write in pieces, a rename after the write) is taken as one, once it has
// been quiet for a moment. The changed journal is read on a thread of its
// own, so the window goes on while a large one comes in; a read that
// another write overtook is dropped, as that write is told in turn.
class JournalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit JournalWatcher(const QString &journalPath, QObject *parent = nullptr);
    ~JournalWatcher() override;

    // The version the window holds (loaded or saved by it): the file found
    // as that version, or with those very bytes, is no change.
    void setKnownVersion(const std::optional<NotesVersion> &version);

    // Whether a change was seen that is not told yet (a burst still going
    // on, or the file being read): a close waits for it rather than save
    // over what is coming in.
    bool settling() const { return m_quiet.isActive() || m_reading; }

signals:
    // The journal's bytes as the file holds them now, and which version they are.
    void journalChanged(const QByteArray &bytes, const journal::NotesVersion &version);
    // A conflict copy of the journal appeared beside it.
    void conflictCopyAppeared(const QString &path);

private:
    void somethingChanged();
    void look();
    void readDone(const QByteArray &bytes, const NotesVersion &version);
    void watchAgain();

    QString m_path;
    QFileSystemWatcher m_watcher;
    QTimer m_quiet;         // single shot: a burst has ended
    QElapsedTimer m_burst;  // since the burst's first change
    QSet<QString> m_copies; // conflict copies already there
    std::optional<NotesVersion> m_known;
    bool m_reading = false;   // a read is on its way
    bool m_lookAgain = false; // changed again while it was
    QThreadPool m_reader;     // one thread, waited for when the watcher goes
};

} // namespace journal
