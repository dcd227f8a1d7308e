#include <windows.h>

#include "platform/file_stat.h"
#include "platform/wide-win32.h"

namespace platform {
namespace {

// From 100 ns since 1601 to ns since 1970.
std::int64_t Ns(std::int64_t ticks) {
  return (ticks - 116'444'736'000'000'000) * 100;
}

std::int64_t Ns(const FILETIME& t) {
  return Ns(static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime));
}

}  // namespace

FileStat StatFile(const std::string& path) {
  FileStat s;
  const std::wstring name = Wide(path);
  // Attributes only, shared every way: a writer or a rename is not held
  // up. The backup flag lets a directory be opened too.
  HANDLE h =
      CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Not to be opened, yet maybe there: what the directory tells.
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &a)) {
      return s;
    }
    s.exists = true;
    s.regular = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    s.size =
        (static_cast<std::uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    s.mtime_ns = Ns(a.ftLastWriteTime);
    s.ctime_ns = s.mtime_ns;
    return s;
  }
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  const bool changed =
      GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0;
  CloseHandle(h);
  if (!known) return s;
  s.exists = true;
  s.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  s.device = info.dwVolumeSerialNumber;
  s.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
            info.nFileIndexLow;
  s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
           info.nFileSizeLow;
  s.mtime_ns = Ns(info.ftLastWriteTime);
  s.ctime_ns = changed ? Ns(basic.ChangeTime.QuadPart) : s.mtime_ns;
  return s;
}

}  // namespace platform
