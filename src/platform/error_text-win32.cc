#include "platform/error_text.h"

#include <windows.h>

namespace platform {

// The system's own texts come in the user's language and with a full stop:
// the common ones read as they do on POSIX.
std::string ErrorText(long code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such file or directory";
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "no space left on device";
    case WSAEADDRINUSE:
      return "address already in use";
    case WSAEADDRNOTAVAIL:
      return "cannot assign requested address";
    case WSAEACCES:
      return "permission denied";
    default:
      return "error " + std::to_string(static_cast<DWORD>(code));
  }
}

}  // namespace platform
