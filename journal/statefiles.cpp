/*
 * Derives the file names that belong to one journal and finds free names for files put aside. The
 * hashed names go through stateFile and differ only in what follows the hash, while besideJournal
 * builds on the journal's own name and folder. placeAside and renameAside feed numbered names to
 * placeUnderFreeName, whose callback tries each and reports whether it was placed, taken or
 * failed.
 */
#include "journal/statefiles.h"

#include "textio/safesave.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace journal
{

StateFiles::StateFiles(QString notesFile, QString stateDir)
    : m_notesFile(std::move(notesFile)), m_stateDir(std::move(stateDir))
{
}

QString StateFiles::stateFile(const QString &suffix) const
{
    // The canonical path where the file exists (so a link and its target
    // share one set of files), else the absolute one.
    const QFileInfo info(m_notesFile);
    const QString canonical = info.canonicalFilePath();
    const QString name = canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    // 24 hex digits are the first 12 of the digest's 32 bytes, enough to keep different paths
    // apart in a short name.
    const QByteArray hash =
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QDir(m_stateDir).filePath(QString::fromLatin1(hash) + suffix);
}

QString StateFiles::logPath(int copy) const
{
    const QString first = stateFile(QStringLiteral(".log"));
    return copy == 0 ? first : first + QStringLiteral(".copy%1").arg(copy);
}

QString StateFiles::lockPath() const
{
    return stateFile(QStringLiteral(".lock"));
}

QString StateFiles::stagingPath() const
{
    // With an empty folder, stateFile would give a path relative to the working directory.
    return keepsState() ? stateFile(QStringLiteral(".rewrite")) : QString();
}

QString StateFiles::toldPath() const
{
    return stateFile(QStringLiteral(".told"));
}

QString StateFiles::foldedCopyPath(const QString &stamp, int n) const
{
    return asidePath(stateFile(QString()), QStringLiteral("folded"), stamp, n);
}

QString StateFiles::asideStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

QString StateFiles::asidePath(const QString &path, const QString &kind, const QString &stamp, int n)
{
    // Path "a.log", kind "old" and stamp "S" give "a.log.old-S" for n = 1 and "a.log.old-S-2" for
    // n = 2. The three-argument arg() fills all places in one pass, so a "%2" inside the path
    // stays as it is.
    return QStringLiteral("%1.%2-%3").arg(path, kind, stamp) +
           (n > 1 ? QStringLiteral("-%1").arg(n) : QString());
}

QString StateFiles::besideJournal(const QString &kind, const QString &stamp, int n) const
{
    const QFileInfo notes(m_notesFile);
    // The kind goes before the last suffix: "my.notes.txt" becomes "my.notes.conflict-S-2.txt" for
    // n = 2.
    return notes.absoluteDir().filePath(
        QStringLiteral("%1.%2-%3").arg(notes.completeBaseName(), kind, stamp) +
        (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + u'.' + notes.suffix());
}

std::optional<QString>
StateFiles::placeUnderFreeName(const std::function<QString(int)> &nameFor,
                               const std::function<Placing(const QString &)> &place)
{
    for (int n = 1; n <= kNameTries; ++n) {
        const QString name = nameFor(n);
        switch (place(name)) {
        case Placing::Done:
            return name;
        case Placing::Failed:
            // Only a taken name is worth another number; any other failure ends the search at
            // once.
            return std::nullopt;
        case Placing::Taken:
            break;
        }
    }
    return std::nullopt;
}

std::optional<QString> StateFiles::placeAside(const QString &path, const QString &kind,
                                              const std::function<Placing(const QString &)> &place)
{
    // Read once, so all tries share one stamp and differ only in their number, even if the clock
    // moves on meanwhile.
    const QString stamp = asideStamp();
    return placeUnderFreeName([&](int n) { return asidePath(path, kind, stamp, n); }, place);
}

std::optional<QString> StateFiles::renameAside(const QString &path, const QString &kind)
{
    return placeAside(path, kind, [&](const QString &to) { return renameUnlessTaken(path, to); });
}

StateFiles::Placing StateFiles::placingOf(const textio::SaveOutcome &outcome)
{
    if (outcome.saved())
        return Placing::Done;
    return outcome.status == textio::SaveOutcome::Status::Exists ? Placing::Taken : Placing::Failed;
}

StateFiles::Placing StateFiles::renameUnlessTaken(const QString &from, const QString &to)
{
    if (textio::renameNoReplace(from, to))
        return Placing::Done;
    // errno must be read straight after the rename, before another call can overwrite it.
    return errno == EEXIST ? Placing::Taken : Placing::Failed;
}

} // namespace journal
