#ifndef FERROW_PROBE_TARGET_H_
#define FERROW_PROBE_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "inet/address.h"

// A target named as ferrow prints it, HOST:PORT, read once by the one rule
// for it wherever it comes from: a command line, a targets file, a request.
namespace probe {

// A DNS name has at most 253 bytes.
inline constexpr std::size_t kLongestHost = 253;

struct KeyReading;
KeyReading ParseTargetKey(std::string_view text);

// A HOST:PORT that ParseTargetKey took: `example.org:443`,
// `198.18.0.2:8080`, `[2001:db8::1]:443`. Its text is what ferrow prints
// for host and port (strings::HostPort), as the forms it takes are those.
class TargetKey {
 public:
  const std::string& Text() const { return text_; }
  // Without the brackets.
  const std::string& Host() const { return host_; }
  std::uint16_t Port() const { return port_; }
  // The host's address when it is an IP literal, dialled with no lookup;
  // else nothing, and Host is a name to look up.
  const std::optional<inet::Address>& Literal() const { return literal_; }

  bool operator==(const TargetKey&) const = default;

 private:
  friend KeyReading ParseTargetKey(std::string_view text);
  TargetKey() = default;

  std::string text_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::optional<inet::Address> literal_;
};

enum class KeyFault {
  kNone,
  kBad,          // not HOST:PORT
  kNumericHost,  // a number the system's lookup would take as an address
};

// Why a numeric host is refused, for the messages.
inline constexpr char kNumericHostReason[] =
    "a numeric host must be a dotted quad such as 192.0.2.1";

// The key, or why text is none (fault is kNone exactly when key is there).
struct KeyReading {
  std::optional<TargetKey> key;
  KeyFault fault = KeyFault::kBad;
};

// Reads text as HOST:PORT: the port 1 to 65535 in plain decimal; HOST a
// name of letters, digits, '-', '.' and '_' of at most kLongestHost bytes,
// a dotted quad, or an IPv6 address in brackets (brackets for nothing
// else, and IPv6 in nothing else). A host of numbers alone that is not a
// dotted quad ("2130706433", "0x7f000001", "0177.0.0.1", "127.1", "0") is
// kNumericHost: the lookup would make an address of it that nobody reading
// the key sees.
KeyReading ParseTargetKey(std::string_view text);

}  // namespace probe

#endif  // FERROW_PROBE_TARGET_H_
