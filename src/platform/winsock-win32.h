#ifndef FERROW_PLATFORM_WINSOCK_WIN32_H_
#define FERROW_PLATFORM_WINSOCK_WIN32_H_

namespace platform {

// Starts Winsock once per process; every later call is free. Never stopped:
// the process ends with it.
void EnsureWinsock();

}  // namespace platform

#endif  // FERROW_PLATFORM_WINSOCK_WIN32_H_
