#pragma once

#include <QString>

// Where the logs of unsaved changes live: the user's state folder
// ($XDG_STATE_HOME, else ~/.local/state), never beside the journal.
QString stateFolder();
