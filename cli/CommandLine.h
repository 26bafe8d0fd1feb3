#pragma once

// The command line as a whole: run a command, return its exit status.

#include <QString>

#include <vector>

namespace cli {

// Runs the command line for the arguments after the program name and returns
// the exit status: 0 done, 1 a failed send, 2 a usage error, 3 a wait without
// what it waited for, 4 a port that cannot be bound, 5 an output that cannot
// be written. Stopped by SIGINT or SIGTERM, it ends by that signal.
int RunCommandLine(const std::vector<QString>& args);

}  // namespace cli
