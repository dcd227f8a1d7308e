/*
 * Replaces a file by writing the text to a fresh temporary beside it and moving that over the
 * target, and clears away temporaries left by processes that have ended. Both jobs split the path
 * at its last separator, so the temporary is in the target's own directory, and both depend on the
 * name format that TempName builds and TempPid reads.
 */
#include <windows.h>
// The system's own ReplaceFile is a macro for ReplaceFileW; ours is not it.
#undef ReplaceFile

#include <atomic>
#include <string>
#include <vector>

#include "platform/error_text.h"
#include "platform/replace_file.h"
#include "platform/wide-win32.h"
#include "platform/write_all-win32.h"

namespace platform {
namespace {

std::string Narrow(const wchar_t* w) {
  // With -1 as the length the count includes the final zero: "ab" gives 3, and the string is cut
  // back to 2. A failure gives 0 and an empty name 1; both return "".
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<std::size_t>(n - 1));
  return s;
}

// Whether a process of this id runs; one that cannot be asked is taken to.
bool Runs(unsigned long pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                         static_cast<DWORD>(pid));
  // An invalid parameter here means that no process has this id; another error, such as access
  // denied, does not show that it is gone.
  if (h == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  // A process that has ended can still be opened while someone holds a handle to it, so the exit
  // code decides.
  const bool runs = !GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
  CloseHandle(h);
  return runs;
}

}  // namespace

// Always the named way: the system has no file without a name.
base::Status ReplaceFile(const std::string& path, std::string_view text,
                         NewFile) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string dir =
      slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return base::Status::Io("is a directory");
  // Shared by all calls, so that threads replacing the same path at once try different names.
  static std::atomic<int> serial{0};
  std::wstring temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD err = 0;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp =
        Wide(dir + TempName(name, GetCurrentProcessId(), serial.fetch_add(1)));
    h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    err = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    // CREATE_NEW fails on a name that is taken, and only that is worth another serial.
    if (err != 0 && err != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) return base::Status::Io(ErrorText(err));
  err = WriteAll(h, text);
  if (err == 0 && !FlushFileBuffers(h)) err = GetLastError();
  // The handle shares nothing, so the move would fail while it is open.
  CloseHandle(h);
  if (err == 0) {
    const std::wstring target = Wide(path);
    // A reader that has the old file open without sharing its deletion
    // makes the move fail for a moment: a few tries, then the error.
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (MoveFileExW(temp.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
      }
      err = GetLastError();
      if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) break;
      Sleep(20);
    }
  }
  DeleteFileW(temp.c_str());
  return base::Status::Io(ErrorText(err));
}

void RemoveStaleTemps(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string dir =
      slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base =
      slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return;
  WIN32_FIND_DATAW found;
  // The pattern is only a coarse filter: for base "a" it also finds ".a.b.7.0.tmp", which TempPid
  // turns down because "b" is no number.
  HANDLE f = FindFirstFileW(Wide(dir + "." + base + ".*.tmp").c_str(), &found);
  if (f == INVALID_HANDLE_VALUE) return;
  const unsigned long self = GetCurrentProcessId();
  std::vector<std::string> stale;
  do {
    const std::string name = Narrow(found.cFileName);
    const unsigned long pid = TempPid(name, base);
    if (pid != 0 && (pid == self || !Runs(pid))) stale.push_back(name);
  } while (FindNextFileW(f, &found));
  FindClose(f);
  for (const std::string& name : stale) DeleteFileW(Wide(dir + name).c_str());
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return "";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  const DWORD a = GetFileAttributesW(Wide(path.empty() ? "." : path).c_str());
  // The failure value has every bit set, so the directory bit alone would say yes for a missing
  // path.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace platform
