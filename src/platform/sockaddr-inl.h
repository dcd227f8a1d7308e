#ifndef FERROW_PLATFORM_SOCKADDR_INL_H_
#define FERROW_PLATFORM_SOCKADDR_INL_H_

// The socket address of a dial address, for the connectors. Include it after
// the platform's socket headers (<netinet/in.h> and <sys/socket.h>, or
// <winsock2.h> and <ws2tcpip.h>): both spell these types alike.

#include <cstring>
#include <string>

#include "platform/dial.h"

namespace platform {
namespace {

bool ToSockaddr(const std::string& dial, sockaddr_storage* ss, socklen_t* len) {
  filter::Address addr;
  std::uint16_t port = 0;
  if (!SplitDial(dial, &addr, &port)) return false;
  std::memset(ss, 0, sizeof *ss);
  if (addr.size() == 4) {
    auto* sin = reinterpret_cast<sockaddr_in*>(ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    std::memcpy(&sin->sin_addr, addr.data(), 4);
    *len = sizeof *sin;
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    std::memcpy(&sin6->sin6_addr, addr.data(), 16);
    *len = sizeof *sin6;
  }
  return true;
}

}  // namespace
}  // namespace platform

#endif  // FERROW_PLATFORM_SOCKADDR_INL_H_
