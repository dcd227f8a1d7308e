#include "platform/deadline.h"

#include <cstdint>

#include "platform/clock.h"

namespace platform {

bool DeadlineFor(std::int64_t timeout_ns, std::int64_t* deadline) {
  if (timeout_ns < 0) return false;
  *deadline = 0;
  if (timeout_ns > 0) {
    const std::int64_t now = NowNs();
    *deadline = timeout_ns > INT64_MAX - now ? INT64_MAX : now + timeout_ns;
  }
  return true;
}

}  // namespace platform
