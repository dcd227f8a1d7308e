/*
 * Renders one snapshot of process figures as metric families. ProcessText passes a single
 * PageWriter through One for each figure, so the families come out in the order of the calls, and
 * then takes the finished text from it.
 */
#include "metrics/process.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "metrics/exposition.h"

namespace metrics {
namespace {

// A family of one sample without labels: a count, or seconds given in
// microseconds.
void One(PageWriter& w, std::string_view name, std::string_view type,
         std::string_view help, const std::optional<std::int64_t>& value,
         bool seconds = false) {
  // Returning before Family keeps an unset figure from leaving a header without a sample. A figure
  // of 0 is set, so it is written.
  if (!value) return;
  w.Family(name, type, help, seconds);
  if (seconds) {
    w.Fixed(name, "", *value, 6);
  } else {
    w.Count(name, "", *value);
  }
}

}  // namespace

std::string ProcessText(const platform::ProcessStats& s, PageFormat format) {
  PageWriter w(format, {}, 1024);
  // Only this figure and the start time are in microseconds, hence their last argument.
  One(w, "process_cpu_seconds_total", "counter",
      "Total user and system CPU time spent in seconds.", s.cpu_us, true);
  One(w, "process_open_fds", "gauge", "Number of open file descriptors.",
      s.open_fds);
  One(w, "process_max_fds", "gauge", "Maximum number of open file descriptors.",
      s.max_fds);
  One(w, "process_virtual_memory_bytes", "gauge",
      "Virtual memory size in bytes.", s.virtual_bytes);
  One(w, "process_resident_memory_bytes", "gauge",
      "Resident memory size in bytes.", s.resident_bytes);
  One(w, "process_start_time_seconds", "gauge",
      "Start time of the process since unix epoch in seconds.", s.start_unix_us,
      true);
  return w.Take();
}

}  // namespace metrics
