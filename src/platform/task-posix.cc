#include "platform/task.h"

#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void StartTask(std::function<void()> task) {
#if defined(__GLIBC__)
  // glibc gives a new thread's first allocation a malloc arena of its own
  // (an mmap, two munmaps, an mprotect and their page faults on every run).
  // Two threads that take turns need only one.
  mallopt(M_ARENA_MAX, 1);
#endif
  std::thread(std::move(task)).detach();
}

}  // namespace platform
