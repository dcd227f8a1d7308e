#ifndef FERROW_FERROW_EXPORTER_RELOAD_H_
#define FERROW_FERROW_EXPORTER_RELOAD_H_

#include <cstdint>
#include <filesystem>
#include <functional>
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

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_RELOAD_H_
