#ifndef FERROW_FLAGS_QUOTE_H_
#define FERROW_FLAGS_QUOTE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace flags {

// True for a code point that stands unquoted: a letter, mark, number,
// punctuation mark or symbol, or the ASCII space.
bool IsPrintable(std::uint32_t code_point);

// The value between double quotes, with backslash escapes for quotes,
// backslashes, unprintable code points and bytes that are not valid UTF-8.
std::string QuoteText(std::string_view value);

// One byte between single quotes, its value taken as a code point (so a
// non-ASCII lead byte shows as its Latin-1 character).
std::string QuoteChar(unsigned char byte);

// The quoting of duration errors: every byte below 0x20 or above 0x7f is
// escaped as \xhh, so a multi-byte character shows byte by byte.
std::string QuoteDurationText(std::string_view value);

}  // namespace flags

#endif  // FERROW_FLAGS_QUOTE_H_
