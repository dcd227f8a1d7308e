#include "ferrow_exporter/targets_check.h"

namespace ferrow_exporter {

std::string FleetFault(const std::vector<TargetEntry>& entries,
                       const std::string& file, std::size_t series) {
  if (entries.empty()) return file + ": no targets";
  std::size_t bytes = 0;
  for (const TargetEntry& e : entries) {
    bytes += RenderLabels(e.labels).size() * series;
  }
  if (bytes <= kMostLabelPageBytes) return {};
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // Rounded up: a page just past the bound does not read as at it.
  return file + ": labels would make a page of " +
         std::to_string((bytes + kMiB - 1) / kMiB) + " MiB, past " +
         std::to_string(kMostLabelPageBytes / kMiB) + " MiB";
}

}  // namespace ferrow_exporter
