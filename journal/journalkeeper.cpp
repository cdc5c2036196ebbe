#include "journal/journalkeeper.h"

#include "journal/conflictfolding.h"
#include "journal/journallock.h"
#include "journal/leftlogs.h"
#include "journal/livefolding.h"
#include "journal/openjournal.h"
#include "journal/recoverylog.h"
#include "textio/privatefolder.h"
#include "textio/quietrelease.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>

#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace journal
{

namespace
{

// Whether theirs lacks an entry base has (counted by date) or less than
// half its text: a version cut short or written over by another program is
// far more often an accident than a wish, and is never taken into the
// window unasked. The close asks about it, as about any change it cannot
// merge.
bool dropsEntries(QByteArrayView base, QByteArrayView theirs)
{
    if (theirs.size() < base.size() / 2)
        return true;
    QHash<QDate, int> count;
    for (const JournalPiece &piece : splitJournal(base))
        if (piece.date.isValid())
            ++count[piece.date];
    for (const JournalPiece &piece : splitJournal(theirs))
        if (piece.date.isValid())
            --count[piece.date];
    for (const int left : std::as_const(count))
        if (left > 0)
            return true;
    return false;
}

// The merge's edits (from the end backwards, at positions of the text it
// merged) moved past the changes made to that text since, or nothing when
// a change touches an edit or its very edge: merged again then, as the
// change may have been part of what the merge had to weigh.
template <typename Changes>
std::optional<MergeResult> movedPast(const MergeResult &merge, const Changes &changes)
{
    MergeResult moved = merge;
    for (const auto &change : changes) {
        const qsizetype delta = change.inserted - change.removed;
        for (MergeEdit &edit : moved.edits) {
            if (change.position + change.removed < edit.position)
                edit.position += delta;
            else if (change.position <= edit.position + edit.removed)
                return std::nullopt;
        }
    }
    if (!changes.empty())
        moved.sameAsTheirs = false;
    return moved;
}

// The session's end answers as SilentQuestions does, and keeps what the
// user would have been told for the next start.
class SessionEndQuestions final : public KeeperQuestions
{
public:
    bool restoreLeftChanges(const QString &text) override
    {
        return m_silent.restoreLeftChanges(text);
    }
    Answer replaceUnreadJournal(const QString &text) override
    {
        return m_silent.replaceUnreadJournal(text);
    }
    Answer saveCopyInstead(const QString &text) override { return m_silent.saveCopyInstead(text); }
    Conflict journalChanged(const QString &text) override { return m_silent.journalChanged(text); }
    void tell(const QString &text) override { told << text; }
    void progress(qint64, qint64) override {}

    QStringList told;

private:
    SilentQuestions m_silent;
};

} // namespace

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
        m_base = {{}, m_doc.text().snapshotForThread()};
        m_doc.setTextLimit(qMax(m_doc.textLimit(), text::JournalDocument::kDefaultTextLimit));
        m_state.loaded = opened.version;
    }
    m_state.unread = !opened.read.ok();
    if (m_files.keepsState()) {
        m_state.unsaved.add(LeftLogs(m_doc, m_state, m_files, m_logger).offer(questions));
        m_logger.start();
        LeftLogs::removeOldDeclined(m_files);
        for (int copy = 0; copy < StateFiles::kLogCopies; ++copy)
            RecoveryLog::removeLeftSnapshots(m_files.logPath(copy));
        removeOldFoldedCopies(m_files);
    }
    if (!m_state.unread)
        foldConflictCopies();
    // What the end of the last session could not tell, told now, once.
    if (m_files.keepsState()) {
        QFile note;
        const int fd = textio::openOwnFile(m_files.toldPath(), O_RDONLY);
        if (fd >= 0 && note.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
            const QString told = QString::fromUtf8(note.readAll());
            note.close();
            if (QFile::remove(m_files.toldPath()) && !told.isEmpty())
                emit notice(told);
        }
    }
    return opened.read;
}

void JournalKeeper::watch()
{
    m_merger.setMaxThreadCount(1);
    m_watcher = std::make_unique<JournalWatcher>(m_files.notesFile());
    m_watcher->setKnownVersion(m_state.loaded);
    connect(m_watcher.get(), &JournalWatcher::journalChanged, this, &JournalKeeper::theirsArrived);
    // Read and merged off the window's thread, as a version from elsewhere is.
    m_folding = std::make_unique<LiveFolding>(m_doc, m_files.notesFile());
    connect(m_watcher.get(), &JournalWatcher::conflictCopyAppeared, m_folding.get(),
            &LiveFolding::fold);
    connect(m_folding.get(), &LiveFolding::folded, this,
            [this](const FoldedCopy &copy) { keepFolded({copy}); });
}

// ---- changes from elsewhere --------------------------------------------------------------

void JournalKeeper::theirsArrived(const QByteArray &bytes, const NotesVersion &version)
{
    if (m_arrived)
        letGo(std::move(m_arrived->raw)); // overtaken by this one
    m_arrived = Arrived{bytes, version, ++m_arrivals};
    if (!m_merging)
        startMerge();
}

void JournalKeeper::startMerge()
{
    m_merging = true;
    m_changedWhileMerging.clear();
    m_tooManyChanges = false;
    // Pure work on bytes, on a thread of its own: a large journal merges
    // while the window goes on. The document may change meanwhile; the
    // merge is then done again against it.
    m_merger.start([this, base = m_base, ours = m_doc.text().snapshotForThread(),
                    raw = m_arrived->raw, edits = m_edits, arrival = m_arrived->number]() mutable {
        QByteArray theirs = journalBytesOfFile(raw);
        QByteArray common = base.journal();
        QByteArray oursBytes = journalBytes(ours);
        const bool drops = dropsEntries(common, theirs);
        MergeResult merge = drops ? MergeResult() : mergeJournals(common, oursBytes, theirs);
        // The copies made here are given back here, quietly.
        textio::releaseQuietly(common);
        textio::releaseQuietly(oursBytes);
        textio::releaseQuietly(raw);
        QMetaObject::invokeMethod(
            this,
            [this, merge = std::move(merge), theirs = std::move(theirs), edits, arrival,
             drops]() mutable { mergeDone(merge, std::move(theirs), edits, arrival, drops); },
            Qt::QueuedConnection);
    });
}

void JournalKeeper::letGo(QByteArray bytes)
{
    // On the merge's thread even when another holder has the bytes too: its
    // tasks run one after the other, so a merge that held them is done by then.
    m_merger.start([bytes = std::move(bytes)]() mutable { textio::releaseQuietly(bytes); });
}

void JournalKeeper::mergeDone(const MergeResult &merge, QByteArray &&theirs, quint64 edits,
                              quint64 arrival, bool dropsEntries)
{
    m_merging = false;
    // Whatever is not kept of theirs is freed on the merge's thread: giving
    // back a large journal's memory is a pause the window would feel.
    const auto done = qScopeGuard([&] { letGo(std::move(theirs)); });
    if (!m_arrived)
        return; // saved meanwhile: the save took theirs in its own way
    if (dropsEntries && arrival == m_arrived->number) {
        letGo(std::move(m_arrived->raw));
        m_arrived.reset(); // left to the close, which asks
        return;
    }
    if (arrival != m_arrived->number) {
        startMerge(); // the file changed again meanwhile
        return;
    }
    std::optional<MergeResult> moved;
    if (edits == m_edits)
        moved = merge;
    else if (!m_tooManyChanges)
        moved = movedPast(merge, m_changedWhileMerging);
    m_changedWhileMerging.clear();
    if (!moved) {
        startMerge(); // the document changed meanwhile where the merge changes it
        return;
    }
    Arrived arrived = std::move(*m_arrived);
    m_arrived.reset();
    const QString told = takeIn(*moved, theirs, arrived.raw, arrived.version);
    letGo(std::move(arrived.raw));
    if (!told.isEmpty())
        emit notice(told);
}

QString JournalKeeper::takeIn(const MergeResult &merge, const QByteArray &theirs,
                              const QByteArray &raw, const NotesVersion &version)
{
    // On overlap ours stays in the window, and theirs is kept whole beside
    // the journal before anything of it is replaced.
    QString beside;
    if (merge.conflict) {
        beside = keepBeside(raw);
        if (beside.isEmpty())
            return {}; // theirs kept nowhere: the close asks about the file, as for any change
    }
    const bool unsaved = m_state.unsaved.any();
    applyToDocument(merge, text::JournalDocument::Origin::Merge);
    ++m_edits;
    NotesVersion loaded = version;
    loaded.asSaved = raw == theirs; // the file holds the journal's form, byte for byte
    m_state.loaded = loaded;
    m_state.unread = false;
    // A large journal's old bytes are given back on the merge's thread.
    letGo(std::exchange(m_base, Base{theirs, std::nullopt}).bytes);
    if (m_watcher)
        m_watcher->setKnownVersion(loaded);
    if (!unsaved && merge.sameAsTheirs) {
        // The document is the file: nothing to save, nothing to log.
        m_state.unsaved = {};
        if (m_files.keepsState())
            m_logger.journalIsOnDisk();
    } else {
        m_state.unsaved.editedElsewhere();
        // The log goes on against the new version: a snapshot over it,
        // written while the window goes on.
        if (m_files.keepsState())
            m_logger.mendInBackground();
    }
    if (!merge.conflict)
        return {};
    QStringList dates;
    for (const QDate &date : merge.conflicts)
        dates << date.toString(Qt::ISODate);
    return QStringLiteral("%1 was changed elsewhere where the journal shown was changed too%2. "
                          "The journal shown keeps its text; the other version was saved as %3.")
        .arg(kNotesFileName,
             dates.isEmpty() ? QString()
                             : QStringLiteral(" (the entries of %1)").arg(dates.join(u", ")),
             beside);
}

QString JournalKeeper::keepBeside(const QByteArray &raw)
{
    const QString stamp = StateFiles::asideStamp();
    return StateFiles::placeUnderFreeName(
               [&](int n) { return m_files.besideJournal(QStringLiteral("conflict"), stamp, n); },
               [&](const QString &path) {
                   QFile file(path);
                   if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                       return file.exists() ? StateFiles::Placing::Taken
                                            : StateFiles::Placing::Failed;
                   if (file.write(raw) != raw.size() || !file.flush() ||
                       ::fsync(file.handle()) != 0) {
                       file.remove();
                       return StateFiles::Placing::Failed;
                   }
                   return StateFiles::Placing::Done;
               })
        .value_or(QString());
}

void JournalKeeper::foldConflictCopies()
{
    std::vector<FoldedCopy> folded = journal::foldConflictCopies(
        m_files.notesFile(), [this] { return journalBytes(m_doc.text()); },
        [this](const MergeResult &merge) {
            applyToDocument(merge, text::JournalDocument::Origin::Program);
        });
    keepFolded(std::move(folded));
}

void JournalKeeper::keepFolded(std::vector<FoldedCopy> folded)
{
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
    ++m_edits;
    if (m_merging && !m_tooManyChanges) {
        // A merge's own edits are never taken in while one runs. Typing
        // for as long as a merge takes is a few hundred changes at most.
        constexpr size_t kMostChanges = 100000;
        if (m_changedWhileMerging.size() == kMostChanges) {
            m_tooManyChanges = true;
            m_changedWhileMerging.clear();
        } else {
            m_changedWhileMerging.push_back({edit.pos, edit.removed.size(), edit.inserted.size()});
        }
    }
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

void JournalKeeper::takeInWithoutAsking()
{
    const std::optional<NotesVersion> now = notesVersionOnDisk(m_files.notesFile());
    if (!now || (m_state.loaded && now->sameFileAs(*m_state.loaded)))
        return;
    const std::optional<StableRead> read = readStable(m_files.notesFile());
    if (!read)
        return;
    const QByteArray theirs = journalBytesOfFile(read->bytes);
    const QByteArray common = m_base.journal();
    const MergeResult merge = mergeJournals(common, journalBytes(m_doc.text()), theirs);
    // An overlap, or entries gone, is left to the save, which keeps both
    // versions.
    if (!merge.conflict && !dropsEntries(common, theirs))
        (void)takeIn(merge, theirs, read->bytes, *read->version);
}

textio::FileResult JournalKeeper::saveAtSessionEnd(bool stayingOpen, Outcome *outcome)
{
    SessionEndQuestions questions;
    // What came from elsewhere is looked at under the journal's lock only:
    // another account's copy rewrites the file in place, and a version read
    // while it does (the file touched, the bytes still the old ones) would
    // be taken for the journal, and the whole version after it for a change
    // on top of ours. Again each time the save looks at the file afresh.
    SavePlan::UnderLock takeInFirst;
    if (m_watcher)
        takeInFirst = [this] { takeInWithoutAsking(); };
    const textio::FileResult saved = save(questions, stayingOpen, outcome, takeInFirst);
    if (!questions.told.isEmpty() && m_files.keepsState() &&
        textio::makePrivateFolder(m_files.stateDir())) {
        QFile note;
        const int fd = textio::openOwnFile(m_files.toldPath(), O_WRONLY | O_CREAT | O_APPEND);
        if (fd >= 0 &&
            note.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFile::AutoCloseHandle)) {
            note.write(questions.told.join(u'\n').toUtf8());
            note.flush();
            ::fsync(note.handle());
        }
    }
    return saved;
}

textio::FileResult JournalKeeper::save(KeeperQuestions &questions, bool stayingOpen,
                                       Outcome *outcome, const SavePlan::UnderLock &firstUnderLock)
{
    m_arrived.reset(); // the save looks at the file itself
    SavePlan plan(m_doc, m_state, m_files, m_logger,
                  [&](const std::optional<NotesVersion> &now) { journalSaved(now, stayingOpen); });
    return plan.save(questions, stayingOpen, outcome, firstUnderLock);
}

void JournalKeeper::journalSaved(const std::optional<NotesVersion> &nowOnDisk, bool stayingOpen)
{
    m_state.unsaved = {};
    m_state.unread = false;
    if (stayingOpen) {
        m_state.lossSaved = m_doc.text().lostLoadedBytes();
        m_state.loaded = nowOnDisk;
        m_base = {{}, m_doc.text().snapshotForThread()};
    }
    if (m_watcher)
        m_watcher->setKnownVersion(nowOnDisk);
    m_logger.journalSaved(stayingOpen);
}

} // namespace journal
