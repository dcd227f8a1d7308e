#include "ferrow_exporter/reload.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <unordered_map>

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

// The time and size, before the content is read: a change while it is
// read then shows at the next poll.
FileStamp Stat(const std::filesystem::path& path) {
  FileStamp s;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return s;
  s.exists = true;
  s.mtime = std::filesystem::last_write_time(path, ec);
  if (ec) s.mtime = {};
  s.size = std::filesystem::is_regular_file(status)
               ? std::filesystem::file_size(path, ec)
               : 0;
  if (ec) s.size = 0;
  return s;
}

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
      // The labels' order as the page already shows them.
      d.kept.push_back(*at->second);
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

std::uint64_t ContentHash(std::string_view text) {
  // FNV-1a: not a defence, a tell of an edit.
  std::uint64_t h = 14695981039346656037u;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211u;
  }
  return h;
}

FileWatch::Reading FileWatch::Read() const {
  Reading r{Stat(PathOf(path_)), ReadFile(path_)};
  if (r.text.Ok()) r.stamp.hash = ContentHash(*r.text);
  return r;
}

std::optional<FileWatch::Reading> FileWatch::Settled(std::int64_t now_ns) {
  Reading r = Read();
  if (r.stamp == last_) {
    seen_.reset();
    return std::nullopt;
  }
  if (!seen_ || !(seen_->stamp == r.stamp)) {
    seen_ = Seen{r.stamp, now_ns};
    return std::nullopt;
  }
  if (now_ns - seen_->since_ns < kSettleNs) return std::nullopt;
  seen_.reset();
  return r;
}

}  // namespace ferrow_exporter
