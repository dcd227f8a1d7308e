#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void KeepMemoryLean() {
#if defined(__GLIBC__)
  // At most two pools for all the threads, so that the threads that make
  // and send pages share what is freed. A fixed mapping threshold keeps
  // glibc from raising it past the size of a freed page, after which pages
  // would come from the pools and stay there once freed.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

}  // namespace platform
