#ifndef FERROW_INET_ADDRESS_H_
#define FERROW_INET_ADDRESS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inet {

// An IP address in network byte order: 4 bytes (IPv4) or 16 bytes (IPv6).
// Addresses carry no zone.
using Address = std::vector<std::uint8_t>;

// The bytes of an IP address literal, or nothing when the whole text is not
// one: IPv4 dotted decimal without leading zeros, or the IPv6 text form
// (groups of any length up to ffff, one "::" standing for at least one zero
// group, an optional dotted IPv4 tail). No zone, no brackets.
std::optional<Address> ParseLiteral(std::string_view text);

inline bool IsLiteral(std::string_view text) {
  return ParseLiteral(text).has_value();
}

// True for a 16-byte ::ffff:a.b.c.d address, which counts as IPv4.
bool IsMapped(const Address& addr);

// The 4-byte form of an IPv4-mapped address; any other address unchanged.
Address Unmapped(const Address& addr);

// Where a connection goes: an address and a TCP port.
struct Endpoint {
  Address address;
  std::uint16_t port = 0;
};

// True when both name the same address and port, an IPv4-mapped address
// being the same as its IPv4 form; an address that is neither 4 nor 16 bytes
// is the same as nothing. A connection whose local end is its peer is one
// the socket made to itself, not an answer from the target.
bool SameEndpoint(const Endpoint& a, const Endpoint& b);

// Dotted decimal for IPv4 and IPv4-mapped addresses; the RFC 5952 form for
// any other 16-byte address, never with a dotted tail. Empty for any other
// length.
std::string AddressText(const Address& addr);

}  // namespace inet

#endif  // FERROW_INET_ADDRESS_H_
