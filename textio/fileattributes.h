#pragma once

#include <sys/stat.h>

namespace textio
{

// Gives a new file everything the file it replaces had besides its bytes:
// owner and group, mode, access control lists and extended attributes (the
// way `cp --preserve=all` does, through libacl and libattr). Done before a
// byte of content is written, so the content is never more open than the
// old file was. False when the new file cannot have them all (another
// user's file, or an attribute this user may not set): the old file must
// then be rewritten in place, which keeps them.
// from: the old file, open for reading; old: its status.
bool carryAttributes(int from, const struct stat &old, int to);

} // namespace textio
