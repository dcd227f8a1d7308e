#ifndef FERROW_FERROW_EXPORTER_TARGETS_H_
#define FERROW_FERROW_EXPORTER_TARGETS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "probe/target.h"

// The targets file of ferrow-exporter: one HOST:PORT a line with optional
// name=value labels, or Prometheus' file_sd JSON. Pure: the caller reads the
// file.
namespace ferrow_exporter {

// Bounds on what a file may ask for, so that neither the memory nor the
// page grows without end.
inline constexpr std::size_t kMostTargets = 100000;
inline constexpr std::size_t kMostLabels = 16;
inline constexpr std::size_t kLongestLabelValue = 256;
inline constexpr std::size_t kLongestLabelName = 128;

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

// Parses a targets file (json: file_sd JSON, else the line format): its
// targets in the file's order. On a fault returns an invalid Status with
// "FILE:LINE: REASON" (file as given). given are the targets of the
// command line, which the file must not repeat; most bounds them and the
// file's together.
base::Result<std::vector<TargetEntry>> ParseTargets(
    std::string_view text, bool json, const std::string& file,
    std::size_t most = kMostTargets,
    const std::vector<probe::TargetKey>& given = {});

// Whether a targets file name asks for the JSON format.
bool IsJsonName(std::string_view file);

// The labels as the page writes them after target="...":
// `,env="prod",team="web"`, values escaped.
std::string RenderLabels(
    const std::vector<std::pair<std::string, std::string>>& labels);

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_TARGETS_H_
