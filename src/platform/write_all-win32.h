#ifndef FERROW_PLATFORM_WRITE_ALL_WIN32_H_
#define FERROW_PLATFORM_WRITE_ALL_WIN32_H_

#include <windows.h>

#include <string_view>

namespace platform {

// Writes the whole text to the file h: returns 0 or the error that stopped
// it. For files; the console streams have their own loop (output-win32.cc).
DWORD WriteAll(HANDLE h, std::string_view text);

}  // namespace platform

#endif  // FERROW_PLATFORM_WRITE_ALL_WIN32_H_
