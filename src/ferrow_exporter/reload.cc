#include "ferrow_exporter/reload.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/clock.h"
#include "platform/error_text.h"

namespace ferrow_exporter {
namespace {

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

using Labels = std::vector<std::pair<std::string, std::string>>;

Labels Sorted(Labels labels) {
  std::sort(labels.begin(), labels.end());
  return labels;
}

// The system clock, in the unit of the file times.
std::int64_t SystemNowNs() { return platform::UnixNowMs() * 1'000'000; }

}  // namespace

TargetDiff Diff(const std::vector<TargetEntry>& before,
                const std::vector<TargetEntry>& after) {
  std::unordered_map<std::string_view, const TargetEntry*> old;
  old.reserve(before.size());
  for (const TargetEntry& e : before) old.emplace(e.key.Text(), &e);
  TargetDiff d;
  std::unordered_map<std::string_view, bool> kept;
  for (const TargetEntry& e : after) {
    const auto at = old.find(e.key.Text());
    if (at != old.end() && Sorted(at->second->labels) == Sorted(e.labels)) {
      // The labels' order as the page already shows them; a family is no
      // label, so its series go on and the fleet takes the new one.
      d.kept.push_back(*at->second);
      d.kept.back().family = e.family;
      kept.emplace(e.key.Text(), true);
    } else {
      d.added.push_back(e);
    }
  }
  for (const TargetEntry& e : before) {
    if (!kept.contains(e.key.Text())) d.removed.push_back(e);
  }
  return d;
}

base::Result<std::string> ReadFile(const std::string& path) {
  const std::filesystem::path p = PathOf(path);
  std::error_code ec;
  const auto status = std::filesystem::status(p, ec);
  if (std::filesystem::is_directory(status)) {
    return base::Status::Io("is a directory");
  }
  // A pipe or a device would hold the reading, and every reload, without
  // end. A link is followed: configuration tools swap files behind one.
  if (std::filesystem::exists(status) &&
      !std::filesystem::is_regular_file(status)) {
    return base::Status::Io("not a regular file");
  }
  errno = 0;
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    const int code = errno != 0 ? errno : ENOENT;
    return base::Status::Io(
        platform::LowerFirst(std::generic_category().message(code)));
  }
  std::string out;
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    out.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (out.size() > kLargestFile) {
      return base::Status::Io("larger than " +
                              std::to_string(kLargestFile >> 20) + " MiB");
    }
  }
  if (in.bad()) {
    return base::Status::Io("read error");
  }
  return out;
}

FileStamp TimeAndSize(const std::string& path) {
  const std::filesystem::path p = PathOf(path);
  FileStamp s;
  std::error_code ec;
  const auto status = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::exists(status)) return s;
  s.exists = true;
  s.mtime = std::filesystem::last_write_time(p, ec);
  if (ec) s.mtime = {};
  s.size = std::filesystem::is_regular_file(status)
               ? std::filesystem::file_size(p, ec)
               : 0;
  if (ec) s.size = 0;
  return s;
}

std::uint64_t ContentHash(std::string_view text) {
  // FNV-1a: not a defence, a tell of an edit.
  std::uint64_t h = 14695981039346656037u;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211u;
  }
  return h;
}

FileWatch::FileWatch(std::string path, FileAccess access)
    : path_(std::move(path)), access_(std::move(access)) {
  if (!access_.wall_ns) access_.wall_ns = SystemNowNs;
}

// The time and size, before the content is read: a change while it is
// read then shows at the next poll.
FileWatch::Reading FileWatch::Read() const {
  Reading r{access_.stamp(path_), access_.read(path_)};
  if (r.text.Ok()) r.stamp.hash = ContentHash(*r.text);
  return r;
}

std::optional<FileWatch::Reading> FileWatch::Settled(std::int64_t now_ns) {
  std::optional<Reading> r = Look();
  if (!r) {
    seen_.reset();
    return std::nullopt;
  }
  if (!seen_ || !(seen_->stamp == r->stamp)) {
    seen_ = Seen{r->stamp, now_ns};
    return std::nullopt;
  }
  if (now_ns - seen_->since_ns < kSettleNs) return std::nullopt;
  seen_.reset();
  return r;
}

std::optional<FileWatch::Reading> FileWatch::Look() {
  // The clock before the stat: whatever is written after this look has a
  // time from later.
  const std::int64_t wall = access_.wall_ns();
  const platform::FileStat stat = access_.stat(path_);
  // The same file, untouched since the last read, which came late enough
  // after its last change that a write in the same tick of the file
  // system's clock could not follow it unseen: still the content taken.
  // Anything else (a change, one too recent to trust) is read again.
  if (looked_ && looked_->stat == stat && looked_->stamp == last_ &&
      looked_->wall_ns - std::max(stat.mtime_ns, stat.ctime_ns) >= kTrustedNs) {
    return std::nullopt;
  }
  Reading r = Read();
  looked_ = Looked{stat, wall, r.stamp};
  if (r.stamp == last_) return std::nullopt;
  return r;
}

std::optional<base::Result<std::vector<std::string>>> ListTargetsDirectory(
    const std::string& path) {
  const std::filesystem::path p = PathOf(path);
  std::error_code ec;
  if (!std::filesystem::is_directory(p, ec)) return std::nullopt;
  std::vector<std::string> names;
  std::filesystem::directory_iterator it(p, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::u8string u = it->path().filename().u8string();
    std::string name(u.begin(), u.end());
    if (!IsTargetsFileName(name)) continue;
    // A link is followed, as for a file given by name.
    std::error_code dir_ec;
    if (std::filesystem::is_directory(it->path(), dir_ec)) continue;
    names.push_back(std::move(name));
  }
  if (ec) {
    return base::Result<std::vector<std::string>>(
        base::Status::Io(platform::LowerFirst(ec.message())));
  }
  std::sort(names.begin(), names.end());
  return base::Result<std::vector<std::string>>(std::move(names));
}

std::string InDirectory(const std::string& dir, const std::string& name) {
  if (dir.ends_with('/') || dir.ends_with('\\')) return dir + name;
  return dir + "/" + name;
}

TargetsWatch::TargetsWatch(std::vector<std::string> paths, FileAccess access)
    : paths_(std::move(paths)), access_(std::move(access)) {
  if (!access_.wall_ns) access_.wall_ns = SystemNowNs;
}

TargetsWatch::Listed TargetsWatch::List() const {
  Listed out;
  // A file named again, by itself and in its directory, is read once: its
  // targets would each be their own repeat.
  std::unordered_set<std::string> seen;
  const auto add = [&](std::string file, std::size_t given) {
    if (seen.insert(file).second)
      out.files.emplace_back(std::move(file), given);
  };
  for (std::size_t g = 0; g < paths_.size(); ++g) {
    const std::string& path = paths_[g];
    auto names = access_.list(path);
    if (!names) {
      add(path, g);
    } else if (!names->Ok()) {
      out.faults.push_back("cannot read " + path + ": " + names->Message());
    } else {
      for (const std::string& name : **names) {
        add(InDirectory(path, name), g);
      }
    }
  }
  return out;
}

FileWatch& TargetsWatch::WatchOf(const std::string& path) {
  auto at = watches_.find(path);
  if (at == watches_.end()) {
    at = watches_.emplace(path, FileWatch(path, access_)).first;
  }
  return at->second;
}

TargetsWatch::Reading TargetsWatch::Read() {
  Listed listed = List();
  Reading r;
  r.faults = std::move(listed.faults);
  for (auto& [path, given] : listed.files) {
    FileWatch::Reading read = WatchOf(path).Read();
    r.files.push_back({std::move(path), given, std::move(read)});
  }
  return r;
}

void TargetsWatch::Taken(const Reading& r) {
  State s;
  s.faults = r.faults;
  std::map<std::string, FileWatch> kept;
  for (const Source& f : r.files) {
    s.files.push_back(f.path);
    s.stamps.push_back(f.reading.stamp);
    auto node = watches_.extract(f.path);
    FileWatch w = node ? std::move(node.mapped()) : FileWatch(f.path, access_);
    w.Taken(f.reading.stamp);
    kept.insert_or_assign(f.path, std::move(w));
  }
  // Files no longer in the set are not watched: a directory's coming and
  // going ones take no memory for good.
  watches_ = std::move(kept);
  taken_ = std::move(s);
  seen_.reset();
}

std::optional<TargetsWatch::Reading> TargetsWatch::Settled(
    std::int64_t now_ns) {
  const Listed listed = List();
  State now;
  now.faults = listed.faults;
  for (const auto& [path, given] : listed.files) {
    FileWatch& w = WatchOf(path);
    const std::optional<FileWatch::Reading> r = w.Look();
    now.files.push_back(path);
    now.stamps.push_back(r ? r->stamp : w.Last());
  }
  // A file that came and went between two looks is not kept watched.
  if (watches_.size() > now.files.size()) {
    const std::unordered_set<std::string_view> listed_now(now.files.begin(),
                                                          now.files.end());
    for (auto it = watches_.begin(); it != watches_.end();) {
      it = listed_now.contains(it->first) ? std::next(it) : watches_.erase(it);
    }
  }
  if (now == taken_) {
    seen_.reset();
    return std::nullopt;
  }
  if (!seen_ || !(seen_->first == now)) {
    seen_.emplace(std::move(now), now_ns);
    return std::nullopt;
  }
  if (now_ns - seen_->second < kSettleNs) return std::nullopt;
  seen_.reset();
  return Read();
}

}  // namespace ferrow_exporter
