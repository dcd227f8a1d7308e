#include "platform/tcp_info.h"

namespace platform {

#if defined(__linux__)

bool HaveKernelRtt() { return true; }

#else

bool HaveKernelRtt() { return false; }

#endif

}  // namespace platform
