#include "platform/report_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

int input_fd = STDIN_FILENO;
// The interrupt handler writes one byte here, so a poll on the input wakes
// up even when the interrupt came just before the poll began.
int wake_pipe[2] = {-1, -1};
bool interrupt_reported = false;

void OnInterrupt(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
  errno = saved;
}

std::string Reason(int err) {
  std::string r = std::strerror(err);
  if (!r.empty()) r[0] = static_cast<char>(std::tolower(r[0]));
  return r;
}

}  // namespace

bool OpenInput(const std::string& path, std::string* error) {
  if (path.empty()) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = Reason(errno);
    return false;
  }
  input_fd = fd;
  return true;
}

void CatchInterrupt() {
  // An interrupt the parent ignores (a background job) stays ignored.
  struct sigaction old {};
  if (::sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
    return;
  }
  if (::pipe(wake_pipe) != 0) return;
  ::fcntl(wake_pipe[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(wake_pipe[1], F_SETFD, FD_CLOEXEC);
  ::fcntl(wake_pipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // One catch only: the second interrupt meets the default and ends the
  // process at once, with the status a shell expects.
  sa.sa_flags = SA_RESETHAND;
  ::sigaction(SIGINT, &sa, nullptr);
}

ReadResult ReadInput(char* buffer, std::size_t size, int wait_ms) {
  pollfd fds[2] = {{input_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
  const nfds_t count = wake_pipe[0] >= 0 && !interrupt_reported ? 2 : 1;
  for (;;) {
    const int ready = ::poll(fds, count, wait_ms < 0 ? -1 : wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {ReadStatus::kError, 0};
    }
    if (ready == 0) return {ReadStatus::kTimedOut, 0};
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
      interrupt_reported = true;
      return {ReadStatus::kInterrupted, 0};
    }
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(input_fd, buffer, size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {ReadStatus::kError, 0};
    }
    if (n == 0) return {ReadStatus::kEnd, 0};
    return {ReadStatus::kData, static_cast<std::size_t>(n)};
  }
}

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
    if (value == nullptr || *value == '\0') continue;
    std::string v = value;
    for (char& c : v) c = static_cast<char>(std::tolower(c));
    return v.find("utf-8") != std::string::npos ||
           v.find("utf8") != std::string::npos;
  }
  return false;
}

bool WriteFileText(const std::string& path, std::string_view text,
                   std::string* error) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = Reason(errno);
    return false;
  }
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = Reason(errno);
      ::close(fd);
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) {
    *error = Reason(errno);
    return false;
  }
  return true;
}

}  // namespace platform
