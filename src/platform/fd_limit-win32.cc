#include "platform/fd_limit.h"

namespace platform {

// Sockets are kernel handles with no per-process limit to raise.
void RaiseDescriptorLimit() {}

}  // namespace platform
