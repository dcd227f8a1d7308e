#ifndef FERROW_PLATFORM_WAKEUP_H_
#define FERROW_PLATFORM_WAKEUP_H_

#include <cstddef>

namespace platform {

// A counting semaphore that a signal handler may post to. Post is
// async-signal-safe where signals exist (POSIX: sem_post) and never blocks;
// Wait blocks until a post is there and takes it.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void Post();
  void Wait();

 private:
  // Room for the platform's semaphore (a sem_t or a HANDLE), so that
  // creating one needs no allocation.
  alignas(16) unsigned char storage_[64];
};

}  // namespace platform

#endif  // FERROW_PLATFORM_WAKEUP_H_
