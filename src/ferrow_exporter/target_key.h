#ifndef FERROW_FERROW_EXPORTER_TARGET_KEY_H_
#define FERROW_FERROW_EXPORTER_TARGET_KEY_H_

#include <cstddef>
#include <string_view>

// The one rule for a target of ferrow-exporter, wherever it comes from: the
// command line, the targets file, /probe, and the fleet splitting a key.
namespace ferrow_exporter {

// A DNS name has at most 253 bytes.
inline constexpr std::size_t kLongestHost = 253;

enum class KeyFault {
  kNone,
  kBad,          // not HOST:PORT
  kNumericHost,  // a number the system's lookup would take as an address
};

// Whether text is HOST:PORT as ferrow prints it: `example.org:443`,
// `198.18.0.2:8080`, `[2001:db8::1]:443`; the port 1 to 65535 in plain
// decimal. HOST is a name, a dotted quad or an IPv6 address in brackets.
// A host of numbers alone that is not a dotted quad ("2130706433",
// "0x7f000001", "0177.0.0.1", "127.1", "0") is refused: the lookup would
// make an address of it that nobody reading the key sees.
KeyFault TargetKeyFault(std::string_view text);

// Why a numeric host is refused, for the messages.
inline constexpr char kNumericHostReason[] =
    "a numeric host must be a dotted quad such as 192.0.2.1";

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_TARGET_KEY_H_
