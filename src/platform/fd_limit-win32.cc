#include "platform/fd_limit.h"

#include <limits>

namespace platform {

// Sockets are kernel handles with no per-process limit to raise.
std::size_t RaiseDescriptorLimit() {
  return std::numeric_limits<std::size_t>::max();
}

}  // namespace platform
