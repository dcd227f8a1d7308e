/*
 * Starts Winsock on the first call; callers that arrive meanwhile wait in call_once until that
 * start is done.
 */
#include "platform/winsock-win32.h"

#include <winsock2.h>

#include <mutex>

namespace platform {

void EnsureWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

}  // namespace platform
