#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace textio
{
struct SaveOutcome;
}

namespace journal
{

// Every name the program gives a file of a journal's: in the state folder
// (its logs "<hash>.log", "<hash>.log.copyN", its lock "<hash>.lock", a
// rewrite's staging copy "<hash>.rewrite", a sync engine's conflict copy
// once its entries are in the journal "<hash>.folded-<stamp>[-n]", what the
// end of a session could not tell "<hash>.told", and what
// is kept aside from them, "<name>.<kind>-<stamp>[-n]") and beside the journal (conflict, recovered
// and copy files, "<journal>.<kind>-<stamp>[-n].<suffix>"). The hash is of
// the journal's path, so a link and its target share one set of files.
class StateFiles
{
public:
    // Copies of the program on one journal, each with a log of its own.
    static constexpr int kLogCopies = 10;
    // Tries for a free name to keep a file aside under, before giving up.
    static constexpr int kNameTries = 1000;

    // stateDir empty: the journal keeps no files in a state folder.
    StateFiles(QString notesFile, QString stateDir);

    const QString &notesFile() const { return m_notesFile; }
    const QString &stateDir() const { return m_stateDir; }
    bool keepsState() const { return !m_stateDir.isEmpty(); }

    // The log of the copy-th copy of the program on this journal.
    QString logPath(int copy = 0) const;
    QString lockPath() const;
    // Empty when no state is kept.
    QString stagingPath() const;
    // What the end of a session could not tell, for the next start.
    QString toldPath() const;
    // The n-th name (from 1) for a conflict copy moved into the state folder.
    QString foldedCopyPath(const QString &stamp, int n) const;

    // The date and time in the names of files kept aside ("yyyyMMdd-HHmmss").
    static QString asideStamp();
    // The n-th name (from 1) for a file kept aside from path.
    static QString asidePath(const QString &path, const QString &kind, const QString &stamp, int n);
    // The n-th name (from 1) for a file beside the journal.
    QString besideJournal(const QString &kind, const QString &stamp, int n) const;

    // What placing a file under a name came to.
    enum class Placing { Done, Taken, Failed };
    // The one rule for a taken name: names 1, 2, ... up to kNameTries are
    // tried until place() puts the file under one; nothing when it failed
    // or every name was taken.
    static std::optional<QString>
    placeUnderFreeName(const std::function<QString(int)> &nameFor,
                       const std::function<Placing(const QString &)> &place);

    // Puts a file aside from path, under the first free asidePath of
    // this moment's that place() manages to take; the name, or nothing.
    static std::optional<QString> placeAside(const QString &path, const QString &kind,
                                             const std::function<Placing(const QString &)> &place);
    // Renames path aside so; the new name, or nothing (it then stays where it is).
    static std::optional<QString> renameAside(const QString &path, const QString &kind);

    // A new file's save: Taken where a file stood under the name already.
    static Placing placingOf(const textio::SaveOutcome &outcome);
    // Renames from to to unless a file stands there already (Taken).
    static Placing renameUnlessTaken(const QString &from, const QString &to);

private:
    QString stateFile(const QString &suffix) const;

    QString m_notesFile;
    QString m_stateDir;
};

} // namespace journal
