#include "platform/tcp_info.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace platform {

#if defined(__linux__)

bool HaveKernelRtt() { return true; }

bool KernelRttMicros(std::intptr_t socket, std::int64_t* micros) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info,
                   &len) != 0 ||
      len < sizeof info) {
    return false;
  }
  *micros = info.tcpi_rtt;
  return true;
}

#else

bool HaveKernelRtt() { return false; }

bool KernelRttMicros(std::intptr_t, std::int64_t*) { return false; }

#endif

}  // namespace platform
