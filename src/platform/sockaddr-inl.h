#ifndef FERROW_PLATFORM_SOCKADDR_INL_H_
#define FERROW_PLATFORM_SOCKADDR_INL_H_

// Socket addresses to and from the program's own forms, for the connectors
// and resolvers. Include it after the platform's socket headers
// (<netdb.h>, <netinet/in.h> and <sys/socket.h>, or <winsock2.h> and
// <ws2tcpip.h>): both spell these types alike.

#include <cstring>
#include <vector>

#include "inet/address.h"

namespace platform {

// False for an address that is neither 4 nor 16 bytes long.
inline bool ToSockaddr(const inet::Endpoint& to, sockaddr_storage* ss,
                       socklen_t* len) {
  const inet::Address& addr = to.address;
  const std::uint16_t port = to.port;
  if (addr.size() != 4 && addr.size() != 16) return false;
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

// The address and port of an IPv4 or IPv6 socket address; false for any
// other family.
inline bool FromSockaddr(const sockaddr_storage& ss, inet::Endpoint* out) {
  if (ss.ss_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&ss);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&sin->sin_addr);
    out->address.assign(b, b + 4);
    out->port = ntohs(sin->sin_port);
    return true;
  }
  if (ss.ss_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&sin6->sin6_addr);
    out->address.assign(b, b + 16);
    out->port = ntohs(sin6->sin6_port);
    return true;
  }
  return false;
}

// Appends the address of every IPv4 and IPv6 entry, in list order; an
// IPv4-mapped address stays 16 bytes and a zone is not kept.
inline void AppendAddresses(const addrinfo* list,
                            std::vector<inet::Address>* out) {
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      const auto* b = reinterpret_cast<const std::uint8_t*>(&sin->sin_addr);
      out->emplace_back(b, b + 4);
    } else if (ai->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      const auto* b = reinterpret_cast<const std::uint8_t*>(&sin6->sin6_addr);
      out->emplace_back(b, b + 16);
    }
  }
}

}  // namespace platform

#endif  // FERROW_PLATFORM_SOCKADDR_INL_H_
