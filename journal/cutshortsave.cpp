/*
 * Lets textio finish an interrupted save from the staging copy; only when that fails and the copy
 * is still there is it renamed aside and reported.
 */
#include "journal/cutshortsave.h"

#include "journal/statefiles.h"
#include "textio/filetarget.h"
#include "textio/safesave.h"

#include <QFileInfo>

namespace journal
{

QString finishCutShortSave(const StateFiles &files)
{
    if (!files.keepsState())
        return {};
    const QString &notesFile = files.notesFile();
    const QString staging = files.stagingPath();
    const textio::RewriteFinish finish = textio::finishInPlaceRewrite(staging, notesFile);
    using Status = textio::RewriteFinish::Status;
    if (finish.status == Status::Nothing || finish.status == Status::Completed)
        return {};
    // The rewrite may have failed with no staging entry left at the path; then there is nothing to
    // put aside or report.
    if (!textio::entryExists(staging))
        return {};
    const bool untrusted = finish.status == Status::Untrusted;
    const QString kind = untrusted ? QStringLiteral("untrusted") : QStringLiteral("kept");
    // When the rename yields no new name, the message gives the staging path itself, so it still
    // tells where the copy was left.
    const QString where = StateFiles::renameAside(staging, kind).value_or(staging);
    const QString name = QFileInfo(notesFile).fileName();
    if (untrusted)
        return QStringLiteral("A file in the state folder claimed to be an unfinished save of "
                              "%1, but %2. It was not applied and is kept in %3.")
            .arg(name, finish.reason, where);
    return QStringLiteral("A save of %1 was cut short and could not be completed. The "
                          "whole journal it was saving is kept in %2 (after two lines "
                          "that name the file).")
        .arg(name, where);
}

} // namespace journal
