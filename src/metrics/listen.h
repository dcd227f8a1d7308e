#ifndef FERROW_METRICS_LISTEN_H_
#define FERROW_METRICS_LISTEN_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace metrics {

// Where --listen serves: an IP address literal and a port.
struct ListenAddress {
  std::string host = "127.0.0.1";
  int port = 0;
};

// Parses [HOST:]PORT: "9469", "127.0.0.1:9469", "0.0.0.0:9469",
// "[::]:9469", "[::1]:9469". HOST is an IPv4 address or an IPv6 address in
// brackets (no names: what is served where must not depend on a lookup);
// without it, only loopback is served. PORT is 1 to 65535. On a fault,
// returns an invalid Status with the message.
base::Result<ListenAddress> ParseListenAddress(std::string_view text);

}  // namespace metrics

#endif  // FERROW_METRICS_LISTEN_H_
