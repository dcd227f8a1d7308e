#include "filter/filter.h"

namespace filter {

Choice IP(const std::vector<Address>& addrs, bool ipv6) {
  for (const Address& a : addrs) {
    const bool v4 = a.size() == 4 || IsMapped(a);
    const bool v6 = a.size() == 16 && !IsMapped(a);
    if (ipv6 ? v6 : v4) return {AddressText(a), std::nullopt};
  }
  return {"", "no suitable IP address found"};
}

}  // namespace filter
