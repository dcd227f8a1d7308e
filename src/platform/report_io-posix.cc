/*
 * Finds the terminal's width, judges from the environment whether UTF-8 may be written, and saves
 * text to a file. Saving looks at what the path names first, and either replaces the file whole or
 * writes in place.
 */
#include "platform/report_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/error_text.h"
#include "platform/replace_file.h"
#include "platform/write_all-posix.h"

namespace platform {

int TerminalColumns() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    return ws.ws_col;
  }
  return 0;
}

bool Utf8Output() {
  // The first of these that is set decides, as in setlocale().
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the next one is asked.
    if (value == nullptr || *value == '\0') continue;
    std::string v = value;
    // Lower-cased so that "en_US.UTF-8" and "en_US.utf8" both match below.
    for (char& c : v) c = static_cast<char>(std::tolower(c));
    return v.find("utf-8") != std::string::npos ||
           v.find("utf8") != std::string::npos;
  }
  return false;
}

base::Status SaveFile(const std::string& path, std::string_view text) {
  // lstat: a rename over a link would replace the link, not what it names.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT) {
    std::string why;
    if (ReplaceFile(path, text, &why)) return {};
    return base::Status::Io(why);
  }
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::Status::Io(ErrorText(errno));
  int err = WriteAll(fd, text);
  // Closing can report a write error that came late; an earlier error from WriteAll is kept
  // instead.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return base::Status::Io(ErrorText(err));
  return {};
}

}  // namespace platform
