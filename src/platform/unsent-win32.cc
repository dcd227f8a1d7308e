#include "platform/unsent.h"

namespace platform {

// Windows has no such option: its sends complete as the buffer it chose
// takes them.
void LimitUnsent(std::intptr_t, std::size_t) {}

}  // namespace platform
