#ifndef FERROW_REPORT_MONITOR_H_
#define FERROW_REPORT_MONITOR_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "metrics/server.h"
#include "metrics/shared.h"
#include "report/metrics_feed.h"
#include "report/options.h"

namespace report {

// The pages of the metrics, rendered once per version of them and format
// and handed out to every reader of that version: scrapes and file writes
// that come faster than the lines cost a pointer copy, not a rendering.
// Thread-safe.
class PageCache {
 public:
  enum Format { kPrometheus, kOpenMetrics };

  explicit PageCache(const metrics::SharedMetrics& metrics)
      : metrics_(metrics) {}
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // The page of the metrics as they are now. Copies them under their lock
  // and renders outside it, only when they changed since the last page of
  // this format. Throws std::bad_alloc.
  std::shared_ptr<const metrics::HttpPage> Page(Format format);

 private:
  struct Entry {
    std::mutex mutex;  // held while this format renders, not the metrics'
    std::uint64_t version = 0;
    std::shared_ptr<const metrics::HttpPage> page;  // null: none yet
  };
  const metrics::SharedMetrics& metrics_;
  Entry entries_[2];
};

// Keeps the --metrics file on a thread of its own, so that neither the
// rendering nor the disk holds up the reading thread. A write asked for
// while one runs follows it once; more asks meanwhile fold into that one.
// A failure, a failed rendering (out of memory) too, skips that write and
// is told once, again only after a write succeeded or the reason changed:
// a full disk must not stop the monitoring, nor fill the log.
class FileWriter {
 public:
  // The text for the file; may throw std::bad_alloc.
  using Render = std::function<std::shared_ptr<const std::string>()>;
  // Where a failure is told: a whole line with its "\n".
  using Tell = std::function<void(std::string_view line)>;

  // Starts the thread; throws std::system_error when it cannot. Before
  // its first write, the thread removes the temporary files of path that
  // dead runs left behind.
  FileWriter(std::string path, Render render, Tell tell);
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  // Ends the thread after the write it is doing, if any.
  ~FileWriter();

  // Asks for a write; never waits for one.
  void Due();

  // Waits for the write being done, ends the thread and writes a last
  // time on the calling thread; false when that write failed. Once.
  bool Finish();

 private:
  void Loop();
  bool Write();

  const std::string path_;
  const Render render_;
  const Tell tell_;
  // Touched by the thread alone, and by Finish once it has joined it.
  bool cleared_ = false;
  bool failing_ = false;
  std::string reason_;  // of the failure told last

  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is ready
};

// ferrow-stats for monitoring systems: the metrics of the lines read, the
// file --metrics keeps and the endpoint --listen serves. The reader drives
// the file's schedule; the file's writer and the endpoint have threads of
// their own.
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
  // Stops serving and writing.
  ~Monitor();

  // What the scanner tells of each line.
  LineObserver& Observer() { return feed_; }

  // Milliseconds from now_ns until the file is due, rounded up; -1 when
  // there is no file.
  int WaitMs(std::int64_t now_ns) const;

  // Asks the writer for the file when it is due; never waits for it.
  void Tick(std::int64_t now_ns);

  // Once reading is over: waits for the writer and writes the file a last
  // time with everything read; false when that failed (told as above).
  // True without a file.
  bool Finish();

 private:
  explicit Monitor(const Options& options, std::int64_t now_ns);

  metrics::SharedMetrics metrics_;
  MetricsFeed feed_{metrics_};
  PageCache pages_{metrics_};
  const std::string path_;  // empty: no file
  const std::int64_t every_ns_;
  std::int64_t due_ns_;
  std::unique_ptr<FileWriter> writer_;  // with a file
  // The server, with --listen. Last, so that it stops before the metrics
  // and pages it reads go away.
  std::unique_ptr<metrics::MetricsServer> server_;
};

}  // namespace report

#endif  // FERROW_REPORT_MONITOR_H_
