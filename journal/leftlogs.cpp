#include "journal/leftlogs.h"

#include "journal/changelogger.h"
#include "journal/keeperquestions.h"
#include "journal/recoverylog.h"
#include "journal/statefiles.h"
#include "text/journaldocument.h"
#include "textio/textcodec.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace journal
{

namespace
{

constexpr qsizetype kPieceChars = 4096; // restored typing comes back in pieces of at most this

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

// The changes that could not be applied, for a person to read. The whole
// text of a snapshot goes in as it is, its bytes never converted.
text::TextBuffer describe(std::optional<text::TextBuffer> snapshot,
                          const std::vector<LoggedChange> &changes)
{
    QString head = QStringLiteral("Changes made to the journal that could not be applied to it, "
                                  "because the file changed since they were made.\r\n\r\n");
    QString tail;
    if (snapshot) {
        head += QStringLiteral("The whole journal as it was then:\r\n");
        tail += QStringLiteral("\r\n\r\nChanged after that:\r\n\r\n");
    }
    for (const LoggedChange &c : changes) {
        tail += QStringLiteral("At character %1").arg(c.edit.pos);
        if (!c.edit.removed.isEmpty())
            tail += QStringLiteral(", removed:\r\n") + c.edit.removed + QStringLiteral("\r\n");
        if (!c.edit.inserted.isEmpty())
            tail += QStringLiteral(", inserted:\r\n") + c.edit.inserted + QStringLiteral("\r\n");
        tail += QStringLiteral("\r\n");
    }
    text::TextBuffer out = snapshot ? std::move(*snapshot) : text::TextBuffer();
    out.insert(0, head);
    // A log's text may hold line breaks of any kind; the journal's are CR LF.
    out.insert(out.length(), textio::normalizeLineBreaks(tail));
    return out;
}

// Keeps the log's bytes where no start offers them again: a copy, or where a
// copy does not fit (a full disk), the log itself renamed; it is then no
// longer this run's to carry on, and `log` is let go.
std::optional<QString> keepAside(std::unique_ptr<RecoveryLog> &log, const QString &kind)
{
    if (std::optional<QString> copy = log->keepCopyAside(kind))
        return copy;
    std::optional<QString> renamed = log->keepAside(kind);
    if (renamed)
        log.reset();
    return renamed;
}

} // namespace

LeftLogs::LeftLogs(text::JournalDocument &doc, const JournalState &state, const StateFiles &files,
                   ChangeLogger &logger)
    : m_doc(doc), m_state(state), m_files(files), m_logger(logger)
{
}

UnsavedChanges LeftLogs::offer(KeeperQuestions &questions)
{
    UnsavedChanges restored;
    // A log another running copy holds is no leftover; claiming one keeps a
    // copy started at the same moment from offering it too.
    // Only the first log restored meets the text it was made on; the
    // changes of any further one are changes to another version.
    bool ontoLoaded = true;
    for (int copy = 0; copy < StateFiles::kLogCopies; ++copy) {
        RecoveredChanges left;
        std::unique_ptr<RecoveryLog> log = RecoveryLog::claimLeft(m_files.logPath(copy), left);
        if (log && offerOne(questions, std::move(log), left, ontoLoaded, restored))
            ontoLoaded = false;
    }
    return restored;
}

bool LeftLogs::offerOne(KeeperQuestions &questions, std::unique_ptr<RecoveryLog> log,
                        RecoveredChanges &left, bool ontoLoaded, UnsavedChanges &restored)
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
    restore(questions, std::move(log), left, ontoLoaded, restored);
    return true;
}

void LeftLogs::restore(KeeperQuestions &questions, std::unique_ptr<RecoveryLog> log,
                       RecoveredChanges &left, bool ontoLoaded, UnsavedChanges &restored)
{
    // A log of the first version names the file by the first checksum.
    const bool sameVersion =
        ontoLoaded && (left.loaded ? (m_state.loaded && left.loaded->size == m_state.loaded->size &&
                                      (left.loaded->firstChecksum
                                           ? fileChecksumAs(*left.loaded, m_files.notesFile()) ==
                                                 std::optional(left.loaded->checksum)
                                           : left.loaded->checksum == m_state.loaded->checksum))
                                   : (!m_state.loaded && m_doc.length() == 0));
    if (sameVersion && left.snapshot) {
        // Loading announces no edit: the close must still know that the
        // text shown is no longer the file's.
        m_doc.load(std::move(*left.snapshot));
        restored.editedElsewhere(); // which of it were entries is not known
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
            restored.addedEntry(e.inserted.size());
        else
            restored.editedElsewhere();
    }
    questions.progress(qint64(pieces.size()), qint64(pieces.size()));

    // A whole log of this version's over the version loaded, all of it
    // applied, simply goes on; an older one is written anew.
    if (sameVersion && !left.damaged && !left.older && notApplied.empty() && !m_logger.hasLog()) {
        m_logger.carryOn(std::move(log));
        return;
    }
    QString message;
    std::optional<QString> kept; // a copy of the log, where one must stay
    bool mustKeep = false;       // some changes are in that log and nowhere else
    if (!notApplied.empty() || (!sameVersion && left.snapshot)) {
        QString recovered;
        const textio::SaveOutcome saved = saveBesideJournal(
            m_files, QStringLiteral("recovered"),
            describe(sameVersion ? std::nullopt : std::move(left.snapshot), notApplied), recovered);
        if (saved.saved()) {
            message = QStringLiteral("%1 has changed since those changes were made. The entries "
                                     "were added on top; the other changes are saved in %2.")
                          .arg(kNotesFileName, QFileInfo(recovered).fileName());
        } else {
            mustKeep = true;
            kept = keepAside(log, QStringLiteral("kept"));
            message = QStringLiteral("%1 has changed since those changes were made. The entries "
                                     "were added on top; the other changes could not be saved "
                                     "beside the journal (%2) and are kept in %3.")
                          .arg(kNotesFileName, saved.reason, kept ? *kept : log->path());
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
        m_logger.mend();
    } else if (!m_logger.hasLog() && log) {
        m_logger.carryOn(std::move(log));
        m_logger.mend();
    } else if (m_logger.mend() && log) {
        log->discard();
    }
    if (!message.isEmpty())
        questions.tell(message);
}

bool LeftLogs::journalHolds(const SavedMark &mark) const
{
    const std::optional<NotesVersion> disk = notesVersionOnDisk(m_files.notesFile());
    return disk && disk->size == mark.size &&
           fileChecksum(m_files.notesFile()) == std::optional(mark.checksum);
}

void LeftLogs::removeOldDeclined(const StateFiles &files)
{
    const QDateTime limit = QDateTime::currentDateTime().addDays(-kDeclinedDays);
    for (QDirIterator it(files.stateDir(), {QStringLiteral("*.declined-*")}, QDir::Files);
         it.hasNext();) {
        it.next();
        if (it.fileInfo().lastModified() < limit)
            QFile::remove(it.filePath());
    }
}

} // namespace journal
