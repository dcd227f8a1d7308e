/*
 * Parses a dial string into address and port, and turns a time-out into a deadline on the steady
 * clock. Neither function writes its outputs when it returns false.
 */
#include "platform/dial.h"

#include "platform/clock.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

bool SplitDial(const std::string& dial, filter::Address* addr,
               std::uint16_t* port) {
  // The last colon splits, so those inside an IPv6 literal stay in the host: "[::1]:80" gives
  // "[::1]" and 80.
  const std::size_t colon = dial.rfind(':');
  if (colon == std::string::npos || colon + 1 == dial.size()) return false;
  std::string_view host(dial.data(), colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  unsigned long value = 0;
  for (std::size_t i = colon + 1; i < dial.size(); ++i) {
    if (dial[i] < '0' || dial[i] > '9') return false;
    value = value * 10 + static_cast<unsigned long>(dial[i] - '0');
    // Checked at each digit, so a long run of digits cannot overflow value: 65536 is refused at
    // its last 6.
    if (value > 65535) return false;
  }
  std::optional<filter::Address> parsed = filter::ParseLiteral(host);
  if (!parsed) return false;
  *addr = std::move(*parsed);
  *port = static_cast<std::uint16_t>(value);
  return true;
}

bool DeadlineFor(std::int64_t timeout_ns, std::int64_t* deadline) {
  if (timeout_ns < 0) return false;
  *deadline = 0;
  if (timeout_ns > 0) {
    const std::int64_t now = NowNs();
    *deadline = timeout_ns > INT64_MAX - now ? INT64_MAX : now + timeout_ns;
  }
  return true;
}

}  // namespace platform
