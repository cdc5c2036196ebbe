#include "journal/journalkeeper.h"

#include "journal/cutshortsave.h"
#include "journal/journallock.h"

#include "textio/checksum.h"
#include "textio/filelock.h"
#include "textio/filetarget.h"
#include "textio/safesave.h"
#include "textio/systemtext.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <future>
#include <system_error>

namespace journal
{

namespace
{

constexpr int kTypingSyncMs = 1000;
constexpr int kFirstResumeMs = 1000;
constexpr int kLastResumeMs = 30000;
constexpr int kCopies = 10;             // copies of the program on one journal, each with its log
constexpr qsizetype kPieceChars = 4096; // restored typing comes back in pieces of at most this
constexpr int kDeclinedDays = 30;       // declined logs are kept this long

const QString kNotesName = QStringLiteral("JotterBloom.txt");

// Forwards what is written to another device and sums it up, so a save knows
// the size and checksum of the bytes it put on the disk without reading them.
class SummingDevice final : public QIODevice
{
public:
    explicit SummingDevice(QIODevice &out) : m_out(out) { open(QIODevice::WriteOnly); }
    SavedMark mark() const { return {m_size, m_checksum.value()}; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        // A large write is summed on another thread while the kernel copies
        // it: a journal of a GB closes some 80 ms sooner. A write cut short
        // fails the save, and the mark of a failed save is never used.
        std::future<void> summed;
        if (length >= kSumAsideBytes) {
            try {
                summed = std::async(std::launch::async, [this, data, length] {
                    m_checksum.add({data, length});
                });
            } catch (const std::system_error &) {
                // No thread may start now: summed below, after the write.
            }
        }
        const qint64 written = m_out.write(data, length);
        if (summed.valid())
            summed.get();
        else if (written > 0)
            m_checksum.add(QByteArrayView(data, written));
        if (written > 0)
            m_size += written;
        return written;
    }

private:
    static constexpr qint64 kSumAsideBytes = 1 << 20;
    QIODevice &m_out;
    textio::FileChecksum m_checksum; // as fileChecksum() sums the file
    qint64 m_size = 0;
};

// Typing comes back as one record per key. Applied in pieces a person reads
// (a line, at most kPieceChars), a long restore is quick and undoes in those
// pieces rather than a character at a time.
std::vector<LoggedChange> inPieces(const std::vector<LoggedChange> &changes)
{
    std::vector<LoggedChange> out;
    for (const LoggedChange &c : changes) {
        LoggedChange *last = out.empty() ? nullptr : &out.back();
        if (last && !last->entry && !c.entry && last->edit.removed.isEmpty() &&
            c.edit.removed.isEmpty() && c.edit.pos == last->edit.pos + last->edit.inserted.size() &&
            !last->edit.inserted.endsWith(u'\n') && last->edit.inserted.size() < kPieceChars)
            last->edit.inserted += c.edit.inserted;
        else
            out.push_back(c);
    }
    return out;
}

// The changes that could not be applied, for a person to read.
QString describe(const std::optional<QString> &snapshot, const std::vector<LoggedChange> &changes)
{
    QString out = QStringLiteral("Changes made to the journal that could not be applied to it, "
                                 "because the file changed since they were made.\r\n\r\n");
    if (snapshot)
        out += QStringLiteral("The whole journal as it was then:\r\n") + *snapshot +
               QStringLiteral("\r\n\r\nChanged after that:\r\n\r\n");
    for (const LoggedChange &c : changes) {
        out += QStringLiteral("At character %1").arg(c.edit.pos);
        if (!c.edit.removed.isEmpty())
            out += QStringLiteral(", removed:\r\n") + c.edit.removed + QStringLiteral("\r\n");
        if (!c.edit.inserted.isEmpty())
            out += QStringLiteral(", inserted:\r\n") + c.edit.inserted + QStringLiteral("\r\n");
        out += QStringLiteral("\r\n");
    }
    return out;
}

// Whether two stats name the same file, untouched (both missing counts too).
bool sameOnDisk(const std::optional<NotesVersion> &a, const std::optional<NotesVersion> &b)
{
    return a.has_value() == b.has_value() && (!a || a->sameFileAs(*b));
}

// Whether text ends with other's text from `from` on, compared piece by piece
// (never a copy of a whole journal).
bool endsWith(const text::TextBuffer &text, const text::TextBuffer &other, qsizetype from)
{
    constexpr qsizetype kPiece = 1 << 20;
    const qsizetype tail = other.length() - from;
    const qsizetype offset = text.length() - tail;
    if (offset < 0)
        return false;
    for (qsizetype done = 0; done < tail; done += kPiece) {
        const qsizetype n = qMin(tail - done, kPiece);
        if (text.mid(offset + done, n) != other.mid(from + done, n))
            return false;
    }
    return true;
}

} // namespace

// What a save will do, decided under the journal's lock from the file on disk.
struct JournalKeeper::Plan {
    enum class Kind {
        Plain,    // the file is the version loaded (or missing): replace it
        Unread,   // the file could not be read at start: ask before replacing it
        Merge,    // another copy added entries on top, and so did we: ours go above
        Conflict, // anything else: ask
        Refused,  // the file may not be replaced (not writable, not a file): offer a copy
    };
    Kind kind = Kind::Plain;
    std::optional<NotesVersion> seen;       // the file when the plan was made
    std::optional<text::TextBuffer> theirs; // Merge: the file's text
    QString refusal;                        // Refused: what stands at the path and why
};

JournalKeeper::JournalKeeper(text::JournalDocument &doc, QString notesFile, QString stateDir,
                             QObject *parent)
    : QObject(parent), m_doc(doc), m_notesFile(std::move(notesFile)),
      m_stateDir(std::move(stateDir))
{
    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(kTypingSyncMs);
    connect(&m_syncTimer, &QTimer::timeout, this, &JournalKeeper::syncLog);
    m_resumeTimer.setSingleShot(true);
    m_resumeTimer.setInterval(kFirstResumeMs);
    connect(&m_resumeTimer, &QTimer::timeout, this, &JournalKeeper::resumeLogging);
    connect(&m_doc, &text::JournalDocument::changed, this, &JournalKeeper::changed);
}

JournalKeeper::~JournalKeeper() = default;

QString JournalKeeper::logPathOfCopy(int copy) const
{
    const QString first = RecoveryLog::pathFor(m_notesFile, m_stateDir);
    return copy == 0 ? first : first + QStringLiteral(".copy%1").arg(copy);
}

QString JournalKeeper::stateFile(const QString &suffix) const
{
    return journalStateFile(m_notesFile, m_stateDir, suffix);
}

textio::FileResult JournalKeeper::lockJournal(textio::FileLock &lock) const
{
    return journal::lockJournal(lock, m_notesFile, m_stateDir);
}

// ---- at start ---------------------------------------------------------------------------

textio::FileResult JournalKeeper::open(KeeperQuestions &questions)
{
    // Under the lock, so no other copy is part way through a save while the
    // journal is read.
    textio::FileLock lock;
    (void)lockJournal(lock);
    finishCutShortSave(questions);
    textio::removeLeftoverSaves(m_notesFile);
    std::optional<text::TextBuffer> journal;
    NotesVersion version;
    const textio::FileResult loaded = loadNotes(m_notesFile, journal, &version);
    lock.unlock();
    if (journal) {
        m_doc.load(std::move(*journal));
        m_doc.setTextLimit(qMax(m_doc.textLimit(), text::JournalDocument::kDefaultTextLimit));
        m_loaded = version;
    }
    m_unread = !loaded.ok();
    if (!m_stateDir.isEmpty()) {
        offerLeftChanges(questions);
        startLogging();
        removeOldAsideLogs();
    }
    return loaded;
}

// A rewrite in place cut short is completed from its staging copy; one that
// cannot be completed now keeps that copy aside, where no later save
// overwrites it, and says where. A copy that is no copy of this user's for
// this journal is never applied: it is put aside and told.
void JournalKeeper::finishCutShortSave(KeeperQuestions &questions)
{
    const CutShortSave left = journal::finishCutShortSave(m_notesFile, m_stateDir);
    if (!left.message.isEmpty())
        questions.tell(left.message);
}

void JournalKeeper::offerLeftChanges(KeeperQuestions &questions)
{
    // A log another running copy holds is no leftover; claiming one keeps a
    // copy started at the same moment from offering it too.
    // Only the first log restored meets the text it was made on; the
    // changes of any further one are changes to another version.
    bool ontoLoaded = true;
    for (int copy = 0; copy < kCopies; ++copy) {
        RecoveredChanges left;
        std::unique_ptr<RecoveryLog> log = RecoveryLog::claimLeft(logPathOfCopy(copy), left);
        if (log && offerLeftLog(questions, std::move(log), left, ontoLoaded))
            ontoLoaded = false;
    }
}

bool JournalKeeper::offerLeftLog(KeeperQuestions &questions, std::unique_ptr<RecoveryLog> log,
                                 const RecoveredChanges &left, bool ontoLoaded)
{
    const auto keptAside = [&](const QString &kind) {
        return log->keepAside(kind).value_or(log->path());
    };
    if (left.newer) {
        questions.tell(QStringLiteral("A log of unsaved changes was written by a newer version of "
                                      "JotterBloom and cannot be read here. It is kept in %1.")
                           .arg(keptAside(QStringLiteral("newer"))));
        return false;
    }
    if (left.saved && journalHolds(*left.saved)) {
        log->discard(); // the crash came after the save: the journal holds every change
        return false;
    }
    if (!left.holdsChanges()) {
        if (left.damaged)
            questions.tell(QStringLiteral("A log of unsaved changes could not be read. It is kept "
                                          "in %1.")
                               .arg(keptAside(QStringLiteral("damaged"))));
        else
            log->discard();
        return false;
    }
    if (!questions.restoreLeftChanges(QStringLiteral(
            "JotterBloom did not close properly. Restore the changes you made then?"))) {
        // Kept where no start offers it again; a log that cannot be renamed
        // stays as it is and is offered again.
        log->keepAside(QStringLiteral("declined"));
        return false;
    }
    restore(questions, std::move(log), left, ontoLoaded);
    return true;
}

void JournalKeeper::restore(KeeperQuestions &questions, std::unique_ptr<RecoveryLog> log,
                            const RecoveredChanges &left, bool ontoLoaded)
{
    // A log of the first version names the file by the first checksum.
    const bool sameVersion =
        ontoLoaded &&
        (left.loaded ? (m_loaded && left.loaded->size == m_loaded->size &&
                        (left.loaded->firstChecksum ? fileChecksumAs(*left.loaded, m_notesFile) ==
                                                          std::optional(left.loaded->checksum)
                                                    : left.loaded->checksum == m_loaded->checksum))
                     : (!m_loaded && m_doc.length() == 0));
    if (sameVersion && left.snapshot) {
        // Loading announces no edit: the close must still know that the
        // text shown is no longer the file's.
        m_doc.load(text::TextBuffer(*left.snapshot));
        m_changed = true;
        m_onlyEntries = false; // which of it were entries is not known
    }
    const std::vector<LoggedChange> pieces = inPieces(left.changes);
    std::vector<LoggedChange> notApplied;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i % 1024 == 0)
            questions.progress(qint64(i), qint64(pieces.size()));
        const text::TextEdit &e = pieces[i].edit;
        const bool applies =
            sameVersion
                ? e.pos <= m_doc.length() && m_doc.text().mid(e.pos, e.removed.size()) == e.removed
                : !left.snapshot && pieces[i].entry && e.pos == 0 && e.removed.isEmpty();
        if (!applies || !m_doc.replace(e.pos, e.removed.size(), e.inserted,
                                       text::JournalDocument::Origin::Logged)) {
            notApplied.push_back(pieces[i]);
            continue;
        }
        if (pieces[i].entry)
            m_entriesLength += e.inserted.size();
        else
            m_onlyEntries = false;
    }
    questions.progress(qint64(pieces.size()), qint64(pieces.size()));

    // A whole log of the version loaded, all of it applied, simply goes on.
    if (sameVersion && !left.damaged && notApplied.empty() && !m_log) {
        m_log = std::move(log);
        return;
    }
    QString message;
    std::optional<QString> kept; // a copy of the log, where one must stay
    bool mustKeep = false;       // some changes are in that log and nowhere else
    if (!notApplied.empty() || (!sameVersion && left.snapshot)) {
        QString recovered;
        const QString text = describe(sameVersion ? std::nullopt : left.snapshot, notApplied);
        const textio::SaveOutcome saved =
            saveBesideJournal(QStringLiteral("recovered"), text::TextBuffer(text), recovered);
        if (saved.saved()) {
            message = QStringLiteral("%1 has changed since those changes were made. The entries "
                                     "were added on top; the other changes are saved in %2.")
                          .arg(kNotesName, QFileInfo(recovered).fileName());
        } else {
            mustKeep = true;
            kept = keepAside(log, QStringLiteral("kept"));
            message = QStringLiteral("%1 has changed since those changes were made. The entries "
                                     "were added on top; the other changes could not be saved "
                                     "beside the journal (%2) and are kept in %3.")
                          .arg(kNotesName, saved.reason, kept ? *kept : log->path());
        }
    }
    if (left.damaged) {
        mustKeep = true;
        if (!kept)
            kept = keepAside(log, QStringLiteral("damaged"));
        message += (message.isEmpty() ? QString() : QStringLiteral(" ")) +
                   QStringLiteral("The log of those changes was damaged: %1 of its %2 bytes could "
                                  "be read, and what they held was restored. The whole log is "
                                  "kept in %3.")
                       .arg(left.wholeBytes)
                       .arg(left.totalBytes)
                       .arg(kept ? *kept : log->path());
    }
    // From here on this run's log holds the whole text, written in one step
    // over the left log (or beside it, when this run already has a log, or
    // when the left log itself had to be renamed aside).
    if (mustKeep && !kept) {
        log.reset(); // left where it is, whole, to be offered again
        resumeLogging();
    } else if (!m_log && log) {
        m_log = std::move(log);
        resumeLogging();
    } else {
        resumeLogging();
        if (log && !m_logBroken)
            log->discard();
    }
    if (!message.isEmpty())
        questions.tell(message);
}

// Keeps the log's bytes where no start offers them again: a copy, or where a
// copy does not fit (a full disk), the log itself renamed; it is then no
// longer this run's to carry on, and `log` is let go.
std::optional<QString> JournalKeeper::keepAside(std::unique_ptr<RecoveryLog> &log,
                                                const QString &kind)
{
    if (std::optional<QString> copy = log->keepCopyAside(kind))
        return copy;
    std::optional<QString> renamed = log->keepAside(kind);
    if (renamed)
        log.reset();
    return renamed;
}

bool JournalKeeper::journalHolds(const SavedMark &mark) const
{
    const std::optional<NotesVersion> disk = notesVersionOnDisk(m_notesFile);
    return disk && disk->size == mark.size &&
           fileChecksum(m_notesFile) == std::optional(mark.checksum);
}

void JournalKeeper::startLogging()
{
    if (m_stateDir.isEmpty() || m_log)
        return;
    QString reason;
    if (!createLog(&reason))
        logFailed(reason);
}

// Another copy of the program on the same journal keeps its own log: the
// first free one of the journal's log names is this run's.
bool JournalKeeper::createLog(QString *reason)
{
    for (int copy = 0; copy < kCopies && !m_log; ++copy)
        m_log = RecoveryLog::create(logPathOfCopy(copy), m_notesFile, m_loaded, reason);
    return m_log != nullptr;
}

void JournalKeeper::removeOldAsideLogs() const
{
    const QDateTime limit = QDateTime::currentDateTime().addDays(-kDeclinedDays);
    for (QDirIterator it(m_stateDir, {QStringLiteral("*.declined-*")}, QDir::Files);
         it.hasNext();) {
        it.next();
        if (it.fileInfo().lastModified() < limit)
            QFile::remove(it.filePath());
    }
}

// ---- while running ----------------------------------------------------------------------

void JournalKeeper::changed(const text::TextEdit &edit, text::JournalDocument::Origin origin)
{
    using Origin = text::JournalDocument::Origin;
    if (origin == Origin::Merge)
        return; // kept already: in the file on disk
    m_changed = true;
    if (origin == Origin::Logged)
        return; // kept already: in the log it came from
    const bool entry = origin == Origin::Entry;
    if (entry)
        m_entriesLength += edit.inserted.size();
    else
        m_onlyEntries = false;
    if (!m_log || m_logBroken) {
        if (!m_stateDir.isEmpty() && !m_resumeTimer.isActive())
            m_resumeTimer.start();
        return;
    }
    // An entry is on the disk before Add returns; typing is written at once
    // (a crash of the program keeps it) and synced within a second.
    QString reason;
    if (!m_log->append({entry, edit, {}}, entry, &reason)) {
        logFailed(reason);
        return;
    }
    if (!entry && !m_syncTimer.isActive())
        m_syncTimer.start();
}

bool JournalKeeper::addHandedOverEntry(const QString &entry, const QByteArray &id)
{
    if (!m_log || m_logBroken || !m_doc.fits(0, entry.size()))
        return false;
    QString reason;
    if (!m_log->append({true, {0, QString(), entry}, id}, true, &reason)) {
        logFailed(reason);
        return false;
    }
    if (!m_doc.replace(0, 0, entry, text::JournalDocument::Origin::Logged))
        return false;
    m_entriesLength += entry.size();
    return true;
}

void JournalKeeper::logFailed(const QString &reason)
{
    m_logBroken = true;
    if (!m_resumeTimer.isActive())
        m_resumeTimer.start();
    if (m_toldLogFailed)
        return;
    m_toldLogFailed = true;
    emit notice(QStringLiteral("Changes to the journal cannot be kept for recovery right now (%1). "
                               "The journal is still saved when the window closes.")
                    .arg(reason));
}

// A log that missed changes is mended in one step: it is replaced by one
// holding the whole text. Tried again, less and less often, until it works.
void JournalKeeper::resumeLogging()
{
    QString reason;
    if (createLog(&reason) && m_log->rewriteAsSnapshot(m_loaded, m_doc.text(), &reason)) {
        m_logBroken = false;
        m_toldLogFailed = false;
        m_resumeTimer.setInterval(kFirstResumeMs);
        return;
    }
    m_resumeTimer.setInterval(qMin(kLastResumeMs, m_resumeTimer.interval() * 2));
    m_resumeTimer.start();
    logFailed(reason);
}

bool JournalKeeper::logHoldsEveryChange() const
{
    return m_log && !m_logBroken;
}

void JournalKeeper::syncLog()
{
    m_syncTimer.stop();
    if (m_log && !m_logBroken && !m_log->sync())
        logFailed(textio::systemText(errno));
}

// ---- at close ---------------------------------------------------------------------------

JournalKeeper::Plan JournalKeeper::plan() const
{
    Plan plan;
    plan.seen = notesVersionOnDisk(m_notesFile);
    if (std::optional<QString> refusal =
            textio::FileTarget::find(m_notesFile).whyNotReplaceable()) {
        plan.kind = Plan::Kind::Refused;
        plan.refusal = *refusal;
        return plan;
    }
    if (m_unread && notesFileExists(m_notesFile)) {
        plan.kind = Plan::Kind::Unread;
        return plan;
    }
    // Another program changed the file under the text's bytes past their
    // lease and some are lost: whatever the file holds now, it is asked about.
    if (m_doc.text().lostLoadedBytes() && !m_lossSaved) {
        plan.kind = Plan::Kind::Conflict;
        return plan;
    }
    // Missing: whether it was never there or went away, a new file replaces nothing.
    if (!plan.seen ||
        (m_loaded && (plan.seen->sameFileAs(*m_loaded) ||
                      (plan.seen->size == m_loaded->size &&
                       fileChecksum(m_notesFile) == std::optional(m_loaded->checksum)))))
        return plan;
    // The loaded journal (or none) with entries another copy added on top,
    // compared as text, so every journal the program reads can be merged.
    plan.kind = Plan::Kind::Conflict;
    if (!m_onlyEntries)
        return plan;
    std::optional<text::TextBuffer> disk;
    if (!loadNotes(m_notesFile, disk).ok() || !disk)
        return plan;
    if (endsWith(*disk, m_doc.text(), m_entriesLength)) {
        plan.kind = Plan::Kind::Merge;
        plan.theirs = std::move(disk);
    }
    return plan;
}

textio::FileResult JournalKeeper::save(KeeperQuestions &questions, bool stayingOpen,
                                       Outcome *outcome)
{
    *outcome = Outcome::Cancelled;
    for (;;) {
        textio::FileLock lock;
        if (const textio::FileResult locked = lockJournal(lock); !locked.ok())
            return locked;
        m_doc.mendLoadedBytes(); // a loss found just now, not yet put right
        Plan p = plan();
        if (p.kind == Plan::Kind::Plain && !m_changed && p.seen && m_loaded && m_loaded->asSaved) {
            // The file holds the journal shown byte for byte: a rewrite
            // would change nothing but its time (and wake every backup).
            *outcome = Outcome::Saved;
            journalSaved(m_loaded, stayingOpen);
            return textio::FileResult::done();
        }
        if (p.kind == Plan::Kind::Plain || p.kind == Plan::Kind::Merge) {
            bool changedMeanwhile = false;
            const textio::FileResult saved = carryOut(p, questions, stayingOpen, &changedMeanwhile);
            if (changedMeanwhile)
                continue; // the plan no longer holds: look again
            *outcome = Outcome::Saved;
            return saved;
        }
        // Nobody waits for the lock while a question is open; the answer
        // holds only for the file it was about.
        lock.unlock();
        // A Yes/No/Cancel question: No closes without writing anything (the
        // log keeps the journal for the next start).
        const auto decided = [&](KeeperQuestions::Answer reply, KeeperQuestions::Conflict yes) {
            if (reply == KeeperQuestions::Answer::No)
                *outcome = Outcome::Kept;
            return reply == KeeperQuestions::Answer::Yes ? yes : KeeperQuestions::Conflict::Cancel;
        };
        KeeperQuestions::Conflict answer = KeeperQuestions::Conflict::Cancel;
        if (p.kind == Plan::Kind::Refused) {
            answer = decided(questions.saveCopyInstead(
                                 QStringLiteral("%1 cannot be replaced: %2. Save the journal shown "
                                                "as a copy beside it?")
                                     .arg(QFileInfo(m_notesFile).absoluteFilePath(), p.refusal)),
                             KeeperQuestions::Conflict::SaveCopy);
        } else if (p.kind == Plan::Kind::Unread) {
            answer = decided(questions.replaceUnreadJournal(
                                 QStringLiteral("%1 could not be read when the program started. "
                                                "Replace it with the journal shown?")
                                     .arg(kNotesName)),
                             KeeperQuestions::Conflict::Replace);
        } else {
            answer = questions.journalChanged(
                QStringLiteral("%1 was changed by another program since it was opened. Save the "
                               "journal shown as a copy beside it, or replace the file?")
                    .arg(kNotesName));
        }
        if (answer == KeeperQuestions::Conflict::Cancel)
            return textio::FileResult::done();
        if (const textio::FileResult locked = lockJournal(lock); !locked.ok())
            return locked;
        if (!sameOnDisk(notesVersionOnDisk(m_notesFile), p.seen))
            continue; // changed again while the question was open: look again
        if (answer == KeeperQuestions::Conflict::Replace) {
            p.kind = Plan::Kind::Plain;
            bool changedMeanwhile = false;
            const textio::FileResult saved = carryOut(p, questions, stayingOpen, &changedMeanwhile);
            if (changedMeanwhile)
                continue;
            *outcome = Outcome::Saved;
            return saved;
        }
        *outcome = Outcome::Saved;
        QString copy;
        const textio::FileResult saved = saveCopy(
            p.kind == Plan::Kind::Refused ? QStringLiteral("copy") : QStringLiteral("conflict"),
            copy);
        if (!saved.ok())
            return saved;
        std::optional<NotesVersion> copyVersion = notesVersionOnDisk(copy);
        if (copyVersion) {
            copyVersion->checksum = fileChecksum(copy).value_or(0);
            copyVersion->asSaved = true;
        }
        journalSaved(copyVersion, stayingOpen);
        questions.tell(p.kind == Plan::Kind::Refused
                           ? QStringLiteral("The journal shown was saved as %1.").arg(copy)
                           : QStringLiteral("The journal shown was saved as %1; %2 stays as the "
                                            "other program left it.")
                                 .arg(QFileInfo(copy).fileName(), kNotesName));
        return textio::FileResult::done();
    }
}

textio::FileResult JournalKeeper::carryOut(const Plan &plan, KeeperQuestions &, bool stayingOpen,
                                           bool *changedMeanwhile)
{
    const qsizetype ours = m_entriesLength;
    const auto write = [&](QIODevice &out) {
        if (plan.kind != Plan::Kind::Merge)
            return writeNotes(out, m_doc.text());
        // Ours above theirs: our entries, then the whole journal on disk.
        return writeNotes(out, text::TextBuffer(m_doc.text().mid(0, ours))) &&
               writeNotes(out, *plan.theirs);
    };
    SavedMark mark;
    // Writing a large journal takes a while, and a program held back by the
    // journal's lease gets going meanwhile: what it wrote is never replaced
    // unseen.
    const auto stillAsPlanned = [&] {
        *changedMeanwhile = !sameOnDisk(notesVersionOnDisk(m_notesFile), plan.seen);
        return !*changedMeanwhile;
    };
    const textio::FileResult saved = saveAs(m_notesFile, write, &mark, stillAsPlanned);
    if (!saved.ok())
        return saved;
    std::optional<NotesVersion> now = notesVersionOnDisk(m_notesFile);
    if (now) {
        now->checksum = mark.checksum;
        now->asSaved = true;
    }
    if (stayingOpen && plan.kind == Plan::Kind::Merge) {
        // The document takes the other copy's entries in below ours, so it
        // is the text now on disk.
        const qsizetype theirNew = plan.theirs->length() - (m_doc.length() - ours);
        m_doc.replace(ours, 0, plan.theirs->mid(0, theirNew), text::JournalDocument::Origin::Merge);
    }
    journalSaved(now, stayingOpen);
    return textio::FileResult::done();
}

textio::FileResult JournalKeeper::saveAs(const QString &fileName,
                                         const textio::Serializer &serialize, SavedMark *mark,
                                         const std::function<bool()> &mayReplace)
{
    textio::SaveOptions options;
    options.mayReplace = mayReplace;
    // Just before the new journal takes the old one's place, the log notes
    // it: a crash right after the save then does not offer its changes again.
    options.beforeReplace = [&] {
        if (m_log && !m_logBroken)
            m_log->markSaved(*mark);
    };
    if (!m_stateDir.isEmpty())
        options.stagingPath = stateFile(QStringLiteral(".rewrite"));
    return saveNotes(
        fileName,
        [&](QIODevice &out) {
            SummingDevice summing(out);
            const bool written = serialize(summing);
            *mark = summing.mark();
            return written;
        },
        options);
}

// A file beside the journal, "<name>.<kind>-<date>[-n].<suffix>", never in
// place of another file: one made in the same second by another copy of the
// program gets a number. From its first byte it has the journal's owner,
// group, mode and access lists (a copy made in a setgid folder does not let
// that folder's group in), or is private outright where it cannot.
textio::SaveOutcome JournalKeeper::saveBesideJournal(const QString &kind,
                                                     const text::TextBuffer &text,
                                                     QString &name) const
{
    const QFileInfo notes(m_notesFile);
    const QString base =
        QStringLiteral("%1.%2-%3").arg(notes.completeBaseName(), kind, asideStamp());
    for (int n = 1;; ++n) {
        name = notes.absoluteDir().filePath(
            base + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + u'.' + notes.suffix());
        const textio::SaveOutcome outcome = textio::saveNewFile(
            name, [&text](QIODevice &out) { return writeNotes(out, text); }, 0600, m_notesFile);
        if (outcome.status != textio::SaveOutcome::Status::Exists)
            return outcome;
    }
}

textio::FileResult JournalKeeper::saveCopy(const QString &kind, QString &copyName)
{
    return saveResult(saveBesideJournal(kind, m_doc.text(), copyName), copyName);
}

void JournalKeeper::journalSaved(const std::optional<NotesVersion> &nowOnDisk, bool stayingOpen)
{
    m_syncTimer.stop();
    m_resumeTimer.stop();
    if (m_log) {
        m_log->discard();
        m_log.reset();
    }
    m_logBroken = false;
    m_changed = false;
    m_onlyEntries = true;
    m_entriesLength = 0;
    m_unread = false;
    if (stayingOpen) {
        m_lossSaved = m_doc.text().lostLoadedBytes();
        m_loaded = nowOnDisk;
        startLogging();
    }
}

} // namespace journal
