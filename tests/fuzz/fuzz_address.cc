// The literal test and the address text form: any text must be handled, and
// the text form of a parsed literal must parse back to the same address.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/target.h"
#include "filter/address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<filter::Address> addr = filter::ParseLiteral(text);
  if (!addr) return 0;
  if (addr->size() != 4 && addr->size() != 16) __builtin_trap();
  const std::string shown = filter::AddressText(*addr);
  const std::optional<filter::Address> back = filter::ParseLiteral(shown);
  if (!back) __builtin_trap();
  if (filter::IsMapped(*addr)) {
    if (!std::equal(back->begin(), back->end(), addr->begin() + 12)) {
      __builtin_trap();
    }
  } else if (*back != *addr) {
    __builtin_trap();
  }
  (void)cli::DialAddress(text, 65535);
  return 0;
}
