#pragma once

// What the program settles before anything else runs: its limits, its
// standard descriptors and, for the window, how its heap is tuned.

// Lifts the soft limit of open files to the hard limit: every TCP peer holds a
// descriptor, and the default soft limit is low.
void RaiseOpenFileLimit();

// Descriptors 0 to 2 left closed by the caller would go to the first socket or
// file opened, and log lines with them: /dev/null keeps them taken. False when
// even that fails.
bool KeepStandardDescriptorsTaken();

// The log's text lives in large buffers that the toolkit reallocates as lines
// come and go. Where the kernel gives transparent huge pages only on request,
// each fresh buffer is faulted in 4 KiB at a time, and on some virtual
// machines that holds the window up for a tenth of a second per reallocation.
// glibc asks for huge pages for its heap when told so at start-up: the
// program then starts itself once more with that setting (same process, same
// arguments). The second start puts the caller's environment back before
// anything else runs, so nothing the program starts sees the change. Returns
// when no second start is needed or possible; a caller's own glibc.malloc.hugetlb
// setting is kept.
void StartWithHugePageHeap(char* argv[]);

// The window's heap tuning at start: StartWithHugePageHeap. Only so that a
// benchmark can compare it with the other choices (tools/heap-tuning.sh),
// KALVORANT_HEAP_TUNING picks one: "hugetlb" (the default), "mallopt" (no
// second start; blocks under 16 MiB come from the heap instead of mappings of
// their own, and the heap keeps up to 16 MiB free at its top) or "none". Any
// other value is said on standard error and the default is used.
void TuneWindowHeap(char* argv[]);
