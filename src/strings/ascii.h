#ifndef FERROW_STRINGS_ASCII_H_
#define FERROW_STRINGS_ASCII_H_

#include <cstddef>
#include <string_view>

namespace strings {

// Whether a and b are the same but for the case of ASCII letters, as HTTP
// compares its tokens (a media type, a coding, an auth scheme); no locale.
inline bool SameAsciiLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace strings

#endif  // FERROW_STRINGS_ASCII_H_
