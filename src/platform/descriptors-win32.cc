#include <limits>

#include "platform/descriptors.h"

namespace platform {

// Sockets are handles, bounded by memory rather than by a limit.
std::size_t DescriptorRoom(std::size_t) {
  return std::numeric_limits<std::size_t>::max();
}

}  // namespace platform
