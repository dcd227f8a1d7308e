#include "platform/memory.h"

namespace platform {

// The Windows heap gives large blocks back by itself.
void KeepMemoryLean() {}
void ReturnFreedMemory() {}

}  // namespace platform
