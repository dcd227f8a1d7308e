#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/error_text.h"
#include "platform/replace_file.h"
#include "strings/format.h"

namespace platform {
namespace {

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view text,
                 std::string* error) {
  const std::size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base =
      slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) {
    *error = "is a directory";
    return false;
  }
  // A name of our own, made with O_EXCL rather than mkstemp so that the
  // new file gets the mode the umask gives, as any file we write.
  static std::atomic<int> serial{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = (slash == std::string::npos ? "" : dir) +
           strings::Sprintf(".%s.%ld.%d.tmp", base.c_str(),
                            static_cast<long>(::getpid()), serial.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *error = ErrorText(errno);
    return false;
  }
  int err = 0;
  if (!WriteAll(fd, text) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    *error = ErrorText(err);
    return false;
  }
  // The rename itself on the disk too; a directory that cannot be opened
  // or flushed leaves the file replaced all the same.
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return true;
}

}  // namespace platform
