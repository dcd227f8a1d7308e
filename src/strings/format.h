#ifndef FERROW_STRINGS_FORMAT_H_
#define FERROW_STRINGS_FORMAT_H_

#include <string>

namespace strings {

// printf-style formatting into a string of whatever length it needs.
[[gnu::format(printf, 1, 2)]] std::string Sprintf(const char* fmt, ...);

}  // namespace strings

#endif  // FERROW_STRINGS_FORMAT_H_
