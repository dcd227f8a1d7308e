/*
 * Turns a start time and a time-out into an absolute deadline.
 */
#include "platform/deadline.h"

#include <cstdint>

namespace platform {

bool DeadlineFor(std::int64_t start, std::int64_t timeout_ns,
                 std::int64_t* deadline) {
  if (timeout_ns < 0) return false;
  *deadline = 0;
  if (timeout_ns > 0) {
    // INT64_MAX - start would overflow for a negative start, where the sum itself cannot.
    const bool past_end = start > 0 && timeout_ns > INT64_MAX - start;
    *deadline = past_end ? INT64_MAX : start + timeout_ns;
  }
  return true;
}

}  // namespace platform
