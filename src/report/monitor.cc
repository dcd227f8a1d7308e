#include "report/monitor.h"

#include <limits>
#include <utility>

#include "platform/output.h"
#include "platform/replace_file.h"
#include "report/exposition.h"

#ifdef FERROW_HAVE_LISTEN
#include "platform/metrics_server.h"
#include "strings/host_port.h"
#endif

namespace report {

struct Monitor::Endpoint {
#ifdef FERROW_HAVE_LISTEN
  std::unique_ptr<platform::MetricsServer> server;
#endif
};

namespace {

constexpr std::int64_t kNsPerMs = 1000000;

// now_ns + every_ns, or the end of time for an interval of centuries.
std::int64_t Later(std::int64_t now_ns, std::int64_t every_ns) {
  return now_ns > std::numeric_limits<std::int64_t>::max() - every_ns
             ? std::numeric_limits<std::int64_t>::max()
             : now_ns + every_ns;
}

}  // namespace

bool Monitor::Wanted(const Options& o) {
  return !o.metrics.empty() || o.listen;
}

Monitor::Monitor(const Options& o, std::int64_t now_ns)
    : metrics_(Metrics(o.buckets, o.window_ms)),
      path_(o.metrics),
      every_ns_(o.every_ns),
      due_ns_(Later(now_ns, o.every_ns)),
      endpoint_(std::make_unique<Endpoint>()) {}

Monitor::~Monitor() = default;

std::unique_ptr<Monitor> Monitor::Start(const Options& o, std::int64_t now_ns,
                                        std::string* error) {
  std::unique_ptr<Monitor> m(new Monitor(o, now_ns));
#ifdef FERROW_HAVE_LISTEN
  if (o.listen) {
    SharedMetrics& metrics = m->metrics_;
    std::string why;
    m->endpoint_->server = platform::MetricsServer::Start(
        o.listen_address.host, o.listen_address.port,
        [&metrics](std::string_view accept) {
          // The copy under the lock, the text outside it.
          Exposition page = Expose(metrics.Snapshot(), accept);
          return platform::HttpPage{page.content_type, std::move(page.body)};
        },
        &why);
    if (m->endpoint_->server == nullptr) {
      *error = "cannot listen on " +
               strings::HostPort(o.listen_address.host, o.listen_address.port) +
               ": " + why;
      return nullptr;
    }
  }
#else
  static_cast<void>(error);
#endif
  return m;
}

int Monitor::WaitMs(std::int64_t now_ns) const {
  if (path_.empty()) return -1;
  if (due_ns_ <= now_ns) return 0;
  const std::int64_t ms = (due_ns_ - now_ns + kNsPerMs - 1) / kNsPerMs;
  return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                              : static_cast<int>(ms);
}

void Monitor::Tick(std::int64_t now_ns) {
  if (path_.empty() || now_ns < due_ns_) return;
  Write();
  // After a slow write or a long stall, the next one an interval from now
  // rather than a burst to catch up.
  due_ns_ = Later(due_ns_, every_ns_);
  if (due_ns_ <= now_ns) due_ns_ = Later(now_ns, every_ns_);
}

bool Monitor::Finish() { return path_.empty() || Write(); }

bool Monitor::Write() {
  std::string why;
  if (platform::ReplaceFile(path_, PrometheusText(metrics_.Snapshot()), &why)) {
    failing_ = false;
    return true;
  }
  if (!failing_ || why != reason_) {
    platform::WriteErr("ferrow-stats: cannot write " + path_ + ": " + why +
                       "\n");
  }
  failing_ = true;
  reason_ = std::move(why);
  return false;
}

}  // namespace report
