#ifndef FERROW_FERROW_STATS_MONITOR_H_
#define FERROW_FERROW_STATS_MONITOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "ferrow_stats/options.h"
#include "ferrow_stats/page.h"
#include "metrics/every.h"
#include "metrics/file_writer.h"
#include "metrics/page_cache.h"
#include "metrics/server.h"
#include "metrics/shared.h"
#include "metrics/web_gate.h"

namespace ferrow_stats {

// ferrow-stats for monitoring systems: the metrics of the lines read, the
// file --metrics keeps and the endpoint --listen serves. The reading loop
// feeds the metrics (Reader) and drives the file's schedule; the file's
// writer and the endpoint have threads of their own.
class Monitor {
 public:
  // Whether the options ask for any of it.
  static bool Wanted(const Options& options);

  // Starts serving if asked, before anything is read, into *monitor. A
  // fault: kIo for the file, kUnavailable for the address. The endpoint
  // is gated by web when there is one.
  static base::Status Start(const Options& options, std::int64_t now_ns,
                            std::shared_ptr<metrics::WebGate> web,
                            std::unique_ptr<Monitor>* monitor);

  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  // Stops serving and writing.
  ~Monitor();

  // The metrics the lines read go into.
  metrics::SharedMetrics& Metrics() { return metrics_; }

  // Asks the writer for the file when it is due at now_ns; never waits for
  // it. Returns when the file is due next (monotonic ns); the end of time
  // when there is no file.
  std::int64_t Tick(std::int64_t now_ns);

  // Once reading is over: waits for the writer and writes the file a last
  // time with everything read; false when that failed (told as above).
  // True without a file.
  bool Finish();

 private:
  explicit Monitor(const Options& options, std::int64_t now_ns);

  metrics::SharedMetrics metrics_;
  metrics::PageCache pages_{metrics_, MetricsPage(),
                            metrics::PageCache::kWithProcess};
  const std::string path_;  // empty: no file
  metrics::Every every_;
  std::unique_ptr<metrics::FileWriter> writer_;  // with a file
  // The server, with --listen. Last, so that it stops before the metrics
  // and pages it reads go away.
  std::unique_ptr<metrics::MetricsServer> server_;
};

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_MONITOR_H_
