#include "platform/memory.h"

// For __GLIBC__: without a C library header before it, the test below is
// always false.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void KeepMemoryLean() {
#if defined(__GLIBC__)
  // A fixed mapping threshold keeps glibc from raising it past the size of
  // a freed page, after which pages would come from the pools and stay
  // there once freed. The pools stay one a thread: each probing loop
  // allocates as it probes, and shared pools make them wait for each
  // other; a large page's copy is given back by ReturnFreedMemory.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

void ReturnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace platform
