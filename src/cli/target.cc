/*
 * Turns a host into an address to probe: a literal is used as it stands, a name is looked up and
 * filtered by family, and a failure carries its message.
 */
#include "cli/target.h"

#include <optional>
#include <utility>

#include "filter/filter.h"

namespace cli {

Target ResolveTarget(const std::string& host, bool ipv6,
                     const LookupFn& lookup) {
  if (std::optional<inet::Address> literal = inet::ParseLiteral(host)) {
    return {true, host, "", std::move(*literal)};
  }
  std::vector<inet::Address> addrs;
  std::string err;
  if (!lookup(host, &addrs, &err)) {
    return {false, "", "Failed to resolve " + host + ": " + err + "\n", {}};
  }
  const std::string record = ipv6 ? "AAAA" : "A";
  filter::Choice choice = filter::IP(addrs, ipv6);
  if (choice.err) {
    return {false, "", "No " + record + " record found for " + host + "\n", {}};
  }
  // Built before choice.text is moved out below.
  std::string message =
      "Using " + host + " " + record + " record: " + choice.text + "\n";
  return {true, std::move(choice.text), std::move(message),
          std::move(choice.address)};
}

std::string DialAddress(const std::string& host_part, std::int64_t port) {
  const std::string digits = std::to_string(port);
  // An IPv6 host's own colons would run into the port's: 2001:db8::1 with 443 gives
  // [2001:db8::1]:443.
  if (host_part.find(':') != std::string::npos) {
    return "[" + host_part + "]:" + digits;
  }
  return host_part + ":" + digits;
}

}  // namespace cli
