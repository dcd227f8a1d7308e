#include "platform/task.h"

#include <pthread.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "platform/error_text.h"

namespace platform {
namespace {

// The probe loop needs a few KiB; the sanitizers' runtimes need more.
constexpr std::size_t kStackBytes = std::size_t{256} * 1024;

void* Trampoline(void* arg) {
  auto* task = static_cast<std::function<void()>*>(arg);
#if defined(__linux__)
  // Timed sleeps end when asked, not up to 50 us later: the connector's
  // sleep to its polling window has to end before the answer comes.
  prctl(PR_SET_TIMERSLACK, 1UL);
#endif
  (*task)();
  delete task;
  return nullptr;
}

}  // namespace

base::Status StartTask(std::function<void()> task) {
#if defined(__GLIBC__)
  // glibc gives a new thread's first allocation a malloc arena of its own
  // (an mmap, two munmaps, an mprotect and their page faults on every run).
  // Two threads that take turns need only one.
  mallopt(M_ARENA_MAX, 1);
#endif
  auto* owned = new std::function<void()>(std::move(task));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kStackBytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, Trampoline, owned);
  pthread_attr_destroy(&attr);
  if (rc == 0) return {};
  delete owned;
  return base::Status::Unavailable(ErrorText(rc));
}

}  // namespace platform
