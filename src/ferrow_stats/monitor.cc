/*
 * Connects the metrics of the lines read to a file and an endpoint. Start builds the monitor and
 * whichever of the two the options ask for, and both take their text from one PageCache. The
 * reading loop then calls Tick to keep the file's schedule, and Finish for the last write.
 */
#include "ferrow_stats/monitor.h"

#include <limits>
#include <system_error>
#include <utility>

#include "platform/output.h"
#include "strings/host_port.h"

namespace ferrow_stats {

bool Monitor::Wanted(const Options& o) {
  return !o.metrics.empty() || o.listen;
}

Monitor::Monitor(const Options& o, std::int64_t now_ns)
    : metrics_(metrics::Metrics(o.buckets, o.window_ms)),
      path_(o.metrics),
      every_(now_ns, o.every_ns) {}

// Members go in reverse order: the server, then the writer, both before the pages their callbacks
// use.
Monitor::~Monitor() = default;

base::Status Monitor::Start(const Options& o, std::int64_t now_ns,
                            std::shared_ptr<metrics::WebGate> web,
                            std::unique_ptr<Monitor>* monitor) {
  std::unique_ptr<Monitor> m(new Monitor(o, now_ns));
  // The callbacks keep this reference. It stays good when m is moved into *monitor, since only the
  // pointer moves and not the object.
  metrics::PageCache& pages = m->pages_;
  if (!m->path_.empty()) {
    try {
      m->writer_ = std::make_unique<metrics::FileWriter>(
          "ferrow-stats", m->path_, [&pages] { return pages.FileText(); },
          [](std::string_view line) { platform::WriteErr(line); });
    } catch (const std::system_error&) {
      return base::Status::Io("cannot start a thread")
          .Within("cannot write " + m->path_);
    }
  }
  if (o.listen) {
    const base::Status listening = metrics::MetricsServer::Start(
        o.listen_address.host, o.listen_address.port,
        [&pages](const metrics::PageAsk& ask) {
          // Every connection of a version gets the same page.
          return pages.Serve(ask);
        },
        &m->server_, {}, nullptr, metrics::kDefaultProbeTimeoutNs,
        std::move(web));
    // Returning here destroys m along with any writer already started, and *monitor is left as it
    // was.
    if (!listening.Ok()) {
      return listening.Within(
          "cannot listen on " +
          strings::HostPort(o.listen_address.host, o.listen_address.port));
    }
  }
  *monitor = std::move(m);
  return {};
}

std::int64_t Monitor::Tick(std::int64_t now_ns) {
  // Without a file writer_ is null, so this must come before it is used.
  if (path_.empty()) return std::numeric_limits<std::int64_t>::max();
  if (every_.Due(now_ns)) writer_->Due();
  return every_.Next();
}

// The empty path is tested first for the same reason as in Tick.
bool Monitor::Finish() { return path_.empty() || writer_->Finish(); }

}  // namespace ferrow_stats
