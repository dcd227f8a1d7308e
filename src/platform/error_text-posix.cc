#include "platform/error_text.h"

#include <cctype>
#include <cstring>

namespace platform {

std::string ErrorText(long code) {
  std::string r = std::strerror(static_cast<int>(code));
  if (!r.empty()) r[0] = static_cast<char>(std::tolower(r[0]));
  return r;
}

}  // namespace platform
