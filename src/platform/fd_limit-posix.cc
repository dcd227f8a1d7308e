/*
 * Lifts the soft descriptor limit to the hard one, which needs no privilege.
 */
#include "platform/fd_limit.h"

#include <sys/resource.h>

#include <limits>

namespace platform {

std::size_t RaiseDescriptorLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
    return std::numeric_limits<std::size_t>::max();
  }
  if (rl.rlim_cur != rl.rlim_max) {
    const rlim_t was = rl.rlim_cur;
    rl.rlim_cur = rl.rlim_max;
    // After a refusal the old value is put back, so that the return tells the limit in force.
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) rl.rlim_cur = was;
  }
  if (rl.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(rl.rlim_cur);
}

}  // namespace platform
