#include "platform/stop.h"

#include <csignal>
#include <thread>

#include <pthread.h>

namespace platform {

// Both signals are blocked in the calling thread, and so in every thread
// started after it; one thread of ours takes them with sigwait, so nothing
// runs in signal context.
void RegisterStop(std::function<void(int)> deliver) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, deliver = std::move(deliver)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) deliver(sig);
    }
  }).detach();
}

void SummaryWritten() {}

}  // namespace platform
