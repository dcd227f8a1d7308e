#ifndef FERROW_REPORT_MONITOR_H_
#define FERROW_REPORT_MONITOR_H_

#include <cstdint>
#include <memory>
#include <string>

#include "report/metrics_feed.h"
#include "report/options.h"
#include "report/shared_metrics.h"

namespace report {

// ferrow-stats for monitoring systems: the metrics of the lines read, the
// file --metrics keeps and the endpoint --listen serves. The reader drives
// the file's schedule (no thread of its own); the endpoint has one.
class Monitor {
 public:
  // Whether the options ask for any of it.
  static bool Wanted(const Options& options);

  // Starts serving if asked, before anything is read. On a fault, returns
  // null with the message (without "ferrow-stats: ") in *error.
  static std::unique_ptr<Monitor> Start(const Options& options,
                                        std::int64_t now_ns,
                                        std::string* error);

  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  // Stops serving.
  ~Monitor();

  // What the scanner tells of each line.
  LineObserver& Observer() { return feed_; }

  // Milliseconds from now_ns until the file is due, rounded up; -1 when
  // there is no file.
  int WaitMs(std::int64_t now_ns) const;

  // Rewrites the file when it is due. A failure is told once on standard
  // error, and again only after a write succeeded or the reason changed:
  // a full disk must not stop the monitoring, nor fill the log.
  void Tick(std::int64_t now_ns);

  // The last write, once reading is over; false when it failed (told as
  // above). True without a file.
  bool Finish();

 private:
  explicit Monitor(const Options& options, std::int64_t now_ns);
  bool Write();

  SharedMetrics metrics_;
  MetricsFeed feed_{metrics_};
  const std::string path_;  // empty: no file
  const std::int64_t every_ns_;
  std::int64_t due_ns_;
  bool failing_ = false;
  std::string reason_;  // of the failure told last
  // The server, where the build has one. Last, so that it stops before the
  // metrics it reads go away.
  struct Endpoint;
  std::unique_ptr<Endpoint> endpoint_;
};

}  // namespace report

#endif  // FERROW_REPORT_MONITOR_H_
