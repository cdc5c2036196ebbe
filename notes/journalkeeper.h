#pragma once

#include "notes/journaldocument.h"
#include "notes/notesfile.h"
#include "notes/recoverylog.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

namespace notes
{

// Keeps every word of the journal safe between its load and its save:
// - logs each change in a recovery log outside the journal's folder (an
//   entry synced before Add returns, typing within a second), and offers a
//   log left by a run that did not close properly back at the next start;
// - before the journal replaces the notes file, tells whether the file is
//   still the version that was loaded, and merges when another copy of the
//   program only added entries on top while this one did the same.
class JournalKeeper : public QObject
{
    Q_OBJECT
public:
    JournalKeeper(JournalDocument &doc, QString notesFile, QString stateDir,
                  QObject *parent = nullptr);
    ~JournalKeeper() override;

    // ---- at start ----
    // The journal was loaded from this version (nothing: there was no file).
    void setLoaded(const std::optional<NotesVersion> &loaded) { m_loaded = loaded; }
    // Whether a run that did not close properly left changes behind (read
    // here, once, for keepLeftChangesAside or restoreLeftChanges).
    bool hasLeftChanges();
    // Declined: the log is kept aside, renamed with the date.
    void keepLeftChangesAside();
    // Re-applies the left changes to the loaded journal. When it is the
    // version they were made on, all of them; otherwise the entries go on top
    // and the other changes are written beside the journal, in a file whose
    // name is returned (empty when every change applied).
    QString restoreLeftChanges();
    // From now on every change is logged.
    void startLogging();

    // While on, the document's changes are entries added at the top (Add).
    void setAddingEntry(bool on) { m_addingEntry = on; }

    // ---- at close ----
    enum class DiskState {
        AsLoaded,   // the notes file is still the version loaded (or still missing)
        AddedOnTop, // another copy saved entries on top; ours are entries too: merge
        Changed,    // anything else
    };
    DiskState diskState() const;
    // Saves our entries above the journal now on disk.
    textio::FileResult saveMerged();
    // Saves the journal shown beside the notes file, under a name with the
    // date, which is returned.
    textio::FileResult saveCopy(QString &copyName);
    // The journal is saved (under the notes file's name or as a copy): the
    // log goes. When the window stays open, the file now on disk counts as
    // the loaded version from here on.
    void journalSaved(bool stayingOpen);
    // Puts every logged change on the disk.
    void syncLog();

    const QString &logPath() const { return m_logPath; }

private:
    void changed(const TextEdit &edit);
    QString logPathOfCopy(int copy) const;
    QString besideJournal(const QString &kind) const;

    JournalDocument &m_doc;
    QString m_notesFile;
    QString m_logPath;       // the first copy's log; further copies add ".copyN"
    QString m_leftPath;      // a log left by a run that did not close properly
    RecoveredChanges m_left; // what it holds
    std::optional<NotesVersion> m_loaded;
    std::unique_ptr<RecoveryLog> m_log;
    QTimer m_syncTimer;
    bool m_addingEntry = false;
    bool m_onlyEntries = true; // every change so far added an entry on top
    qsizetype m_entriesLength = 0;
};

} // namespace notes
