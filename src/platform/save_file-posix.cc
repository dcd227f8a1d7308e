#include "platform/save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error_text.h"
#include "platform/replace_file.h"
#include "platform/write_all-posix.h"

namespace platform {

base::Status SaveFile(const std::string& path, std::string_view text) {
  // lstat: a rename over a link would replace the link, not what it names.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT) {
    return ReplaceFile(path, text);
  }
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::Status::Io(ErrorText(errno));
  int err = WriteAll(fd, text);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return base::Status::Io(ErrorText(err));
  return {};
}

}  // namespace platform
