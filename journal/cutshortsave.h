#pragma once

#include <QString>

namespace journal
{

class StateFiles;

// Completes a rewrite in place of the journal that a crash cut short, from
// the staging copy in the state folder (run under the journal's lock, before
// the journal is read). A copy that cannot be applied now is renamed aside,
// where no later save overwrites it; one this user's save did not leave for
// this journal (planted by someone else, or naming another file) is never
// applied and is put aside too. Returns what the user must be told of it
// (which, and where), or nothing.
QString finishCutShortSave(const StateFiles &files);

} // namespace journal
