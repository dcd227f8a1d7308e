#ifndef FERROW_FERROW_EXPORTER_APP_H_
#define FERROW_FERROW_EXPORTER_APP_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "metrics/exposition.h"

namespace ferrow_exporter {

// ferrow-exporter with the arguments after the program's name: parses
// them, reads the targets, listens, probes and serves until asked to stop;
// returns the exit status.
int Run(const std::vector<std::string>& args);

// The exporter's own figures, as its page gives them after the targets'.
struct OwnFigures {
  std::size_t targets = 0;
  bool last_reload_ok = true;
  std::int64_t last_success_unix_ms = 0;
  std::int64_t late_probes = 0;
  std::int64_t skipped_probes = 0;  // for want of a descriptor
  std::string version;
  // The reply series carry tcpi_rtt unless a SYN was sent again, not always
  // the span.
  bool kernel_rtt = false;
};

// Their families in the format asked for (OpenMetrics without "# EOF"),
// whole lines or messages.
std::string OwnMetricsText(const OwnFigures& figures,
                           metrics::PageFormat format);

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_APP_H_
