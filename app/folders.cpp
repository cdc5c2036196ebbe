/*
 * Only builds the state folder's path, without creating it; an empty XDG_STATE_HOME counts as
 * unset.
 */
#include "app/folders.h"

#include <QDir>

QString stateFolder()
{
    const QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    return QDir(stateHome.isEmpty() ? QDir::home().filePath(QStringLiteral(".local/state"))
                                    : stateHome)
        .filePath(QStringLiteral("jotterbloom"));
}
