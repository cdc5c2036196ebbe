#include "journal/journallock.h"

#include "journal/journalfile.h"
#include "journal/statefiles.h"
#include "textio/filelock.h"
#include "textio/privatefolder.h"

#include <QFileInfo>

#include <cerrno>
#include <optional>

namespace journal
{

namespace
{
constexpr int kLockWaitMs = 30000;
}

textio::FileResult lockJournal(textio::FileLock &lock, const StateFiles &files)
{
    const QFileInfo notes(files.notesFile());
    const QString folder =
        QFileInfo(notes.canonicalFilePath().isEmpty() ? notes.absoluteFilePath()
                                                      : notes.canonicalFilePath())
            .absolutePath();
    const auto held = [&](const QString &where) {
        return lock.lock(where, kLockWaitMs) ? std::optional(true)
               : errno == EWOULDBLOCK        ? std::optional(false)
                                             : std::nullopt; // cannot be made there
    };
    std::optional<bool> locked;
    if (files.keepsState() && textio::makePrivateFolder(files.stateDir()))
        locked = held(files.lockPath());
    // Where no lock file can be made (a state folder that takes no new
    // file), every copy locks the journal's folder instead.
    if (!locked)
        locked = held(folder);
    if (locked.value_or(true))
        return textio::FileResult::done(); // not even the folder: nothing better to do
    return textio::FileResult::failed(
        fileMessage(QStringLiteral("Cannot create file"), files.notesFile(),
                    QStringLiteral("Another copy of JotterBloom is saving it")));
}

} // namespace journal
