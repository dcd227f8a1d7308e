/*
 * Renders the metrics into pages for two consumers, a file rewritten on a schedule and an HTTP
 * server. Monitor::Start builds the writer and then the server, with callbacks into one PageCache,
 * so both share a Prometheus page. The reading loop asks WaitMs how long it may block and calls
 * Tick, which only marks a write as due for the writer's thread. Monitor::Finish joins that thread
 * before the last write, because the failure state has no lock of its own.
 */
#include "report/monitor.h"

#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "metrics/exposition.h"
#include "metrics/negotiate.h"
#include "platform/output.h"
#include "platform/replace_file.h"
#include "strings/host_port.h"

namespace report {

namespace {

constexpr std::int64_t kNsPerMs = 1000000;

// now_ns + every_ns, or the end of time for an interval of centuries.
std::int64_t Later(std::int64_t now_ns, std::int64_t every_ns) {
  // Compares by subtracting from the maximum, since adding first could overflow, which is
  // undefined for signed integers. This relies on every_ns not being negative.
  return now_ns > std::numeric_limits<std::int64_t>::max() - every_ns
             ? std::numeric_limits<std::int64_t>::max()
             : now_ns + every_ns;
}

}  // namespace

std::shared_ptr<const metrics::HttpPage> PageCache::Page(Format format) {
  Entry& e = entries_[format];
  // A second reader of the same format waits here and then finds the finished page; the other
  // format has its own entry and is not held up.
  const std::lock_guard<std::mutex> hold(e.mutex);
  if (e.page != nullptr && e.version == metrics_.Version()) return e.page;
  std::uint64_t version = 0;
  // The version must come with the copy: the metrics may change after the check above, and a
  // number read separately could mark an old page as current.
  const metrics::MetricsSnapshot snapshot = metrics_.Snapshot(&version);
  auto page = std::make_shared<metrics::HttpPage>();
  if (format == kOpenMetrics) {
    page->content_type = metrics::kOpenMetricsContentType;
    page->body = metrics::OpenMetricsText(snapshot);
  } else {
    page->content_type = metrics::kPrometheusContentType;
    page->body = metrics::PrometheusText(snapshot);
  }
  // Only the cache lets go of the old page; readers still holding it keep it alive.
  e.page = std::move(page);
  e.version = version;
  return e.page;
}

FileWriter::FileWriter(std::string path, Render render, Tell tell)
    : path_(std::move(path)),
      render_(std::move(render)),
      tell_(std::move(tell)),
      thread_([this] { Loop(); }) {}

FileWriter::~FileWriter() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    // Set under the mutex, or the change could fall between Loop's test and its sleep, and the
    // wake-up would be lost.
    stop_ = true;
  }
  wake_.notify_one();
  // Not joinable once Finish has joined it.
  if (thread_.joinable()) thread_.join();
}

void FileWriter::Due() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    due_ = true;
  }
  wake_.notify_one();
}

bool FileWriter::Finish() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  return Write();
}

void FileWriter::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return due_ || stop_; });
    // A write still asked for at the end is left to Finish's.
    if (stop_) return;
    // Cleared before the write, so that a Due during it sets the flag again and brings one more
    // write.
    due_ = false;
    lock.unlock();
    Write();
    lock.lock();
  }
}

bool FileWriter::Write() {
  std::string why;
  try {
    if (!cleared_) {
      // Set before the call, so that a removal that throws is not tried again at each write.
      cleared_ = true;
      platform::RemoveStaleTemps(path_);
    }
    const std::shared_ptr<const std::string> text = render_();
    if (platform::ReplaceFile(path_, *text, &why)) {
      failing_ = false;
      return true;
    }
  } catch (const std::bad_alloc&) {
    why = "out of memory";
  }
  if (!failing_ || why != reason_) {
    try {
      tell_("ferrow-stats: cannot write " + path_ + ": " + why + "\n");
    } catch (const std::bad_alloc&) {
      // Not even the message: the next failure tries again.
      return false;
    }
  }
  failing_ = true;
  reason_ = std::move(why);
  return false;
}

bool Monitor::Wanted(const Options& o) {
  return !o.metrics.empty() || o.listen;
}

Monitor::Monitor(const Options& o, std::int64_t now_ns)
    : metrics_(metrics::Metrics(o.buckets, o.window_ms)),
      path_(o.metrics),
      every_ns_(o.every_ns),
      due_ns_(Later(now_ns, o.every_ns)) {}

Monitor::~Monitor() = default;

std::unique_ptr<Monitor> Monitor::Start(const Options& o, std::int64_t now_ns,
                                        std::string* error) {
  std::unique_ptr<Monitor> m(new Monitor(o, now_ns));
  PageCache& pages = m->pages_;
  if (!m->path_.empty()) {
    try {
      m->writer_ = std::make_unique<FileWriter>(
          m->path_,
          [&pages] {
            const auto page = pages.Page(PageCache::kPrometheus);
            // Shares ownership of the whole page while pointing at its body, so the text is not
            // copied.
            return std::shared_ptr<const std::string>(page, &page->body);
          },
          [](std::string_view line) { platform::WriteErr(line); });
    } catch (const std::system_error&) {
      *error = "cannot write " + m->path_ + ": cannot start a thread";
      return nullptr;
    }
  }
  if (o.listen) {
    std::string why;
    m->server_ = metrics::MetricsServer::Start(
        o.listen_address.host, o.listen_address.port,
        [&pages](std::string_view accept) {
          // Every connection of a version gets the same page.
          return pages.Page(metrics::WantsOpenMetrics(accept)
                                ? PageCache::kOpenMetrics
                                : PageCache::kPrometheus);
        },
        &why);
    // Returning null destroys m, which also ends the writer's thread if one was started above.
    if (m->server_ == nullptr) {
      *error = "cannot listen on " +
               strings::HostPort(o.listen_address.host, o.listen_address.port) +
               ": " + why;
      return nullptr;
    }
  }
  return m;
}

int Monitor::WaitMs(std::int64_t now_ns) const {
  if (path_.empty()) return -1;
  if (due_ns_ <= now_ns) return 0;
  // Rounded up: 1500000 ns left gives 2 ms. Rounding down would wake the caller early, and with
  // less than 1 ms left would make it spin on waits of 0.
  const std::int64_t ms = (due_ns_ - now_ns + kNsPerMs - 1) / kNsPerMs;
  return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                              : static_cast<int>(ms);
}

void Monitor::Tick(std::int64_t now_ns) {
  if (path_.empty() || now_ns < due_ns_) return;
  writer_->Due();
  // After a long stall, the next one an interval from now rather than a
  // burst to catch up.
  due_ns_ = Later(due_ns_, every_ns_);
  // With an interval of 15 s and a write due at 30 s, a tick at 32 s sets 45 s and keeps the
  // rhythm; a tick at 50 s finds 45 s already past and sets 65 s.
  if (due_ns_ <= now_ns) due_ns_ = Later(now_ns, every_ns_);
}

bool Monitor::Finish() { return path_.empty() || writer_->Finish(); }

}  // namespace report
