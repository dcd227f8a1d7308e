#ifndef FERROW_PLATFORM_FILE_STAT_H_
#define FERROW_PLATFORM_FILE_STAT_H_

#include <cstdint>
#include <string>

namespace platform {

// What the system tells of a file without opening it for reading: which
// file a name stands for now, its size and when it last changed. A link is
// followed, as a reader of the name would.
struct FileStat {
  bool exists = false;  // false too when it cannot be looked at
  bool regular = false;
  // With device, which file it is: a file renamed over the name has
  // another. 0 where the system cannot tell.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  // Nanoseconds since 1970-01-01 UTC, in the file system's resolution: the
  // last write of the content, and the last change of the content or of
  // the file's own record (which no one can set back).
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStat&) const = default;
};

// The file named path (UTF-8).
FileStat StatFile(const std::string& path);

}  // namespace platform

#endif  // FERROW_PLATFORM_FILE_STAT_H_
