#ifndef FERROW_FERROW_EXPORTER_TARGETS_CHECK_H_
#define FERROW_FERROW_EXPORTER_TARGETS_CHECK_H_

#include <cstddef>
#include <string>
#include <vector>

#include "ferrow_exporter/targets.h"

// What a targets file must give besides well-formed lines to become the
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

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_TARGETS_CHECK_H_
