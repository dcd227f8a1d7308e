#ifndef FERROW_PLATFORM_WIDE_WIN32_H_
#define FERROW_PLATFORM_WIDE_WIN32_H_

#include <windows.h>

#include <string>

namespace platform {

// A file name as the wide calls take it. Names arrive as UTF-8 (the
// arguments are turned into it); the narrow calls would read them in the
// code page and miss or misname any file outside it.
inline std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(),
                                    static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()),
                        w.data(), n);
  }
  return w;
}

}  // namespace platform

#endif  // FERROW_PLATFORM_WIDE_WIN32_H_
