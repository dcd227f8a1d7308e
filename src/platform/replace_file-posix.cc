#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <vector>

#include "platform/error_text.h"
#include "platform/replace_file.h"
#include "platform/write_all-posix.h"

namespace platform {
namespace {

struct Place {
  std::string dir;     // "." or ending in '/'
  std::string prefix;  // dir as a prefix of a name: "" or ending in '/'
  std::string base;
};

Place PlaceOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", "", path};
  return {path.substr(0, slash + 1), path.substr(0, slash + 1),
          path.substr(slash + 1)};
}

std::atomic<int> serial{0};

// The rename itself on the disk too; a directory that cannot be opened or
// flushed leaves the file replaced all the same.
void FlushDirectory(const std::string& dir) {
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}

// Renames temp over path, or removes temp; the error number, 0 when done.
int Install(const std::string& temp, const Place& p, const std::string& path) {
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return err;
  }
  FlushDirectory(p.dir);
  return 0;
}

#ifdef O_TMPFILE
// Cleared when the system cannot give the nameless file a name, so that
// later writes go the named way at once.
std::atomic<bool> nameless_works{true};

// The text in a file without a name until it is whole and on the disk,
// then linked under a temporary name and renamed over path. Returns -1
// when the system cannot make or name such a file (the caller goes the
// named way), else the error number, 0 when done.
int ReplaceNameless(const Place& p, const std::string& path,
                    std::string_view text) {
  const int fd = ::open(p.dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  int err = WriteAll(fd, text);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (err != 0) {
    ::close(fd);
    return err;
  }
  // Through /proc any user may name it; by the descriptor alone needs a
  // privilege, for where /proc is not mounted.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::string temp;
  int linked = -1;
  for (int attempt = 0; attempt < 100 && linked != 0; ++attempt) {
    temp = p.prefix + TempName(p.base, static_cast<unsigned long>(::getpid()),
                               serial.fetch_add(1));
    linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(),
                      AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno != EEXIST) {
      linked = ::linkat(fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH);
    }
    err = linked == 0 ? 0 : errno;
    if (err != 0 && err != EEXIST) break;
  }
  if (::close(fd) != 0 && linked == 0) {
    err = errno;
    ::unlink(temp.c_str());
    return err;
  }
  if (linked != 0) {
    if (err == EEXIST) return err;
    nameless_works = false;
    return -1;
  }
  return Install(temp, p, path);
}
#endif

}  // namespace

base::Status ReplaceFile(const std::string& path, std::string_view text,
                         NewFile way) {
  const Place p = PlaceOf(path);
  if (p.base.empty()) return base::Status::Io("is a directory");
#ifndef O_TMPFILE
  static_cast<void>(way);
#else
  if (way == NewFile::kNameless && nameless_works) {
    const int err = ReplaceNameless(p, path, text);
    if (err == 0) return {};
    if (err > 0) return base::Status::Io(ErrorText(err));
  }
#endif
  // A name of our own, made with O_EXCL rather than mkstemp so that the
  // new file gets the mode the umask gives, as any file we write.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = p.prefix + TempName(p.base, static_cast<unsigned long>(::getpid()),
                               serial.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return base::Status::Io(ErrorText(errno));
  int err = WriteAll(fd, text);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
  } else {
    err = Install(temp, p, path);
  }
  if (err != 0) return base::Status::Io(ErrorText(err));
  return {};
}

void RemoveStaleTemps(const std::string& path) {
  const Place p = PlaceOf(path);
  if (p.base.empty()) return;
  DIR* d = ::opendir(p.dir.c_str());
  if (d == nullptr) return;
  const unsigned long self = static_cast<unsigned long>(::getpid());
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    const unsigned long pid = TempPid(e->d_name, p.base);
    if (pid == 0 ||
        pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) {
      continue;
    }
    // A process of another user answers EPERM: it runs, its file stays.
    if (pid == self ||
        (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
      stale.emplace_back(e->d_name);
    }
  }
  // After the listing, so that no removal can make it skip a name.
  for (const std::string& name : stale) ::unlinkat(::dirfd(d), name.c_str(), 0);
  ::closedir(d);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.empty() ? "." : path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

}  // namespace platform
