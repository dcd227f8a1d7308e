#ifndef FERROW_FERROW_EXPORTER_TARGETS_H_
#define FERROW_FERROW_EXPORTER_TARGETS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "probe/target.h"

// The targets files of ferrow-exporter: one HOST:PORT a line with optional
// name=value labels, or Prometheus' file_sd JSON or YAML. Pure: the caller
// reads the files.
namespace ferrow_exporter {

// Bounds on what the files may ask for, so that neither the memory nor the
// page grows without end.
inline constexpr std::size_t kMostTargets = 100000;
inline constexpr std::size_t kMostLabels = 16;
inline constexpr std::size_t kLongestLabelValue = 256;
inline constexpr std::size_t kLongestLabelName = 128;
// The mistakes told of a reading; those past it are only counted.
inline constexpr std::size_t kMostMistakes = 20;

// The forms a mistake points to, as the command line and --help say them.
inline constexpr char kTargetForm[] =
    "HOST:PORT, such as example.org:443 or [2001:db8::1]:443";
inline constexpr char kLabelNameRule[] =
    "a label name is [a-zA-Z_][a-zA-Z0-9_]*, not beginning with __";
inline constexpr char kLabelValueRule[] =
    "a label value is UTF-8 without spaces or control characters";

struct TargetEntry {
  probe::TargetKey key;  // HOST:PORT as ferrow prints it
  // In the order the file gives them.
  std::vector<std::pair<std::string, std::string>> labels;
  int family = 0;  // 4 or 6: this target's own; 0: as -6 says

  bool operator==(const TargetEntry&) const = default;
};

// Whether name may be a label of a target: [a-zA-Z_][a-zA-Z0-9_]*, not
// beginning with "__", none of the names the page uses itself, and at most
// kLongestLabelName bytes.
bool IsLabelName(std::string_view name);

enum class TargetsFormat { kLines, kJson, kYaml };

// The format a file's name asks for: .json, .yml or .yaml, else lines.
TargetsFormat FormatOf(std::string_view file);

// Whether a directory's file of this name is one of its targets files:
// *.targets, *.json, *.yml or *.yaml, not hidden.
bool IsTargetsFileName(std::string_view name);

// Why a reading of targets cannot be taken: every mistake, in the order
// the files and their lines give them, each "FILE:LINE: REASON" (or
// "FILE: REASON" for the file as a whole). Only the first kMostMistakes
// are kept; more counts the others.
struct TargetsFault {
  std::vector<std::string> mistakes;
  std::size_t more = 0;

  bool Ok() const { return mistakes.empty(); }
  // The mistakes one a line, and "... and N more mistakes" when some were
  // left out; no newline at the end.
  std::string Message() const;
  // The line that tells of those left out, or empty.
  std::string MoreLine() const;
};

// Reads targets files one after the other into one set: a target may come
// once across all of them and the command line. Every mistake is kept
// (TargetsFault); the set is to be taken only when there is none.
class TargetsReader {
 public:
  // given: the command line's targets, which no file may repeat; most
  // bounds them and the files' together.
  explicit TargetsReader(std::size_t most = kMostTargets,
                         const std::vector<probe::TargetKey>& given = {});

  // One file's text, file as it is to be named in the mistakes.
  void Read(std::string_view text, TargetsFormat format,
            const std::string& file);

  // A mistake of the caller's, such as a file that cannot be read.
  void Mistake(std::string text);

  bool Ok() const { return fault_.Ok(); }
  const TargetsFault& Fault() const { return fault_; }
  const std::vector<TargetEntry>& Entries() const { return out_; }
  std::vector<TargetEntry> TakeEntries() { return std::move(out_); }

  // For the readers of the formats (targets_read.h): a mistake at a line.
  void Fail(const std::string& file, std::size_t line,
            const std::string& reason);
  // Adds a target without labels yet; false when it is not added.
  bool Add(std::string_view key, const std::string& file, std::size_t line);
  std::vector<TargetEntry>& Out() { return out_; }

 private:
  struct Place {
    std::size_t file;  // in files_; kGiven: the command line
    std::size_t line;
  };
  static constexpr std::size_t kGiven = static_cast<std::size_t>(-1);

  std::vector<TargetEntry> out_;
  TargetsFault fault_;
  const std::size_t most_;
  const std::size_t given_;
  bool past_most_ = false;
  std::vector<std::string> files_;                // those read, in order
  std::unordered_map<std::string, Place> first_;  // key: where it came first
};

// One file alone: its targets, or its fault. given and most as
// TargetsReader takes them.
struct TargetsRead {
  std::vector<TargetEntry> entries;
  TargetsFault fault;
  bool Ok() const { return fault.Ok(); }
};
TargetsRead ParseTargets(std::string_view text, TargetsFormat format,
                         const std::string& file,
                         std::size_t most = kMostTargets,
                         const std::vector<probe::TargetKey>& given = {});

// The labels as the page writes them after target="...":
// `,env="prod",team="web"`, values escaped.
std::string RenderLabels(
    const std::vector<std::pair<std::string, std::string>>& labels);

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_TARGETS_H_
