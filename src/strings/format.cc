/*
 * Formats into a stack buffer first and, when the text does not fit, again straight into a string
 * of the measured length.
 */
#include "strings/format.h"

#include <cstdarg>
#include <cstdio>

namespace strings {

std::string Sprintf(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  // The first vsnprintf uses ap up, so the second pass reads this copy.
  va_copy(again, ap);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::string out;
  // n leaves out the NUL: 255 fits, 256 does not.
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof buf) {
    out.assign(buf, static_cast<std::size_t>(n));
  } else if (n >= 0) {
    out.resize(static_cast<std::size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  }
  va_end(again);
  return out;
}

}  // namespace strings
