#pragma once

#include <optional>

// Reads the program's command line before any window exists, so it needs no
// display: --help and --version print and end the program with status 0; an
// unknown option or an argument prints the usage on stderr and ends it with
// status 2. Qt's own options (-style, -platform, ...) are left to the
// application object. Returns the exit status when the program should end.
std::optional<int> handleCommandLine(int argc, char *argv[]);
