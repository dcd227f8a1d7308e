// The literal test and the address text form: any text must be handled, and
// the text form of a parsed literal must parse back to the same address.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "inet/address.h"
#include "probe/resolve.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<inet::Address> addr = inet::ParseLiteral(text);
  if (!addr) return 0;
  if (addr->size() != 4 && addr->size() != 16) __builtin_trap();
  const std::string shown = inet::AddressText(*addr);
  const std::optional<inet::Address> back = inet::ParseLiteral(shown);
  if (!back) __builtin_trap();
  if (inet::IsMapped(*addr)) {
    if (!std::equal(back->begin(), back->end(), addr->begin() + 12)) {
      __builtin_trap();
    }
  } else if (*back != *addr) {
    __builtin_trap();
  }
  (void)probe::DialAddress(text, 65535);
  return 0;
}
