#ifndef FERROW_STRINGS_UTF8_H_
#define FERROW_STRINGS_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace strings {

// The length of the UTF-8 sequence at the start of s, or 0 if it is not
// one (overlong forms, surrogates and values past U+10FFFF included). s is
// not empty.
std::size_t Utf8Length(std::string_view s);

// s with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view s);

}  // namespace strings

#endif  // FERROW_STRINGS_UTF8_H_
