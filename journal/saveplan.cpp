#include "journal/saveplan.h"

#include "journal/changelogger.h"
#include "journal/journallock.h"
#include "journal/keeperquestions.h"
#include "text/journaldocument.h"
#include "textio/checksum.h"
#include "textio/filetarget.h"

#include <QFileInfo>

#include <future>
#include <system_error>

namespace journal
{

namespace
{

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

SavePlan::SavePlan(text::JournalDocument &doc, const JournalState &state, const StateFiles &files,
                   ChangeLogger &logger, JournalSaved saved)
    : m_doc(doc), m_state(state), m_files(files), m_logger(logger), m_saved(std::move(saved))
{
}

SavePlan::Decision SavePlan::decide() const
{
    Decision plan;
    plan.seen = notesVersionOnDisk(m_files.notesFile());
    if (std::optional<QString> refusal =
            textio::FileTarget::find(m_files.notesFile()).whyNotReplaceable()) {
        plan.kind = Kind::Refused;
        plan.refusal = *refusal;
        return plan;
    }
    if (m_state.unread && notesFileExists(m_files.notesFile())) {
        plan.kind = Kind::Unread;
        return plan;
    }
    // Another program changed the file under the text's bytes past their
    // lease and some are lost: whatever the file holds now, it is asked about.
    if (m_doc.text().lostLoadedBytes() && !m_state.lossSaved) {
        plan.kind = Kind::Conflict;
        return plan;
    }
    // Missing: whether it was never there or went away, a new file replaces nothing.
    if (!plan.seen || (m_state.loaded && (plan.seen->sameFileAs(*m_state.loaded) ||
                                          (plan.seen->size == m_state.loaded->size &&
                                           fileChecksum(m_files.notesFile()) ==
                                               std::optional(m_state.loaded->checksum)))))
        return plan;
    // The loaded journal (or none) with entries another copy added on top,
    // compared as text, so every journal the program reads can be merged.
    plan.kind = Kind::Conflict;
    if (!m_state.unsaved.onlyEntries())
        return plan;
    std::optional<text::TextBuffer> disk;
    if (!loadNotes(m_files.notesFile(), disk).ok() || !disk)
        return plan;
    if (endsWith(*disk, m_doc.text(), m_state.unsaved.entriesLength())) {
        plan.kind = Kind::Merge;
        plan.theirs = std::move(disk);
    }
    return plan;
}

textio::FileResult SavePlan::save(KeeperQuestions &questions, bool stayingOpen, Outcome *outcome,
                                  const UnderLock &firstUnderLock)
{
    *outcome = Outcome::Cancelled;
    for (;;) {
        JournalLock lock;
        if (const textio::FileResult locked = lockJournal(lock, m_files); !locked.ok())
            return locked;
        if (firstUnderLock)
            firstUnderLock();
        m_doc.mendLoadedBytes(); // a loss found just now, not yet put right
        Decision p = decide();
        if (p.kind == Kind::Plain && !m_state.unsaved.any() && p.seen && m_state.loaded &&
            m_state.loaded->asSaved) {
            // The file holds the journal shown byte for byte: a rewrite
            // would change nothing but its time (and wake every backup).
            *outcome = Outcome::Saved;
            m_saved(m_state.loaded);
            return textio::FileResult::done();
        }
        if (p.kind == Kind::Plain || p.kind == Kind::Merge) {
            bool changedMeanwhile = false;
            const textio::FileResult saved = carryOut(p, stayingOpen, &changedMeanwhile);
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
        if (p.kind == Kind::Refused) {
            answer =
                decided(questions.saveCopyInstead(
                            QStringLiteral("%1 cannot be replaced: %2. Save the journal shown "
                                           "as a copy beside it?")
                                .arg(QFileInfo(m_files.notesFile()).absoluteFilePath(), p.refusal)),
                        KeeperQuestions::Conflict::SaveCopy);
        } else if (p.kind == Kind::Unread) {
            answer = decided(questions.replaceUnreadJournal(
                                 QStringLiteral("%1 could not be read when the program started. "
                                                "Replace it with the journal shown?")
                                     .arg(kNotesFileName)),
                             KeeperQuestions::Conflict::Replace);
        } else {
            answer = questions.journalChanged(
                QStringLiteral("%1 was changed by another program since it was opened. Save the "
                               "journal shown as a copy beside it, or replace the file?")
                    .arg(kNotesFileName));
        }
        if (answer == KeeperQuestions::Conflict::Cancel)
            return textio::FileResult::done();
        if (const textio::FileResult locked = lockJournal(lock, m_files); !locked.ok())
            return locked;
        if (!sameOnDisk(notesVersionOnDisk(m_files.notesFile()), p.seen))
            continue; // changed again while the question was open: look again
        if (answer == KeeperQuestions::Conflict::Replace) {
            p.kind = Kind::Plain;
            bool changedMeanwhile = false;
            const textio::FileResult saved = carryOut(p, stayingOpen, &changedMeanwhile);
            if (changedMeanwhile)
                continue;
            *outcome = Outcome::Saved;
            return saved;
        }
        *outcome = Outcome::Saved;
        QString copy;
        const textio::FileResult saved = saveCopy(
            p.kind == Kind::Refused ? QStringLiteral("copy") : QStringLiteral("conflict"), copy);
        if (!saved.ok())
            return saved;
        std::optional<NotesVersion> copyVersion = notesVersionOnDisk(copy);
        if (copyVersion) {
            copyVersion->checksum = fileChecksum(copy).value_or(0);
            copyVersion->asSaved = true;
        }
        m_saved(copyVersion);
        questions.tell(p.kind == Kind::Refused
                           ? QStringLiteral("The journal shown was saved as %1.").arg(copy)
                           : QStringLiteral("The journal shown was saved as %1; %2 stays as the "
                                            "other program left it.")
                                 .arg(QFileInfo(copy).fileName(), kNotesFileName));
        return textio::FileResult::done();
    }
}

textio::FileResult SavePlan::carryOut(const Decision &plan, bool stayingOpen,
                                      bool *changedMeanwhile)
{
    const qsizetype ours = m_state.unsaved.entriesLength();
    const auto write = [&](QIODevice &out) {
        if (plan.kind != Kind::Merge)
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
        *changedMeanwhile = !sameOnDisk(notesVersionOnDisk(m_files.notesFile()), plan.seen);
        return !*changedMeanwhile;
    };
    const textio::FileResult saved = saveAs(m_files.notesFile(), write, &mark, stillAsPlanned);
    if (!saved.ok()) {
        // Another program's file may have taken the journal's name after the
        // last look, in the instant before the new one took it: it stays,
        // and is looked at as any change from elsewhere.
        if (!sameOnDisk(notesVersionOnDisk(m_files.notesFile()), plan.seen))
            *changedMeanwhile = true;
        return saved;
    }
    std::optional<NotesVersion> now = notesVersionOnDisk(m_files.notesFile());
    if (now) {
        now->checksum = mark.checksum;
        now->asSaved = true;
    }
    if (stayingOpen && plan.kind == Kind::Merge) {
        // The document takes the other copy's entries in below ours, so it
        // is the text now on disk.
        const qsizetype theirNew = plan.theirs->length() - (m_doc.length() - ours);
        m_doc.replace(ours, 0, plan.theirs->mid(0, theirNew), text::JournalDocument::Origin::Merge);
    }
    m_saved(now);
    return textio::FileResult::done();
}

textio::FileResult SavePlan::saveAs(const QString &fileName, const textio::Serializer &serialize,
                                    SavedMark *mark, const std::function<bool()> &mayReplace)
{
    textio::SaveOptions options;
    options.mayReplace = mayReplace;
    // Just before the new journal takes the old one's place, the log notes
    // it: a crash right after the save then does not offer its changes again.
    options.beforeReplace = [&] { m_logger.markSaved(*mark); };
    options.stagingPath = m_files.stagingPath();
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

textio::FileResult SavePlan::saveCopy(const QString &kind, QString &copyName)
{
    return saveResult(saveBesideJournal(m_files, kind, m_doc.text(), copyName), copyName);
}

} // namespace journal
