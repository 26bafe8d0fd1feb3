#pragma once

// Lifts the soft limit of open files to the hard limit: every TCP peer holds a
// descriptor, and the default soft limit is low.
void RaiseOpenFileLimit();
