// The heap's freed pages, given back after a flood.
#include "ui/Heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void ReleaseFreedHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
