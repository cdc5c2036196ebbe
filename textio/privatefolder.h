#pragma once

#include <QString>

namespace textio
{

// Folders of the program's own (the state folder with the logs, the lock and
// a rewrite's staging copy; the settings folder) hold what nobody else may
// read or plant. Every folder made for them is made 0700, as the XDG base
// directory rules ask, and synced into its parent, so that the first log
// does not vanish with a folder a power cut forgot.

// Makes the folder and any missing parent, each 0700. True when the folder
// is there (made now or before).
bool makeFolders(const QString &path, QString *reason = nullptr);

// Makes the folder as makeFolders does and makes sure it is this user's own
// and closed to everybody else (a folder of ours that an earlier version or
// umask left open is narrowed to 0700). False, with the reason, when the
// folder belongs to somebody else or is no folder: nothing of ours goes there.
bool makePrivateFolder(const QString &path, QString *reason = nullptr);

// Whether the folder is this user's and open to nobody else: what a file in
// it must be for its content to be trusted.
bool isPrivateFolder(const QString &path);

// Opens a file in a folder of ours, never through a link and never waiting
// on a pipe (flags may add O_CREAT: the file is then made 0600): its
// descriptor, or -1 unless what was opened is a regular file of this
// user's. Whatever else stands at the name is left alone.
int openOwnFile(const QString &path, int flags);

} // namespace textio
