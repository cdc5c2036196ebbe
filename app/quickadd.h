#pragma once

#include <QString>

namespace journal
{
class Clock;
}

// `jotterbloom --add TEXT` (TEXT "-": standard input): adds the note as one
// entry on top of the journal of the current folder, as the window's Add
// does. A window open on that journal takes it (and shows it at once);
// otherwise the journal file is written here, the window's safe way.
// Returns the exit status: 0 added, 1 failed (the message on stderr),
// 2 nothing to add.
int runQuickAdd(const QString &text, const journal::Clock &clock, const QString &stateDir);
