/*
 * Keeps a POSIX semaphore in the object's own storage, starting at 0, so that a Post made before
 * Wait is counted, not lost.
 */
#include "platform/wakeup.h"

#include <cerrno>

#include <semaphore.h>

namespace platform {
namespace {

sem_t* Sem(unsigned char* storage) { return reinterpret_cast<sem_t*>(storage); }

}  // namespace

static_assert(sizeof(sem_t) <= 64 && alignof(sem_t) <= 16);

Wakeup::Wakeup() { sem_init(Sem(storage_), 0, 0); }
Wakeup::~Wakeup() { sem_destroy(Sem(storage_)); }

void Wakeup::Post() { sem_post(Sem(storage_)); }

void Wakeup::Wait() {
  // Interrupted by a signal handler, sem_wait has taken no post, so it must wait again.
  while (sem_wait(Sem(storage_)) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
