#include "journal/journalwriters.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <sys/xattr.h>

namespace journal
{

namespace
{
bool hasAccessList(const QByteArray &path)
{
    return ::getxattr(path.constData(), "system.posix_acl_access", nullptr, 0) > 0;
}

// The permission bits (rwx, 0-7) that apply to the holder for a file, chosen
// as the kernel chooses them: the owner's, else the group's, else the others'.
mode_t bitsFor(const textio::LockHolder &holder, const struct stat &st)
{
    if (holder.uid == st.st_uid)
        return (st.st_mode >> 6) & 7;
    if (std::find(holder.groups.begin(), holder.groups.end(), st.st_gid) != holder.groups.end())
        return (st.st_mode >> 3) & 7;
    return st.st_mode & 7;
}
} // namespace

std::optional<JournalPlace> journalPlace(const QString &folder, const QString &journal)
{
    JournalPlace place;
    const QByteArray folderName = QFile::encodeName(folder);
    const QByteArray journalName = QFile::encodeName(journal);
    if (::stat(folderName.constData(), &place.folder) != 0)
        return std::nullopt;
    struct stat st {
    };
    if (::stat(journalName.constData(), &st) == 0)
        place.journal = st;
    else if (errno != ENOENT)
        return std::nullopt;
    place.accessLists = hasAccessList(folderName) || (place.journal && hasAccessList(journalName));
    return place;
}

bool couldChangeJournal(const textio::LockHolder &holder, const JournalPlace &place, uid_t user)
{
    if (!holder.running)
        return false;
    if (holder.uid == 0 || holder.overridesPermissions || holder.uid == user ||
        holder.uid == place.folder.st_uid || place.accessLists)
        return true;
    if (place.journal &&
        (holder.uid == place.journal->st_uid || (bitsFor(holder, *place.journal) & 2)))
        return true;
    const bool writesFolder = (bitsFor(holder, place.folder) & 3) == 3; // write and search
    const bool sticky = place.folder.st_mode & S_ISVTX;
    return writesFolder && (!sticky || !place.journal);
}

} // namespace journal
