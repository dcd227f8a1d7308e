/*
 * Fills in the help texts and switches of the metrics page for probe lines, as a fresh PageSpec on
 * each call.
 */
#include "ferrow_stats/page.h"

namespace ferrow_stats {

metrics::PageSpec MetricsPage() {
  metrics::PageSpec spec;
  // The window text ends in a space, open for a length of time to follow.
  spec.helps = {
      .probes = "Probe lines read: replies and failed connections.",
      .replies = "Probe lines that read a reply.",
      .failures = "Probe lines that read a failed connection.",
      .reply = "Handshake times of the replies, as the probe lines print them.",
      .window = "Nearest-rank percentiles of the replies read in the last ",
      .last_probe =
          "When the latest probe line was read, in seconds since "
          "the Unix epoch.",
  };
  spec.run_done = true;
  spec.untracked = true;
  return spec;
}

}  // namespace ferrow_stats
