/*
 * Fills a FileStat from one stat call, which follows symbolic links: the fields describe the
 * target.
 */
#include <sys/stat.h>

#include "platform/file_stat.h"

namespace platform {
namespace {

std::int64_t Ns(const timespec& t) {
  // Widened before the product, so a 32-bit time_t cannot overflow: 2 s and 5 ns give
  // 2'000'000'005.
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

FileStat StatFile(const std::string& path) {
  FileStat s;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.regular = S_ISREG(st.st_mode);
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_ns = Ns(st.st_mtim);
  s.ctime_ns = Ns(st.st_ctim);
  return s;
}

}  // namespace platform
