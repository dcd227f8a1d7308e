#include "platform/save_file.h"

#include <windows.h>
// The system's own ReplaceFile is a macro for ReplaceFileW; ours is not it.
#undef ReplaceFile

#include <string>

#include "platform/error_text.h"
#include "platform/replace_file.h"
#include "platform/wide-win32.h"
#include "platform/write_all-win32.h"

namespace platform {

namespace {

// Whether path names a regular file, or nothing yet in a folder that is
// there: what a move can replace. A device (CON, NUL), a pipe, a folder or
// a link is written in place.
bool Replaceable(const std::wstring& path) {
  HANDLE h = CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  BY_HANDLE_FILE_INFORMATION info;
  const bool regular =
      GetFileType(h) == FILE_TYPE_DISK &&
      GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  CloseHandle(h);
  return regular;
}

}  // namespace

base::Status SaveFile(const std::string& path, std::string_view text) {
  const std::wstring wide = Wide(path);
  if (Replaceable(wide)) {
    return ReplaceFile(path, text);
  }
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return base::Status::Io(ErrorText(static_cast<long>(GetLastError())));
  const DWORD err = WriteAll(h, text);
  CloseHandle(h);
  if (err != 0) return base::Status::Io(ErrorText(static_cast<long>(err)));
  return {};
}

}  // namespace platform
