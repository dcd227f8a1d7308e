#include "exporter/app.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "exporter/fleet.h"
#include "exporter/options.h"
#include "exporter/reload.h"
#include "exporter/targets.h"
#include "metrics/accumulator.h"
#include "metrics/every.h"
#include "metrics/exposition.h"
#include "metrics/file_writer.h"
#include "metrics/negotiate.h"
#include "metrics/page_cache.h"
#include "metrics/server.h"
#include "metrics/shared.h"
#include "metrics/web_gate.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/output.h"
#include "platform/service_signals.h"
#include "platform/stop.h"
#include "strings/format.h"
#include "strings/host_port.h"

#ifndef FERROW_VERSION
#define FERROW_VERSION "0"
#endif

namespace exporter {
namespace {

constexpr char kProgram[] = "ferrow-exporter";
constexpr int kBadUsage = 2;
constexpr int kCannotListen = 3;

// How often the targets file is looked at for a change.
constexpr std::int64_t kPollNs = kNsPerSecond;

// Written when memory has run out: a literal, so that it needs none.
constexpr std::string_view kOutOfMemory = "ferrow-exporter: out of memory\n";

// A service's standard error may be gone or never read: a message that
// cannot be written is lost, and the service goes on.
void Complain(const std::string& message) {
  platform::WriteErr(std::string(kProgram) + ": " + message + "\n");
}

std::string Seconds(std::int64_t ms) {
  return strings::Sprintf("%" PRId64 ".%03" PRId64, ms / 1000, ms % 1000);
}

// Room for every target a file may hold, so that none is refused: the
// file's own bounds bound the page (at most 100,000 targets, whose labels
// fit in a file of at most 64 MiB and escape to at most twice that, and
// each target's own label). The replies of the windows, shared by all
// targets, are enough for a whole window of 10,000 targets (16 bytes
// each, 48 MiB at the defaults), within bounds either way.
metrics::MetricsLimits Limits(const Options& o) {
  metrics::MetricsLimits l;
  l.most_targets = kMostTargets;
  l.most_name_bytes = 2 * kLargestFile + kMostTargets * 320;
  const std::int64_t per_target = o.window_ms * kNsPerMs / o.interval_ns + 1;
  l.all_window_replies = static_cast<std::size_t>(
      std::clamp<std::int64_t>(per_target * 10'000, 1'000'000, 4'000'000));
  return l;
}

// The endpoint's bounds: pending /probe must leave places for /metrics.
// The pages held by slow readers stay within the default budget or three
// pages, whichever is more, so that clients that never read cannot take
// more memory than a few pages; a page alone is always sent.
metrics::HttpLimits EndpointLimits() {
  metrics::HttpLimits l;
  l.most_connections = 2 * l.most_probes;
  // A fleet's page alone can pass the byte budget: room for a scraping
  // pair and one more, each on a page of its own moment.
  l.most_pages = 3;
  return l;
}

class Exporter {
 public:
  explicit Exporter(const Options& o)
      : o_(o),
        metrics_(metrics::Metrics(o.buckets, o.window_ms, Limits(o))),
        pages_(metrics_, metrics::PageStyle{true,
                                            [this](bool open_metrics) {
                                              return OwnMetricsText(
                                                  Figures(), open_metrics);
                                            }}),
        watch_(o.targets_file) {}

  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;
  ~Exporter() {
    // Before the metrics and pages they feed and read go.
    if (server_) server_->Stop();
    if (fleet_) fleet_->Stop();
  }

  // Reads the targets, starts probing and serving; on a fault, the status
  // after its message.
  int Start() {
    if (!o_.targets_file.empty()) {
      const FileWatch::Reading r = watch_.Read();
      watch_.Taken(r.stamp);
      if (!r.ok) {
        Complain("cannot read " + o_.targets_file + ": " + r.error);
        return kBadUsage;
      }
      std::string error;
      if (!Parse(r.text, &file_entries_, &error)) {
        Complain(error);
        return kBadUsage;
      }
    }
    if (o_.targets.empty() && file_entries_.empty()) {
      Complain(o_.targets_file.empty()
                   ? "no targets: give HOST:PORT or --targets FILE"
                   : "no targets in " + o_.targets_file);
      return kBadUsage;
    }
    metrics_.Change([&](metrics::Metrics& m) {
      for (const std::string& key : o_.targets) m.Track(key, "");
      for (const TargetEntry& e : file_entries_) {
        m.Track(e.key, RenderLabels(e.labels));
      }
    });
    Loaded();
    if (!o_.web_config.empty()) {
      std::string why;
      web_ = metrics::WebGate::Open(
          o_.web_config,
          [](const std::string& line) {
            platform::WriteErr(std::string(kProgram) + ": " + line);
          },
          &why);
      if (web_ == nullptr) {
        Complain(why);
        return kBadUsage;
      }
    }

    FleetOptions fo;
    fo.interval_ns = o_.interval_ns;
    fo.timeout_ns = o_.timeout_ns;
    fo.resolve_every_ns = o_.resolve_every_ns;
    fo.min_reply_ns = o_.min_reply_ns;
    fo.ipv6 = o_.ipv6;
    std::string error;
    fleet_ = Fleet::Start(
        fo,
        [this](const std::string& key, const ProbeReport& r) { Count(key, r); },
        &error);
    if (fleet_ == nullptr) {
      Complain("cannot start probing: " + error);
      return 1;
    }
    fleet_view_.store(fleet_.get());

    const metrics::ListenAddress& at = o_.listen_address;
    std::string why;
    server_ = metrics::MetricsServer::Start(
        at.host, at.port,
        [this](std::string_view accept) {
          return pages_.Page(metrics::WantsOpenMetrics(accept)
                                 ? metrics::PageCache::kOpenMetrics
                                 : metrics::PageCache::kPrometheus);
        },
        &why, EndpointLimits(),
        [this](std::string_view target, std::int64_t timeout_ns,
               metrics::ProbeDone done) {
          ProbeNow(target, timeout_ns, std::move(done));
        },
        o_.timeout_ns, web_);
    if (server_ == nullptr) {
      Complain("cannot listen on " + strings::HostPort(at.host, at.port) +
               ": " + why);
      return kCannotListen;
    }
    if (at.port == 0) {
      Complain("listening on " + strings::HostPort(at.host, server_->Port()));
    }

    if (!o_.metrics.empty()) {
      try {
        writer_ = std::make_unique<metrics::FileWriter>(
            kProgram, o_.metrics, [this] { return pages_.FileText(); },
            [](std::string_view line) { platform::WriteErr(line); });
      } catch (const std::system_error&) {
        Complain("cannot write " + o_.metrics + ": cannot start a thread");
        return 1;
      }
    }
    fleet_->SetTargets(Keys());
    return 0;
  }

  // Serves until a stop; the status.
  int Serve() {
    const std::int64_t begun = platform::NowNs();
    std::int64_t next_poll = begun + kPollNs;
    metrics::Every writes(begun, o_.every_ns);
    std::int64_t late_seen = 0;
    for (;;) {
      std::int64_t until = next_poll;
      if (writer_) until = std::min(until, writes.Next());
      const unsigned asked = platform::WaitServiceRequests(until);
      if (asked & platform::kStopRequest) break;
      if ((asked & platform::kReloadRequest) && !o_.targets_file.empty()) {
        Reload();
      }
      const std::int64_t then = platform::NowNs();
      if (then >= next_poll) {
        if (!o_.targets_file.empty() && watch_.Changed()) Reload();
        // The late probes are the fleet's, not the metrics': a page shows
        // their count of at most a second ago.
        const std::int64_t late = fleet_->LateProbes();
        if (late != late_seen) {
          late_seen = late;
          pages_.Invalidate();
        }
        next_poll = then + kPollNs;
      }
      if (writer_ && writes.Due(then)) writer_->Due();
    }
    // The probes in flight end within their time-out and are counted;
    // a /probe waiting for one gets its answer before the server goes.
    fleet_->Stop();
    pages_.Invalidate();
    const bool written = writer_ == nullptr || writer_->Finish();
    server_->Stop();
    // A console that is closing held the process open for the last write.
    platform::SummaryWritten();
    return written ? 0 : 1;
  }

 private:
  bool Parse(std::string_view text, std::vector<TargetEntry>* out,
             std::string* error) const {
    return ParseTargets(text, IsJsonName(o_.targets_file), o_.targets_file, out,
                        error, kMostTargets, o_.targets);
  }

  std::vector<std::string> Keys() const {
    std::vector<std::string> keys = o_.targets;
    keys.reserve(keys.size() + file_entries_.size());
    for (const TargetEntry& e : file_entries_) keys.push_back(e.key);
    return keys;
  }

  void Loaded() {
    targets_.store(o_.targets.size() + file_entries_.size());
    loaded_ms_.store(platform::UnixNowMs());
    reload_ok_.store(true);
    pages_.Invalidate();
  }

  // A new state of the targets file: the old set stays when it is bad.
  void Reload() {
    const FileWatch::Reading r = watch_.Read();
    watch_.Taken(r.stamp);
    std::vector<TargetEntry> next;
    std::string error;
    if (!r.ok) {
      error = "cannot read " + o_.targets_file + ": " + r.error;
    } else if (Parse(r.text, &next, &error)) {
      const TargetDiff d = Diff(file_entries_, next);
      // One change: a scrape sees the old set or the new one.
      metrics_.Change([&](metrics::Metrics& m) {
        for (const TargetEntry& e : d.removed) m.Remove(e.key);
        for (const TargetEntry& e : d.added) {
          m.Track(e.key, RenderLabels(e.labels));
        }
      });
      file_entries_ = std::move(next);
      fleet_->SetTargets(Keys());
      Loaded();
      return;
    }
    Complain(error);
    reload_ok_.store(false);
    pages_.Invalidate();
  }

  // On the server's thread: one probe now, not counted in the series. The
  // time it took is the scraper's: the lookup of a name included.
  void ProbeNow(std::string_view target, std::int64_t timeout_ns,
                metrics::ProbeDone done) {
    const std::int64_t t = std::min(timeout_ns, o_.timeout_ns);
    const std::int64_t began = platform::NowNs();
    fleet_view_.load()->ProbeNow(
        std::string(target), t,
        [done = std::move(done), began](const ProbeReport& r) {
          std::shared_ptr<metrics::HttpPage> page;
          try {
            page = std::make_shared<metrics::HttpPage>();
            page->content_type = metrics::kPrometheusContentType;
            page->body = metrics::ProbeText(r.reply, platform::NowNs() - began);
          } catch (const std::bad_alloc&) {
            page = nullptr;  // a 503
          }
          done(std::move(page));
        });
  }

  // On the probing thread.
  void Count(const std::string& key, const ProbeReport& r) {
    try {
      if (r.reply) {
        metrics_.Reply(key, r.micros, r.unix_ms);
      } else {
        metrics_.Failure(key, r.reason, r.unix_ms);
      }
    } catch (const std::bad_alloc&) {
      // One probe lost; the next may find the memory.
    }
  }

  OwnFigures Figures() const {
    OwnFigures f;
    f.targets = targets_.load();
    f.last_reload_ok = reload_ok_.load();
    f.last_success_unix_ms = loaded_ms_.load();
    const Fleet* fleet = fleet_view_.load();
    f.late_probes = fleet != nullptr ? fleet->LateProbes() : 0;
    f.version = FERROW_VERSION;
    f.kernel_rtt = Fleet::KernelRtt();
    return f;
  }

  const Options& o_;
  metrics::SharedMetrics metrics_;
  metrics::PageCache pages_;
  // The main thread's alone.
  FileWatch watch_;
  std::vector<TargetEntry> file_entries_;
  // What the page's trailer shows, from any thread.
  std::atomic<std::size_t> targets_{0};
  std::atomic<bool> reload_ok_{true};
  std::atomic<std::int64_t> loaded_ms_{0};
  std::atomic<Fleet*> fleet_view_{nullptr};
  std::unique_ptr<Fleet> fleet_;
  std::unique_ptr<metrics::FileWriter> writer_;
  std::shared_ptr<metrics::WebGate> web_;
  // Last: it stops first, before what its handlers read goes.
  std::unique_ptr<metrics::MetricsServer> server_;
};

// Standard output, for --help and --version.
int Emit(std::string_view text) {
  const base::Status written = platform::WriteOutChecked(text);
  if (written.Ok()) return 0;
  Complain("cannot write standard output: " + written.Message());
  return 1;
}

int RunCommandLine(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  if (!ParseOptions(args, options, error)) {
    Complain(error + "\nTry 'ferrow-exporter --help' for more information.");
    return kBadUsage;
  }
  if (options.help) return Emit(Usage());
  if (options.version) return Emit("ferrow-exporter v" FERROW_VERSION "\n");
  // Before any thread: the pages of a fleet come and go on several, and
  // what is held between them should be what they use.
  platform::KeepMemoryLean();
  // Before any thread: the requests reach this one's loop, and a stop
  // ends in bounded time: the probes in flight have their time-out, the
  // grace beyond it is for the last write of the file and the goodbyes.
  platform::CatchServiceRequests(options.timeout_ns + platform::kStopGraceNs);
  Exporter exporter(options);
  const int status = exporter.Start();
  if (status != 0) return status;
  return exporter.Serve();
}

}  // namespace

std::string OwnMetricsText(const OwnFigures& f, bool open_metrics) {
  std::string out;
  const auto family = [&](std::string_view name, std::string_view type,
                          std::string_view help, bool seconds = false) {
    std::string_view base = name;
    if (open_metrics) {
      if (type == "counter")
        base.remove_suffix(std::string_view("_total").size());
      out.append("# TYPE ").append(base).append(" ").append(type).append("\n");
      if (seconds) out.append("# UNIT ").append(base).append(" seconds\n");
      out.append("# HELP ").append(base).append(" ").append(help).append("\n");
    } else {
      out.append("# HELP ").append(base).append(" ").append(help).append("\n");
      out.append("# TYPE ").append(base).append(" ").append(type).append("\n");
    }
  };
  const auto sample = [&](std::string_view name, const std::string& value) {
    out.append(name).append(" ").append(value).append("\n");
  };
  family("ferrow_exporter_targets", "gauge", "Targets being probed.");
  sample("ferrow_exporter_targets", std::to_string(f.targets));
  family("ferrow_exporter_config_last_reload_successful", "gauge",
         "Whether the last load of the targets file succeeded.");
  sample("ferrow_exporter_config_last_reload_successful",
         f.last_reload_ok ? "1" : "0");
  family("ferrow_exporter_config_last_reload_success_timestamp_seconds",
         "gauge",
         "When the targets were last loaded, in seconds since the Unix epoch.",
         true);
  sample("ferrow_exporter_config_last_reload_success_timestamp_seconds",
         Seconds(f.last_success_unix_ms));
  family("ferrow_exporter_late_probes_total", "counter",
         "Probes started more than 10 ms after their time, or skipped as the "
         "previous one of the target was still in flight.");
  sample("ferrow_exporter_late_probes_total", std::to_string(f.late_probes));
  family("ferrow_exporter_build_info", "gauge",
         "The version, and which figure the reply series carry: the "
         "kernel's handshake round trip (tcp_info) or the timed span.");
  sample("ferrow_exporter_build_info{version=\"" +
             metrics::EscapeLabelValue(f.version) + "\",reply=\"" +
             (f.kernel_rtt ? "tcp_info" : "span") + "\"}",
         "1");
  return out;
}

int Run(const std::vector<std::string>& args) {
  return platform::StatusOf([&] { return RunCommandLine(args); }, kOutOfMemory);
}

}  // namespace exporter
