#ifndef FERROW_REPORT_TALLY_H_
#define FERROW_REPORT_TALLY_H_

#include <cstdint>
#include <vector>

#include "report/line.h"

namespace report {

// Marks a failed probe in Tally::series.
inline constexpr std::int64_t kFailed = -1;

// What has been read so far. Memory grows by one entry per probe line and
// by nothing for any other line.
struct Tally {
  // One entry per probe line, in input order: the reply time in
  // microseconds, or kFailed.
  std::vector<std::int64_t> series;
  std::int64_t replies = 0;
  std::int64_t lines = 0;    // every line read
  std::int64_t foreign = 0;  // lines that are not ferrow's
  bool finished = false;     // ferrow printed its summary
  bool interrupted = false;  // ferrow printed its interruption line
  bool stopped = false;      // we stopped reading before the input ended
};

void Add(Tally& tally, const Line& line);

}  // namespace report

#endif  // FERROW_REPORT_TALLY_H_
