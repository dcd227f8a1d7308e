// The three quoting forms: any bytes in, and the result always begins and
// ends with its quote and holds no raw control byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "flags/quote.h"

namespace {

void CheckQuoted(const std::string& q, char quote) {
  if (q.size() < 2 || q.front() != quote || q.back() != quote) {
    __builtin_trap();
  }
  for (char c : q) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckQuoted(flags::QuoteText(text), '"');
  CheckQuoted(flags::QuoteDurationText(text), '"');
  if (size > 0) CheckQuoted(flags::QuoteChar(data[0]), '\'');
  return 0;
}
