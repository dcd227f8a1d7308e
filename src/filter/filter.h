#ifndef FERROW_FILTER_FILTER_H_
#define FERROW_FILTER_FILTER_H_

#include <optional>
#include <string>
#include <vector>

#include "inet/address.h"

namespace filter {

struct Choice {
  std::string text;                // the chosen address text; empty on error
  std::optional<std::string> err;  // "no suitable IP address found"
  inet::Address address;           // what text names (4 bytes if mapped)
};

// The first address of the wanted family in list order: with ipv6, a
// 16-byte address that is not IPv4-mapped; otherwise a 4-byte or an
// IPv4-mapped address. Other lengths are passed over.
Choice IP(const std::vector<inet::Address>& addrs, bool ipv6);

}  // namespace filter

#endif  // FERROW_FILTER_FILTER_H_
