#ifndef FERROW_PROBE_RESOLVE_H_
#define FERROW_PROBE_RESOLVE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "inet/address.h"

// From a target's host to the one address probed: a literal as it is, a
// name looked up and one address of the wanted family chosen, as ferrow
// does it and announces it.
namespace probe {

// One lookup of a name (platform::LookupHost's form); tests put scripted
// ones in.
using LookupFn = std::function<base::Result<std::vector<inet::Address>>(
    const std::string& host)>;

struct AddressChoice {
  std::string text;                // the chosen address text; empty on error
  std::optional<std::string> err;  // "no suitable IP address found"
  inet::Address address;           // what text names (4 bytes if mapped)
};

// The first address of the wanted family in list order: with ipv6, a
// 16-byte address that is not IPv4-mapped; otherwise a 4-byte or an
// IPv4-mapped address. Other lengths are passed over.
AddressChoice ChooseAddress(const std::vector<inet::Address>& addrs, bool ipv6);

struct Resolved {
  std::string host_part;  // the literal as typed, or the chosen address text
  std::string announce;   // ferrow's line naming the choice (with its line
                          // feed); empty for a literal
  inet::Address address;  // what host_part stands for, to dial
};

// Resolves the target host: a literal is used as typed with no lookup and no
// message; a name is looked up once and one address of the wanted family is
// chosen and announced. An empty name, or one holding a bracket, fails as not
// found without a lookup. A failure is unavailable, its message the line
// ferrow prints (with its line feed) before exiting with status 1.
base::Result<Resolved> ResolveTarget(const std::string& host, bool ipv6,
                                     const LookupFn& lookup);

// "host:port", or "[host]:port" when the host part contains a colon.
std::string DialAddress(const std::string& host_part, std::int64_t port);

}  // namespace probe

#endif  // FERROW_PROBE_RESOLVE_H_
