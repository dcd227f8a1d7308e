/*
 * Builds temporary names and reads the process id back out of them. TempPid takes the pieces off
 * the front in the order TempName puts them on, so the two must change together.
 */
#include "platform/replace_file.h"

#include <limits>

namespace platform {

std::string TempName(std::string_view base, unsigned long pid, int serial) {
  std::string name = ".";
  name += base;
  name += '.';
  name += std::to_string(pid);
  name += '.';
  name += std::to_string(serial);
  name += ".tmp";
  return name;
}

namespace {

// Leading decimal digits of s as a number, taken off s; false without any,
// or past the largest value.
bool TakeNumber(std::string_view* s, unsigned long* out) {
  unsigned long n = 0;
  std::size_t i = 0;
  for (; i < s->size() && (*s)[i] >= '0' && (*s)[i] <= '9'; ++i) {
    const unsigned long digit = static_cast<unsigned long>((*s)[i] - '0');
    // Tested before multiplying, so n never wraps. With a largest value of 4294967295, n =
    // 429496729 accepts the digit 5 but not 6.
    if (n > (std::numeric_limits<unsigned long>::max() - digit) / 10) {
      return false;
    }
    n = n * 10 + digit;
  }
  if (i == 0) return false;
  s->remove_prefix(i);
  *out = n;
  return true;
}

bool Take(std::string_view* s, std::string_view prefix) {
  if (s->substr(0, prefix.size()) != prefix) return false;
  s->remove_prefix(prefix.size());
  return true;
}

}  // namespace

unsigned long TempPid(std::string_view name, std::string_view base) {
  unsigned long pid = 0, serial = 0;
  // For base "a", ".a.12.3.tmp" gives 12, while ".a.12.3.tmpx" gives 0.
  if (!Take(&name, ".") || !Take(&name, base) || !Take(&name, ".") ||
      !TakeNumber(&name, &pid) || !Take(&name, ".") ||
      !TakeNumber(&name, &serial) || name != ".tmp") {
    return 0;
  }
  return pid;
}

}  // namespace platform
