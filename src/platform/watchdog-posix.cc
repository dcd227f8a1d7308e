#include "platform/watchdog-posix.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

// Set before the thread starts and never changed after.
std::int64_t delay = 0;
void (*end_process)() = nullptr;

// sem_post is the one way to wake a thread that is async-signal-safe.
sem_t armed;
std::atomic<bool> ready{false};   // armed is initialised
std::atomic<bool> posted{false};  // ArmWatchdog has run
static_assert(std::atomic<bool>::is_always_lock_free);

void* Watch(void*) {
  while (::sem_wait(&armed) != 0) {
  }
  timespec until{};
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  const std::int64_t ns = until.tv_nsec + delay % 1000000000;
  until.tv_sec += static_cast<time_t>(delay / 1000000000 + ns / 1000000000);
  until.tv_nsec = static_cast<long>(ns % 1000000000);
  // Returns the error instead of setting errno; EINTR cannot come with
  // every signal blocked, but costs nothing to allow for.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) ==
         EINTR) {
  }
  end_process();
  return nullptr;
}

}  // namespace

bool StartWatchdog(std::int64_t delay_ns, void (*end)()) {
  delay = delay_ns;
  end_process = end;
  if (::sem_init(&armed, 0, 0) != 0) return false;
  ready.store(true);
  // The new thread takes the mask of the one that makes it.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // It sleeps and ends the process: the smallest stack will do, with room
  // for the sanitizers' runtimes.
  pthread_attr_setstacksize(&attr, std::size_t{64} * 1024);
  pthread_t thread;
  const int rc = ::pthread_create(&thread, &attr, Watch, nullptr);
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return rc == 0;
}

void ArmWatchdog() {
  if (ready.load() && !posted.exchange(true)) {
    const int saved = errno;
    ::sem_post(&armed);
    errno = saved;
  }
}

}  // namespace platform
