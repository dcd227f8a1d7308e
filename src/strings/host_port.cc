/*
 * Joins a host and a port, choosing brackets by a search for a colon alone, so the host must come
 * without its own.
 */
#include "strings/host_port.h"

namespace strings {

std::string HostPort(const std::string& host, std::int64_t port) {
  const std::string digits = std::to_string(port);
  if (host.find(':') != std::string::npos) {
    return "[" + host + "]:" + digits;
  }
  return host + ":" + digits;
}

}  // namespace strings
