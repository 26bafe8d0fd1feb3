#pragma once

// What the program settles before anything else runs: its limits and its
// standard descriptors.

// Lifts the soft limit of open files to the hard limit: every TCP peer holds a
// descriptor, and the default soft limit is low.
void RaiseOpenFileLimit();

// Descriptors 0 to 2 left closed by the caller would go to the first socket or
// file opened, and log lines with them: /dev/null keeps them taken. False when
// even that fails.
bool KeepStandardDescriptorsTaken();
