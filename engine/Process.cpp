/*
 * Under glibc, hands freed heap pages back to the system; elsewhere does nothing.
 */
#include "engine/Process.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void ReleaseFreedHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
