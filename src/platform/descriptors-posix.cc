/*
 * Takes the soft descriptor limit and subtracts the descriptors already open and the spare ones.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <limits>

#include "platform/descriptors.h"

namespace platform {

std::size_t DescriptorRoom(std::size_t spare) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  const auto limit = static_cast<std::size_t>(rl.rlim_cur);
  std::size_t used = 0;
  if (DIR* d = opendir("/proc/self/fd"); d != nullptr) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++used;
    }
    closedir(d);
    if (used > 0) --used;  // the directory's own
  } else {
    // Without /proc each number is tried; the cap bounds the system calls when the limit is huge.
    const std::size_t probe = limit < 65536 ? limit : 65536;
    for (std::size_t fd = 0; fd < probe; ++fd) {
      if (fcntl(static_cast<int>(fd), F_GETFD) != -1) ++used;
    }
  }
  // Compared before subtracting, as size_t would wrap: limit 1024, used 1000 and spare 50 give 0.
  return limit > used + spare ? limit - used - spare : 0;
}

}  // namespace platform
