#ifndef FERROW_FERROW_EXPORTER_TARGETS_CHECK_H_
#define FERROW_FERROW_EXPORTER_TARGETS_CHECK_H_

#include <cstddef>
#include <string>
#include <vector>

#include "ferrow_exporter/reload.h"
#include "ferrow_exporter/targets.h"
#include "probe/target.h"

// What the targets files must give besides well-formed lines to become the
// fleet, at start and at a reload alike.
namespace ferrow_exporter {

// The most bytes the file's labels may add to a page: a target's rendered
// labels are on each of its series. The targets' own names are bounded by
// the number of targets already.
inline constexpr std::size_t kMostLabelPageBytes = std::size_t{64} << 20;

// Why the targets read from file cannot be the fleet, or empty: none at
// all (an empty file or one of comments is a mistake, not a wish to stop
// probing), or labels that would make the page pass kMostLabelPageBytes
// when a target has series series on it. file as given.
std::string FleetFault(const std::vector<TargetEntry>& entries,
                       const std::string& file, std::size_t series);

// The fleet's targets from a reading of the --targets paths, or every
// mistake: of each file, a file or directory that cannot be read, a path
// that gives no target at all, and the labels' bound (FleetFault). given:
// the command line's targets; series as FleetFault takes it.
TargetsRead FleetTargets(const TargetsWatch::Reading& reading,
                         const std::vector<std::string>& paths,
                         const std::vector<probe::TargetKey>& given,
                         std::size_t series);

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_TARGETS_CHECK_H_
