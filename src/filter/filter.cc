/*
 * Scans the list once and returns at the first match; an empty list ends in the same error as one
 * without a suitable address.
 */
#include "filter/filter.h"

namespace filter {

Choice IP(const std::vector<inet::Address>& addrs, bool ipv6) {
  for (const inet::Address& a : addrs) {
    const bool v4 = a.size() == 4 || inet::IsMapped(a);
    const bool v6 = a.size() == 16 && !inet::IsMapped(a);
    if (ipv6 ? v6 : v4) {
      return {inet::AddressText(a), std::nullopt, inet::Unmapped(a)};
    }
  }
  return {"", "no suitable IP address found", {}};
}

}  // namespace filter
