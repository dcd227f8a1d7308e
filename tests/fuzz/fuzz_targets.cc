// The targets file parser given any bytes, in each format (the first byte
// picks one). Whatever comes in: no crash; each mistake names the file and
// a line the text has, at most kMostMistakes are told and none is kept;
// a success keeps only targets and labels within the bounds, each target
// once. A line file that parses reads back the same when written out
// again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ferrow_exporter/targets.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckEntries(const std::vector<ferrow_exporter::TargetEntry>& entries) {
  std::set<std::string> keys;
  for (const ferrow_exporter::TargetEntry& e : entries) {
    Check(probe::ParseTargetKey(e.key.Text()).key == e.key);
    Check(keys.insert(e.key.Text()).second);
    Check(e.labels.size() <= ferrow_exporter::kMostLabels);
    std::set<std::string> names;
    for (const auto& [name, value] : e.labels) {
      Check(ferrow_exporter::IsLabelName(name));
      Check(names.insert(name).second);
      Check(!value.empty() &&
            value.size() <= ferrow_exporter::kLongestLabelValue);
      Check(value.find_first_of(" \t\r\n") == std::string::npos);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  using ferrow_exporter::TargetsFormat;
  constexpr TargetsFormat kFormats[] = {
      TargetsFormat::kLines, TargetsFormat::kJson, TargetsFormat::kYaml};
  const TargetsFormat format = kFormats[data[0] % 3];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1,
                              size - 1);
  // A small bound, so that the bound's own fault is reached too.
  const ferrow_exporter::TargetsRead parsed =
      ferrow_exporter::ParseTargets(text, format, "f", 8);
  if (!parsed.Ok()) {
    Check(parsed.entries.empty());
    Check(parsed.fault.mistakes.size() <= ferrow_exporter::kMostMistakes);
    Check(parsed.fault.more == 0 ||
          parsed.fault.mistakes.size() == ferrow_exporter::kMostMistakes);
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n';
    for (const std::string& error : parsed.fault.mistakes) {
      Check(error.starts_with("f:"));
      // The stand-in of a build without yaml-cpp names no line.
      if (error.starts_with("f: ")) continue;
      Check(error.find(": ", 2) != std::string::npos);
      const long line = std::strtol(error.c_str() + 2, nullptr, 10);
      Check(line >= 1 && static_cast<std::size_t>(line) <= lines);
    }
    return 0;
  }
  const std::vector<ferrow_exporter::TargetEntry>& entries = parsed.entries;
  Check(entries.size() <= 8);
  CheckEntries(entries);
  if (format == TargetsFormat::kLines) {
    std::string again;
    for (const ferrow_exporter::TargetEntry& e : entries) {
      again += e.key.Text();
      for (const auto& [name, value] : e.labels) {
        again += " " + name + "=" + value;
      }
      if (e.family != 0) again += " family=" + std::to_string(e.family);
      again += "\n";
    }
    const ferrow_exporter::TargetsRead back =
        ferrow_exporter::ParseTargets(again, TargetsFormat::kLines, "f", 8);
    Check(back.Ok() && back.entries == entries);
  }
  return 0;
}
