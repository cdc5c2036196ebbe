#include "journal/cutshortsave.h"

#include "journal/journallock.h"
#include "textio/filetarget.h"
#include "textio/safesave.h"

#include <QFileInfo>

namespace journal
{

CutShortSave finishCutShortSave(const QString &notesFile, const QString &stateDir)
{
    if (stateDir.isEmpty())
        return {};
    const QString staging = journalStateFile(notesFile, stateDir, QStringLiteral(".rewrite"));
    const textio::RewriteFinish finish = textio::finishInPlaceRewrite(staging, notesFile);
    using Status = textio::RewriteFinish::Status;
    if (finish.status == Status::Nothing || finish.status == Status::Completed)
        return {finish.status == Status::Completed, QString()};
    if (!textio::entryExists(staging))
        return {};
    const bool untrusted = finish.status == Status::Untrusted;
    const QString aside = staging +
                          (untrusted ? QStringLiteral(".untrusted-") : QStringLiteral(".kept-")) +
                          asideStamp();
    const QString where = textio::renameNoReplace(staging, aside) ? aside : staging;
    const QString name = QFileInfo(notesFile).fileName();
    if (untrusted)
        return {false,
                QStringLiteral("A file in the state folder claimed to be an unfinished save of "
                               "%1, but %2. It was not applied and is kept in %3.")
                    .arg(name, finish.reason, where)};
    return {false, QStringLiteral("A save of %1 was cut short and could not be completed. The "
                                  "whole journal it was saving is kept in %2 (after two lines "
                                  "that name the file).")
                       .arg(name, where)};
}

} // namespace journal
