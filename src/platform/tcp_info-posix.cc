/*
 * Reads how often a socket's SYN was sent again from Linux's TCP_INFO; on other systems it answers
 * false and 0.
 */
#include "platform/tcp_info.h"

#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace platform {

#if defined(__linux__)

bool HaveKernelRtt() { return true; }

std::int64_t SynRetransmits(std::intptr_t socket) {
  tcp_info info{};
  socklen_t len = sizeof info;
  // A kernel older than the headers fills in a shorter structure, which counts as no answer.
  if (::getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info,
                   &len) != 0 ||
      len < sizeof info) {
    return 0;
  }
  return SynRetransmitsOf(info);
}

#else

bool HaveKernelRtt() { return false; }

std::int64_t SynRetransmits(std::intptr_t) { return 0; }

#endif

}  // namespace platform
