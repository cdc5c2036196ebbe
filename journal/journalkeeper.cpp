#include "journal/journalkeeper.h"

#include "journal/conflictfolding.h"
#include "journal/journallock.h"
#include "journal/leftlogs.h"
#include "journal/openjournal.h"

namespace journal
{

JournalKeeper::JournalKeeper(text::JournalDocument &doc, QString notesFile, QString stateDir,
                             QObject *parent)
    : QObject(parent), m_doc(doc), m_files(std::move(notesFile), std::move(stateDir)),
      m_logger(doc, m_state, m_files)
{
    connect(&m_logger, &ChangeLogger::notice, this, &JournalKeeper::notice);
    connect(&m_doc, &text::JournalDocument::changed, this, &JournalKeeper::changed);
}

JournalKeeper::~JournalKeeper() = default;

// ---- at start ---------------------------------------------------------------------------

textio::FileResult JournalKeeper::open(KeeperQuestions &questions)
{
    OpenedJournal opened;
    {
        // Under the lock, so no other copy is part way through a save while
        // the journal is read. A lock that cannot be had does not keep the
        // journal from the window.
        JournalLock lock;
        opened = openJournal(m_files, lock, WithoutLock::Open);
    }
    if (!opened.told.isEmpty())
        questions.tell(opened.told);
    if (opened.text) {
        m_doc.load(std::move(*opened.text));
        m_doc.setTextLimit(qMax(m_doc.textLimit(), text::JournalDocument::kDefaultTextLimit));
        m_state.loaded = opened.version;
    }
    m_state.unread = !opened.read.ok();
    if (m_files.keepsState()) {
        m_state.unsaved.add(LeftLogs(m_doc, m_state, m_files, m_logger).offer(questions));
        m_logger.start();
        LeftLogs::removeOldDeclined(m_files);
        removeOldFoldedCopies(m_files);
    }
    if (!m_state.unread)
        foldConflictCopies();
    return opened.read;
}

void JournalKeeper::foldConflictCopies()
{
    std::vector<FoldedCopy> folded = journal::foldConflictCopies(
        m_files.notesFile(), [this] { return journalBytes(m_doc.text()); },
        [this](const MergeResult &merge) {
            applyToDocument(merge, text::JournalDocument::Origin::Program);
        });
    if (folded.empty())
        return;
    // What came in is unsaved text, in the log on the disk before the copy
    // leaves the synced folder; the close saves it.
    m_logger.sync();
    if (m_logger.holdsEveryChange())
        putFoldedCopiesAside(m_files, folded);
    emit notice(foldedCopiesText(folded).join(u'\n'));
}

void JournalKeeper::applyToDocument(const MergeResult &merge, text::JournalDocument::Origin origin)
{
    for (const MergeEdit &edit : merge.edits)
        m_doc.replace(edit.position, edit.removed, edit.inserted, origin);
}

// ---- while running ----------------------------------------------------------------------

void JournalKeeper::changed(const text::TextEdit &edit, text::JournalDocument::Origin origin)
{
    using Origin = text::JournalDocument::Origin;
    if (origin == Origin::Merge)
        return; // kept already: in the file on disk
    if (origin == Origin::Logged) {
        m_state.unsaved.changed(); // kept already: in the log it came from
        return;
    }
    const bool entry = origin == Origin::Entry;
    if (entry)
        m_state.unsaved.addedEntry(edit.inserted.size());
    else
        m_state.unsaved.editedElsewhere();
    // An entry is on the disk before Add returns; typing within a second.
    m_logger.log({entry, edit, {}}, entry);
}

bool JournalKeeper::addHandedOverEntry(const QString &entry, const QByteArray &id)
{
    if (!m_logger.holdsEveryChange() || !m_doc.fits(0, entry.size()))
        return false;
    if (!m_logger.log({true, {0, QString(), entry}, id}, true))
        return false;
    if (!m_doc.replace(0, 0, entry, text::JournalDocument::Origin::Logged))
        return false;
    m_state.unsaved.addedEntry(entry.size());
    return true;
}

bool JournalKeeper::logHoldsEveryChange() const
{
    return m_logger.holdsEveryChange();
}

void JournalKeeper::syncLog()
{
    m_logger.sync();
}

// ---- at close ---------------------------------------------------------------------------

textio::FileResult JournalKeeper::save(KeeperQuestions &questions, bool stayingOpen,
                                       Outcome *outcome)
{
    SavePlan plan(m_doc, m_state, m_files, m_logger,
                  [&](const std::optional<NotesVersion> &now) { journalSaved(now, stayingOpen); });
    return plan.save(questions, stayingOpen, outcome);
}

void JournalKeeper::journalSaved(const std::optional<NotesVersion> &nowOnDisk, bool stayingOpen)
{
    m_state.unsaved = {};
    m_state.unread = false;
    if (stayingOpen) {
        m_state.lossSaved = m_doc.text().lostLoadedBytes();
        m_state.loaded = nowOnDisk;
    }
    m_logger.journalSaved(stayingOpen);
}

} // namespace journal
