#include "notes/journalkeeper.h"

#include "textio/safesave.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace notes
{

namespace
{

constexpr int kTypingSyncMs = 1000;
constexpr int kCopies = 10; // copies of the program on one journal, each with its log

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString stamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

// The changes that could not be applied, for a person to read; text typed
// in a row (one record per key) reads as one insertion.
QString describe(const std::vector<LoggedChange> &logged)
{
    std::vector<LoggedChange> changes;
    for (const LoggedChange &c : logged) {
        LoggedChange *last = changes.empty() ? nullptr : &changes.back();
        if (last && !last->entry && !c.entry && c.edit.removed.isEmpty() &&
            c.edit.pos == last->edit.pos + last->edit.inserted.size())
            last->edit.inserted += c.edit.inserted;
        else
            changes.push_back(c);
    }
    QString out = QStringLiteral("Changes made to the journal that could not be applied to it, "
                                 "because the file changed since they were made.\r\n\r\n");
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

textio::FileResult saveText(const QString &path, const QString &text)
{
    const TextBuffer buffer(text);
    return saveNotes(path, buffer);
}

} // namespace

JournalKeeper::JournalKeeper(JournalDocument &doc, QString notesFile, QString stateDir,
                             QObject *parent)
    : QObject(parent), m_doc(doc), m_notesFile(std::move(notesFile)),
      m_logPath(stateDir.isEmpty() ? QString() : RecoveryLog::pathFor(m_notesFile, stateDir))
{
    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(kTypingSyncMs);
    connect(&m_syncTimer, &QTimer::timeout, this, &JournalKeeper::syncLog);
    connect(&m_doc, &JournalDocument::changed, this, &JournalKeeper::changed);
}

JournalKeeper::~JournalKeeper() = default;

QString JournalKeeper::logPathOfCopy(int copy) const
{
    return copy == 0 ? m_logPath : m_logPath + QStringLiteral(".copy%1").arg(copy);
}

bool JournalKeeper::hasLeftChanges()
{
    // A log another running copy holds is no leftover; an empty one holds nothing.
    for (int copy = 0; copy < kCopies && !m_logPath.isEmpty(); ++copy) {
        const QString path = logPathOfCopy(copy);
        if (!QFileInfo::exists(path) || RecoveryLog::isInUse(path))
            continue;
        RecoveredChanges left = readRecoveryLog(readFile(path));
        if (!left.changes.empty()) {
            m_leftPath = path;
            m_left = std::move(left);
            return true;
        }
        if (!left.damaged)
            QFile::remove(path);
    }
    return false;
}

void JournalKeeper::keepLeftChangesAside()
{
    QFile::rename(m_leftPath, m_leftPath + QStringLiteral(".declined-") + stamp());
}

QString JournalKeeper::restoreLeftChanges()
{
    // Moved aside first: the new log starts empty at the same place, and a
    // crash now still leaves the old one.
    const QString aside = m_leftPath + QStringLiteral(".restoring");
    QFile::remove(aside);
    if (!QFile::rename(m_leftPath, aside))
        return QString();
    const RecoveredChanges left = std::exchange(m_left, {});
    startLogging();

    // A log of the first version names the file by the first checksum.
    const bool sameVersion =
        left.loaded ? (m_loaded && left.loaded->size == m_loaded->size &&
                       (left.loaded->firstChecksum ? fileChecksumAs(*left.loaded, m_notesFile) ==
                                                         std::optional(left.loaded->checksum)
                                                   : left.loaded->checksum == m_loaded->checksum))
                    : (!m_loaded && m_doc.length() == 0);
    std::vector<LoggedChange> notApplied;
    for (const LoggedChange &change : left.changes) {
        const TextEdit &e = change.edit;
        const bool applies =
            sameVersion
                ? e.pos <= m_doc.length() && m_doc.text().mid(e.pos, e.removed.size()) == e.removed
                : change.entry && e.pos == 0 && e.removed.isEmpty();
        if (!applies) {
            notApplied.push_back(change);
            continue;
        }
        setAddingEntry(change.entry);
        if (!m_doc.replace(e.pos, e.removed.size(), e.inserted, JournalDocument::Origin::Program))
            notApplied.push_back(change);
        setAddingEntry(false);
    }
    syncLog();
    QString recovered;
    if (!notApplied.empty()) {
        recovered = besideJournal(QStringLiteral("recovered"));
        if (!saveText(recovered, describe(notApplied)).ok())
            return QString(); // the log stays aside, so nothing is lost
    }
    QFile::remove(aside);
    return recovered;
}

void JournalKeeper::startLogging()
{
    if (m_logPath.isEmpty() || m_log)
        return;
    // Another copy of the program on the same journal keeps its own log.
    for (int copy = 0; copy < kCopies && !m_log; ++copy) {
        auto log = std::make_unique<RecoveryLog>(logPathOfCopy(copy), m_notesFile, m_loaded);
        if (log->claim())
            m_log = std::move(log);
    }
}

void JournalKeeper::changed(const TextEdit &edit)
{
    const bool entry = m_addingEntry;
    if (entry)
        m_entriesLength += edit.inserted.size();
    else
        m_onlyEntries = false;
    if (!m_log)
        return;
    // An entry is on the disk before Add returns; typing is written at once
    // (a crash of the program keeps it) and synced a second after the last key.
    m_log->append({entry, edit}, entry);
    if (!entry)
        m_syncTimer.start();
}

void JournalKeeper::syncLog()
{
    m_syncTimer.stop();
    if (m_log)
        m_log->sync();
}

JournalKeeper::DiskState JournalKeeper::diskState() const
{
    const std::optional<NotesVersion> disk = notesVersionOnDisk(m_notesFile);
    if (!disk)
        return m_loaded ? DiskState::Changed : DiskState::AsLoaded;
    if (m_loaded && (disk->sameFileAs(*m_loaded) ||
                     (disk->size == m_loaded->size &&
                      fileChecksum(m_notesFile) == std::optional(m_loaded->checksum))))
        return DiskState::AsLoaded;
    // The loaded journal (or none) with text added on top by another copy:
    // longer than it was (the same length with other bytes is no addition).
    const bool grownOnTop = !m_loaded || (disk->size > m_loaded->size &&
                                          fileChecksum(m_notesFile, disk->size - m_loaded->size) ==
                                              std::optional(m_loaded->checksum));
    return grownOnTop && m_onlyEntries ? DiskState::AddedOnTop : DiskState::Changed;
}

textio::FileResult JournalKeeper::saveMerged()
{
    // Theirs as it is on disk, below ours; read first, as an in-place save
    // rewrites the very file it would read from.
    const QByteArray theirs = readFile(m_notesFile);
    const QString ours = m_doc.text().mid(0, m_entriesLength);
    const textio::SaveOutcome outcome = textio::saveFile(m_notesFile, [&](QIODevice &out) {
        return writeNotes(out, TextBuffer(ours)) && out.write(theirs) == theirs.size();
    });
    return outcome.saved() ? textio::FileResult::done()
                           : textio::FileResult::failed(QStringLiteral("Failed to Save Stream"));
}

textio::FileResult JournalKeeper::saveCopy(QString &copyName)
{
    copyName = besideJournal(QStringLiteral("conflict"));
    return saveNotes(copyName, m_doc.text());
}

void JournalKeeper::journalSaved(bool stayingOpen)
{
    m_syncTimer.stop();
    if (m_log) {
        m_log->discard();
        m_log.reset();
    }
    m_onlyEntries = true;
    m_entriesLength = 0;
    if (stayingOpen) {
        m_loaded = notesVersionOnDisk(m_notesFile);
        if (m_loaded)
            m_loaded->checksum = fileChecksum(m_notesFile).value_or(0);
        startLogging();
    }
}

QString JournalKeeper::besideJournal(const QString &kind) const
{
    const QFileInfo notes(m_notesFile);
    return notes.absoluteDir().filePath(
        QStringLiteral("%1.%2-%3.%4").arg(notes.completeBaseName(), kind, stamp(), notes.suffix()));
}

} // namespace notes
