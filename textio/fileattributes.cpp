#include "textio/fileattributes.h"

#include <acl/libacl.h>
#include <attr/libattr.h>

#include <unistd.h>

namespace textio
{

bool carryAttributes(int from, const struct stat &old, int to)
{
    struct stat now {
    };
    if (::fstat(to, &now) != 0)
        return false;
    // The owner first: giving a file away clears its set-group-ID bit.
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(to, old.st_uid, old.st_gid) != 0)
        return false;
    // The access control list (or, without one, the mode), then the mode's
    // special bits, which a list does not carry; then every extended
    // attribute but the lists, which the first step copied.
    return ::perm_copy_fd(nullptr, from, nullptr, to, nullptr) == 0 &&
           ::fchmod(to, old.st_mode & 07777) == 0 &&
           ::attr_copy_fd(nullptr, from, nullptr, to, attr_copy_check_permissions, nullptr) == 0;
}

} // namespace textio
