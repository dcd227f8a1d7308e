/*
 * Words an errno through strerror, its first letter lowered: "Permission denied" becomes
 * "permission denied".
 */
#include "platform/error_text.h"

#include <cstring>

namespace platform {

std::string ErrorText(long code) {
  return LowerFirst(std::strerror(static_cast<int>(code)));
}

}  // namespace platform
