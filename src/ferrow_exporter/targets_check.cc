/*
 * Turns one reading of the targets paths into either a complete fleet or a fault. FleetTargets
 * feeds each file's text to one TargetsReader, which gathers entries and mistakes together. Checks
 * on the whole follow once the reader is still Ok, ending with FleetFault's bound on label bytes.
 */
#include "ferrow_exporter/targets_check.h"

namespace ferrow_exporter {

std::string FleetFault(const std::vector<TargetEntry>& entries,
                       const std::string& file, std::size_t series) {
  if (entries.empty()) return file + ": no targets";
  std::size_t bytes = 0;
  for (const TargetEntry& e : entries) {
    // Each target's labels count once per series, so 100 bytes on 20 series add 2000.
    bytes += RenderLabels(e.labels).size() * series;
  }
  if (bytes <= kMostLabelPageBytes) return {};
  // One byte past 64 MiB is told as 65 MiB.
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // Rounded up: a page just past the bound does not read as at it.
  return file + ": labels would make a page of " +
         std::to_string((bytes + kMiB - 1) / kMiB) + " MiB, past " +
         std::to_string(kMostLabelPageBytes / kMiB) + " MiB";
}

TargetsRead FleetTargets(const TargetsWatch::Reading& reading,
                         const std::vector<std::string>& paths,
                         const std::vector<probe::TargetKey>& given,
                         std::size_t series) {
  TargetsReader r(kMostTargets, given);
  for (const std::string& fault : reading.faults) r.Mistake(fault);
  // Runs parallel to paths: a source's given is the index of the path it came from, so the files
  // of a directory add up in one count.
  std::vector<std::size_t> counts(paths.size(), 0);
  for (const TargetsWatch::Source& f : reading.files) {
    const std::size_t before = r.Entries().size();
    if (!f.reading.text.Ok()) {
      r.Mistake("cannot read " + f.path + ": " + f.reading.text.Message());
      continue;
    }
    r.Read(*f.reading.text, FormatOf(f.path), f.path);
    if (f.given < counts.size()) counts[f.given] += r.Entries().size() - before;
  }
  TargetsRead out;
  // Skipped after a mistake, since an unreadable file also leaves its path's count at 0.
  if (r.Ok()) {
    // An empty file or directory is a mistake, not a wish to stop probing,
    // also beside other targets.
    for (std::size_t g = 0; g < paths.size(); ++g) {
      if (counts[g] == 0) r.Mistake(paths[g] + ": no targets");
    }
  }
  // Asked again because the loop above may have added mistakes.
  if (r.Ok() && !r.Entries().empty()) {
    std::string fault =
        FleetFault(r.Entries(),
                   paths.size() == 1 ? paths[0] : "the targets files", series);
    if (!fault.empty()) r.Mistake(std::move(fault));
  }
  out.fault = r.Fault();
  // Entries leave the reader only without a fault, so a caller gets no partial fleet.
  if (out.fault.Ok()) out.entries = r.TakeEntries();
  return out;
}

}  // namespace ferrow_exporter
