#include "platform/write_all-win32.h"

namespace platform {

DWORD WriteAll(HANDLE h, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk =
        text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
    if (!WriteFile(h, text.data(), chunk, &written, nullptr)) {
      return GetLastError();
    }
    // A file that takes nothing would hold the loop for ever.
    if (written == 0) return ERROR_WRITE_FAULT;
    text.remove_prefix(written);
  }
  return 0;
}

}  // namespace platform
