#ifndef FERROW_PLATFORM_RESOLVER_H_
#define FERROW_PLATFORM_RESOLVER_H_

#include <string>
#include <vector>

#include "base/result.h"
#include "inet/address.h"

namespace platform {

// One lookup of both families, with the resolver's own time-outs and
// retries only. On success, every address in the resolver's order: 4 bytes
// for IPv4, 16 for IPv6 (an IPv4-mapped one stays 16 bytes), zones dropped.
// On failure an unavailable Status whose message is "lookup HOST: REASON",
// REASON being "no such host" for a name that does not exist or has no
// address.
base::Result<std::vector<inet::Address>> LookupHost(const std::string& host);

}  // namespace platform

#endif  // FERROW_PLATFORM_RESOLVER_H_
