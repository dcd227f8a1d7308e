#ifndef FERROW_FERROW_EXPORTER_RELOAD_H_
#define FERROW_FERROW_EXPORTER_RELOAD_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ferrow_exporter/targets.h"
#include "platform/file_stat.h"

// What a reload of the targets changes, and whether the file changed at all.
namespace ferrow_exporter {

// The step from one set of targets to the next. A target is kept when both
// sets have it with the same labels (in any order): its counters and
// schedule go on. One whose labels changed is removed and added again, so
// that no series carries labels it no longer has.
struct TargetDiff {
  std::vector<TargetEntry> kept;     // in the new set's order
  std::vector<TargetEntry> removed;  // in the old set's order
  std::vector<TargetEntry> added;    // in the new set's order
};

TargetDiff Diff(const std::vector<TargetEntry>& before,
                const std::vector<TargetEntry>& after);

// The largest targets file read: 100,000 targets with their labels fit
// with room, and a file that is not one cannot take the memory.
inline constexpr std::uintmax_t kLargestFile = std::uintmax_t{64} << 20;

// Reads a whole file (name in UTF-8). On a fault returns an io Status with
// a short lower-case reason ("no such file or directory").
base::Result<std::string> ReadFile(const std::string& path);

// What tells one state of a file from another: its time, size and content.
struct FileStamp {
  bool exists = false;
  std::filesystem::file_time_type mtime{};
  std::uintmax_t size = 0;
  std::uint64_t hash = 0;  // of the content
  bool operator==(const FileStamp&) const = default;
};

// A file's stamp without the hash: its time and size as the standard
// library tells them (a time set through it reads back the same).
FileStamp TimeAndSize(const std::string& path);

std::uint64_t ContentHash(std::string_view text);

// The targets files of a directory (IsTargetsFileName: not those of its
// directories below), by name in byte order; nothing when path is no
// directory (a file, or none at all); an io Status when it cannot be
// listed.
std::optional<base::Result<std::vector<std::string>>> ListTargetsDirectory(
    const std::string& path);

// A directory's file as it is named: "dir/name".
std::string InDirectory(const std::string& dir, const std::string& name);

// How long a changed file must stay the same before it is read: a writer
// in progress is not read half-way.
inline constexpr std::int64_t kSettleNs = 1'000'000'000;

// How much older than the clock's time of a look a file's times must be
// for what was read then to stand for the file while they stay: a write
// after it would give them a later time, even in a file system that keeps
// whole seconds, or two (FAT).
inline constexpr std::int64_t kTrustedNs = 2'000'000'000;

// The calls a FileWatch makes, replaced in its tests. stat is the
// system's own look, finer than a stamp's time where the standard library
// keeps whole seconds (MinGW): whether to read again, not whether the file
// changed.
struct FileAccess {
  std::function<platform::FileStat(const std::string&)> stat =
      platform::StatFile;
  std::function<FileStamp(const std::string&)> stamp = TimeAndSize;
  std::function<base::Result<std::string>(const std::string&)> read = ReadFile;
  std::function<std::int64_t()> wall_ns;  // the system clock; unset: its own
  std::function<std::optional<base::Result<std::vector<std::string>>>(
      const std::string&)>
      list = ListTargetsDirectory;
};

// Watches a file for a change since the content last taken from it. The
// hash catches an edit that keeps the size within the file system's time
// resolution. A look costs a stat while the file stays what it was when
// last read, and that reading is trusted (kTrustedNs); else it reads the
// file again. Not thread-safe; polled once a second by its owner.
class FileWatch {
 public:
  explicit FileWatch(std::string path, FileAccess access = {});

  // The file as it was when read: its time and size taken just before the
  // read, and the content read. Taken whether the content was good or
  // not, so that a bad file is told once, not at every poll.
  struct Reading {
    FileStamp stamp;
    base::Result<std::string> text = std::string();  // or why not
  };
  Reading Read() const;
  void Taken(const FileStamp& stamp) {
    last_ = stamp;
    seen_.reset();
  }

  // One look at the file at now_ns (platform::NowNs' clock): its state
  // once it differs from the stamp last taken and has had the same stamp
  // on two looks kSettleNs apart; nothing while it is the one taken or is
  // still changing. A missing file differs from one there.
  std::optional<Reading> Settled(std::int64_t now_ns);

  // One look without the wait for a settled state: the file's reading when
  // it may differ from the stamp taken, nothing when it is the one taken.
  std::optional<Reading> Look();
  const FileStamp& Last() const { return last_; }

 private:
  struct Seen {
    FileStamp stamp;
    std::int64_t since_ns = 0;
  };
  // The last look that read the file: what the system told of it just
  // before, at what time of the system clock, and the stamp read.
  struct Looked {
    platform::FileStat stat;
    std::int64_t wall_ns = 0;
    FileStamp stamp;
  };

  std::string path_;
  FileAccess access_;
  FileStamp last_;
  std::optional<Seen> seen_;  // a state other than last_, since when
  std::optional<Looked> looked_;
};

// Watches the files and directories of --targets as one: a change of any
// file, or a file come into or gone from a directory, is a change of the
// set, read once the whole has settled as FileWatch has it. A directory's
// listing is taken at every look: it is cheap. Not thread-safe.
class TargetsWatch {
 public:
  explicit TargetsWatch(std::vector<std::string> paths, FileAccess access = {});

  struct Source {
    std::string path;   // the file's name in the mistakes
    std::size_t given;  // the path of paths it came from
    FileWatch::Reading reading;
  };
  struct Reading {
    std::vector<Source> files;        // the paths' order, a directory's names
    std::vector<std::string> faults;  // "cannot read DIR: why"
  };
  // All files as they are now.
  Reading Read();
  void Taken(const Reading& r);
  // As FileWatch::Settled, for the whole set.
  std::optional<Reading> Settled(std::int64_t now_ns);

  const std::vector<std::string>& Paths() const { return paths_; }

 private:
  // What tells one state of the set from another.
  struct State {
    std::vector<std::string> files;
    std::vector<std::string> faults;
    std::vector<FileStamp> stamps;
    bool operator==(const State&) const = default;
  };
  struct Listed {
    std::vector<std::pair<std::string, std::size_t>> files;  // path, given
    std::vector<std::string> faults;
  };
  Listed List() const;
  FileWatch& WatchOf(const std::string& path);

  std::vector<std::string> paths_;
  FileAccess access_;
  std::map<std::string, FileWatch> watches_;  // the files of the last look
  State taken_;
  std::optional<std::pair<State, std::int64_t>> seen_;  // since when
};

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_RELOAD_H_
