#pragma once

#include <QString>

#include <vector>

namespace cli {

// Runs the command line for the arguments after the program name and returns
// the exit status: 0 done, 1 a failed send, an unusable port or log file or
// an unwritable standard output, 2 a usage error.
int RunCommandLine(const std::vector<QString>& args);

}  // namespace cli
