#ifndef FERROW_STRINGS_HOST_PORT_H_
#define FERROW_STRINGS_HOST_PORT_H_

#include <cstdint>
#include <string>

namespace strings {

// HOST:PORT, with the host in brackets when it holds a colon (an IPv6
// address), as a URL would have it.
std::string HostPort(const std::string& host, std::int64_t port);

}  // namespace strings

#endif  // FERROW_STRINGS_HOST_PORT_H_
