#include <sys/resource.h>

#include "platform/process_stats.h"

#ifdef __linux__
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#endif

namespace platform {
namespace {

#ifdef __linux__

// A file of /proc, whole: its size is not known before it is read. At most
// most bytes, which no file read here comes near.
bool ReadProc(const char* path, std::string* text, std::size_t most) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char chunk[4096];
  bool ok = true;
  while (text->size() < most) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text->append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

std::optional<std::int64_t> Number(std::string_view text) {
  std::int64_t n = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return n;
}

// The kernel's boot time, in seconds since the epoch: /proc/stat's btime.
std::optional<std::int64_t> BootSeconds() {
  std::string text;
  if (!ReadProc("/proc/stat", &text, std::size_t{16} << 20)) {
    return std::nullopt;
  }
  constexpr std::string_view kKey = "\nbtime ";
  const std::size_t at = text.find(kKey);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t begin = at + kKey.size();
  const std::size_t end = text.find('\n', begin);
  if (end == std::string::npos) return std::nullopt;
  return Number(std::string_view(text).substr(begin, end - begin));
}

// From /proc/self/stat: CPU time, start and memory. The command name, in
// parentheses, may hold anything; the fields counted here follow its last
// ')', the state (field 3 of proc(5)) first.
void ReadStat(ProcessStats* s) {
  std::string text;
  if (!ReadProc("/proc/self/stat", &text, std::size_t{64} << 10)) return;
  const std::size_t paren = text.rfind(')');
  if (paren == std::string::npos) return;
  std::string_view rest = std::string_view(text).substr(paren + 1);
  // proc(5)'s fields 3 to 24, from state to rss.
  constexpr std::size_t kFields = 22;
  std::string_view fields[kFields];
  std::size_t count = 0;
  while (count < kFields) {
    const std::size_t begin = rest.find_first_not_of(" \n");
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    const std::size_t end = rest.find_first_of(" \n");
    fields[count++] = rest.substr(0, end);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  if (count < kFields) return;
  const auto field = [&](int n) { return Number(fields[n - 3]); };
  const long hz = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);
  const auto utime = field(14);
  const auto stime = field(15);
  if (hz > 0 && utime && stime) {
    s->cpu_us = (*utime + *stime) * 1'000'000 / hz;
  }
  // Boot time does not change while the process runs.
  static const std::optional<std::int64_t> boot = BootSeconds();
  const auto start = field(22);
  if (hz > 0 && boot && start) {
    s->start_unix_us = *boot * 1'000'000 + *start * 1'000'000 / hz;
  }
  s->virtual_bytes = field(23);
  const auto rss = field(24);
  if (page > 0 && rss) s->resident_bytes = *rss * page;
}

// The entries of /proc/self/fd, less the one its reading holds.
std::optional<std::int64_t> OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  const int own = ::dirfd(dir);
  std::int64_t n = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (Number(name) == own) continue;
    ++n;
  }
  ::closedir(dir);
  return n;
}

#endif  // __linux__

}  // namespace

ProcessStats ReadProcessStats() {
  ProcessStats s;
#ifdef __linux__
  ReadStat(&s);
  s.open_fds = OpenDescriptors();
#endif
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    s.max_fds = static_cast<std::int64_t>(rl.rlim_cur);
  }
  return s;
}

}  // namespace platform
