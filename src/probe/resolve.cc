#include "probe/resolve.h"

#include <utility>

#include "strings/host_port.h"
#include "strings/probe_lines.h"

namespace probe {
namespace {

namespace texts = strings::probe_lines;

// No host name is empty or holds a bracket, yet some resolvers answer for
// them anyway: one takes "" as the machine's own name, another reads
// "[::1]:8080" as an address and drops the port. Such names fail here alike
// on every platform.
bool CannotBeAName(const std::string& host) {
  return host.empty() || host.find_first_of("[]") != std::string::npos;
}

base::Status Unresolved(const std::string& host, const std::string& err) {
  return base::Status::Unavailable(texts::kResolveFailed + host + ": " + err +
                                   "\n");
}

}  // namespace

AddressChoice ChooseAddress(const std::vector<inet::Address>& addrs,
                            bool ipv6) {
  for (const inet::Address& a : addrs) {
    const bool v4 = a.size() == 4 || inet::IsMapped(a);
    const bool v6 = a.size() == 16 && !inet::IsMapped(a);
    if (ipv6 ? v6 : v4) {
      return {inet::AddressText(a), std::nullopt, inet::Unmapped(a)};
    }
  }
  return {"", "no suitable IP address found", {}};
}

base::Result<Resolved> ResolveTarget(const std::string& host, bool ipv6,
                                     const LookupFn& lookup) {
  if (std::optional<inet::Address> literal = inet::ParseLiteral(host)) {
    return Resolved{host, "", std::move(*literal)};
  }
  if (CannotBeAName(host)) {
    return Unresolved(host, "lookup " + host + ": no such host");
  }
  const base::Result<std::vector<inet::Address>> addrs = lookup(host);
  if (!addrs.Ok()) return Unresolved(host, addrs.Message());
  const std::string record = ipv6 ? "AAAA" : "A";
  AddressChoice choice = ChooseAddress(*addrs, ipv6);
  if (choice.err) {
    return base::Status::Unavailable(
        (ipv6 ? texts::kNoAaaaRecord : texts::kNoARecord) + host + "\n");
  }
  std::string announce =
      texts::kUsing + host + " " + record + " record: " + choice.text + "\n";
  return Resolved{std::move(choice.text), std::move(announce),
                  std::move(choice.address)};
}

std::string DialAddress(const std::string& host_part, std::int64_t port) {
  return strings::HostPort(host_part, port);
}

}  // namespace probe
