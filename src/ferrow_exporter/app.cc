#include "ferrow_exporter/app.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ferrow_exporter/fleet.h"
#include "ferrow_exporter/log.h"
#include "ferrow_exporter/options.h"
#include "ferrow_exporter/page.h"
#include "ferrow_exporter/probe_allow.h"
#include "ferrow_exporter/reload.h"
#include "ferrow_exporter/targets.h"
#include "ferrow_exporter/targets_check.h"
#include "flags/convert.h"
#include "flags/quote.h"
#include "inet/address.h"
#include "metrics/accumulator.h"
#include "metrics/every.h"
#include "metrics/exposition.h"
#include "metrics/file_writer.h"
#include "metrics/page_cache.h"
#include "metrics/route.h"
#include "metrics/server.h"
#include "metrics/shared.h"
#include "metrics/web_gate.h"
#include "platform/clock.h"
#include "platform/descriptors.h"
#include "platform/fd_limit.h"
#include "platform/memory.h"
#include "platform/output.h"
#include "platform/service_signals.h"
#include "platform/stop.h"
#include "probe/target.h"
#include "strings/host_port.h"

#ifndef FERROW_VERSION
#define FERROW_VERSION "0"
#endif

namespace ferrow_exporter {
namespace {

constexpr char kProgram[] = "ferrow-exporter";
constexpr int kBadUsage = 2;
constexpr int kCannotListen = 3;

// How often the targets file is looked at for a change.
constexpr std::int64_t kPollNs = kNsPerSecond;

// Written when memory has run out: a literal, so that it needs none.
constexpr std::string_view kOutOfMemory = "ferrow-exporter: out of memory\n";

// A service's standard error may be gone or never read: a message that
// cannot be written is lost, and the service goes on. These are the lines
// of a start that ends, which scripts read; a running service logs.
void Complain(const std::string& message) {
  platform::WriteErr(std::string(kProgram) + ": " + message + "\n");
}

// A line told in the program's own form ("ferrow-exporter: WHY\n") as the
// reason of a log line.
std::string Reason(std::string_view line) {
  constexpr std::string_view kOwn = "ferrow-exporter: ";
  if (line.starts_with(kOwn)) line.remove_prefix(kOwn.size());
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return std::string(line);
}

// Told once, when probes are first skipped for want of a descriptor: the
// limit (the largest size_t: none) and the probes it leaves room for.
void SkippedProbes(const Logger& log, std::size_t limit,
                   std::size_t most_in_flight) {
  if (limit == std::numeric_limits<std::size_t>::max()) {
    log.Log(LogLevel::kWarn,
            "out of descriptors: probes skipped until some are free");
    return;
  }
  log.Log(LogLevel::kWarn,
          "descriptor limit reached: probes beyond those in flight are "
          "skipped (raise the limit: LimitNOFILE= or ulimit -n)",
          {{"limit", std::to_string(limit)},
           {"in_flight", std::to_string(most_in_flight)}});
}

// The mistakes of the targets files, each on a line of its own after the
// program's name: one message, in one write.
std::string MistakeLines(const TargetsFault& fault) {
  std::string out;
  for (const std::string& m : fault.mistakes) {
    if (!out.empty()) out += "\n" + std::string(kProgram) + ": ";
    out += m;
  }
  if (fault.more > 0)
    out += "\n" + std::string(kProgram) + ": " + fault.MoreLine();
  return out;
}

// A target's series begin, told whether it is a name the fleet looks up;
// an address's own address is on the page from the start, not only once
// the probing thread has told it.
void Track(metrics::Metrics& m, const probe::TargetKey& key,
           const std::string& labels) {
  m.Track(key.Text(), labels, !key.Literal());
  if (key.Literal()) m.Address(key.Text(), inet::AddressText(*key.Literal()));
}

// Room for every target a file may hold, so that none is refused: the
// file's own bounds bound the page (at most 100,000 targets, whose labels
// fit in a file of at most 64 MiB and escape to at most twice that, and
// each target's own label). The replies of the windows, shared by all
// targets, are enough for a whole window of every target the file may
// hold (a 5-minute window at 1s: 30 million, about 100 MiB packed), within
// bounds either way.
metrics::MetricsLimits Limits(const Options& o) {
  metrics::MetricsLimits l;
  l.most_targets = kMostTargets;
  l.most_name_bytes = 2 * kLargestFile + kMostTargets * 320;
  const std::int64_t per_target = o.window_ms * kNsPerMs / o.interval_ns + 1;
  l.all_window_replies = static_cast<std::size_t>(std::clamp<std::int64_t>(
      per_target * static_cast<std::int64_t>(kMostTargets), 1'000'000,
      32'000'000));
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
  // Neither the endpoint nor the probes take these: the targets file, the
  // metrics file and its directory, the lookups of both resolver threads,
  // and the handles of the two event loops.
  l.spare_descriptors = 32;
  return l;
}

// Whether host (an address literal) is one only this machine reaches.
bool IsLoopback(const std::string& host) {
  const std::optional<inet::Address> a = inet::ParseLiteral(host);
  if (!a) return false;
  const inet::Address v = inet::Unmapped(*a);
  if (v.size() == 4) return v[0] == 127;
  // ::1
  return std::all_of(v.begin(), v.end() - 1,
                     [](std::uint8_t b) { return b == 0; }) &&
         v.back() == 1;
}

// A short text answer to a /probe that is not probed.
std::shared_ptr<metrics::HttpPage> TextPage(int status, std::string text) {
  auto page = std::make_shared<metrics::HttpPage>();
  page->content_type = metrics::kRouteTextType;
  page->body = std::move(text);
  page->status = status;
  return page;
}

constexpr char kNotAllowed[] =
    "Probing this target is not allowed here (see --probe-allow).\n";

class Exporter {
 public:
  explicit Exporter(const Options& o)
      : o_(o),
        log_(o.log_level),
        metrics_(metrics::Metrics(o.buckets, o.window_ms, Limits(o))),
        pages_(metrics_, MetricsPage([this](metrics::PageFormat format) {
                 return OwnMetricsText(Figures(), format);
               }),
               metrics::PageCache::kWithProcess),
        watch_(o.targets_files),
        series_(metrics::SeriesPerTarget(o.buckets.size(), MetricsPage())) {}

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
    if (!o_.targets_files.empty()) {
      const TargetsWatch::Reading r = watch_.Read();
      watch_.Taken(r);
      TargetsRead read = Parse(r);
      if (!read.Ok()) {
        Complain(MistakeLines(read.fault));
        return kBadUsage;
      }
      file_entries_ = std::move(read.entries);
      KeepLookups({}, file_entries_);
    } else if (o_.targets.empty()) {
      Complain("no targets: give HOST:PORT or --targets FILE");
      return kBadUsage;
    }
    for (const probe::TargetKey& key : o_.targets) {
      if (!key.Literal()) lookups_.try_emplace(key.Text());
    }
    metrics_.Change([&](metrics::Metrics& m) {
      for (const probe::TargetKey& key : o_.targets) Track(m, key, "");
      for (const TargetEntry& e : file_entries_) {
        Track(m, e.key, RenderLabels(e.labels));
      }
    });
    Loaded();
    if (!o_.web_config.empty()) {
      base::Result<std::shared_ptr<metrics::WebGate>> web =
          metrics::WebGate::Open(
              o_.web_config, [this](const std::string& line) {
                log_.Log(LogLevel::kError, "web configuration not reloaded",
                         {{"err", Reason(line)}});
              });
      if (!web.Ok()) {
        Complain(web.Message());
        return kBadUsage;
      }
      web_ = std::move(*web);
    }

    // The endpoint's share of the descriptors and the probes' are taken
    // from one count, before either opens any: they cannot overlap.
    descriptor_limit_ = platform::RaiseDescriptorLimit();
    const metrics::DescriptorShare share = metrics::ShareDescriptors(
        EndpointLimits(), platform::DescriptorRoom(0));
    most_in_flight_ = share.rest;

    FleetOptions fo;
    fo.most_in_flight = share.rest;
    fo.interval_ns = o_.interval_ns;
    fo.timeout_ns = o_.timeout_ns;
    fo.resolve_every_ns = o_.resolve_every_ns;
    fo.min_reply_ns = o_.min_reply_ns;
    fo.ipv6 = o_.ipv6;
    fo.threads =
        o_.threads != 0
            ? o_.threads
            : Fleet::LoopsFor(o_.targets.size() + file_entries_.size());
    fo.addresses = [this](const std::string& key, const AddressReport& r) {
      Located(key, r);
    };
    const base::Status started = Fleet::Start(
        fo,
        [this](const std::string& key, const ProbeReport& r) { Count(key, r); },
        &fleet_);
    if (!started.Ok()) {
      Complain("cannot start probing: " + started.Message());
      return 1;
    }
    fleet_view_.store(fleet_.get());

    const metrics::ListenAddress& at = o_.listen_address;
    const base::Status listening = metrics::MetricsServer::Start(
        at.host, at.port,
        [this](const metrics::PageAsk& ask) { return pages_.Serve(ask); },
        &server_, share.endpoint,
        [this](std::string_view target, std::int64_t timeout_ns,
               metrics::ProbeDone done) {
          ProbeNow(target, timeout_ns, std::move(done));
        },
        o_.timeout_ns, web_);
    if (!listening.Ok()) {
      Complain("cannot listen on " + strings::HostPort(at.host, at.port) +
               ": " + listening.Message());
      return kCannotListen;
    }
    const std::string listen = strings::HostPort(at.host, server_->Port());
    if (at.port == 0) Complain("listening on " + listen);
    if (o_.probe_allow.Open() && !IsLoopback(at.host)) {
      log_.Log(LogLevel::kWarn,
               "/probe is open to anyone who can reach the endpoint; limit it "
               "with --probe-allow",
               {{"listen", listen}});
    }

    if (!o_.metrics.empty()) {
      try {
        writer_ = std::make_unique<metrics::FileWriter>(
            kProgram, o_.metrics, [this] { return pages_.FileText(); },
            [this](std::string_view line) {
              log_.Log(LogLevel::kError, "metrics file not written",
                       {{"err", Reason(line)}});
            });
      } catch (const std::system_error&) {
        Complain("cannot write " + o_.metrics + ": cannot start a thread");
        return 1;
      }
    }
    // From here on a standard error nobody reads holds up no thread: the
    // lines of a start that ends went out before it. The first lookup
    // tells of a name after this line.
    log_.StartWriter();
    log_.Log(LogLevel::kInfo, "started",
             {{"version", FERROW_VERSION},
              {"targets", std::to_string(targets_.load())},
              {"listen", listen},
              {"reply", Fleet::KernelRtt() ? "tcp_info" : "span"},
              {"probes", fleet_->Waits()},
              {"interval", flags::FormatDuration(o_.interval_ns)},
              {"timeout", flags::FormatDuration(o_.timeout_ns)}});
    fleet_->SetTargets(Keys());
    return 0;
  }

  // Serves until a stop; the status.
  int Serve() {
    const std::int64_t begun = platform::NowNs();
    std::int64_t next_poll = begun + kPollNs;
    metrics::Every writes(begun, o_.every_ns);
    std::int64_t late_seen = 0;
    std::int64_t skipped_seen = 0;
    for (;;) {
      std::int64_t until = next_poll;
      if (writer_) until = std::min(until, writes.Next());
      const unsigned asked = platform::WaitServiceRequests(until);
      if (asked & platform::kStopRequest) break;
      // Asked for, the file is read as it is.
      if ((asked & platform::kReloadRequest) && !o_.targets_files.empty()) {
        Reload(watch_.Read());
      }
      const std::int64_t then = platform::NowNs();
      if (then >= next_poll) {
        if (!o_.targets_files.empty()) {
          if (std::optional<TargetsWatch::Reading> r = watch_.Settled(then)) {
            Reload(*r);
          }
        }
        // The late probes are the fleet's, not the metrics': a page shows
        // their count of at most a second ago.
        const std::int64_t late = fleet_->LateProbes();
        if (late != late_seen) {
          late_seen = late;
          pages_.Invalidate();
        }
        const std::int64_t skipped = fleet_->SkippedProbes();
        if (skipped != skipped_seen) {
          if (skipped_seen == 0) {
            SkippedProbes(log_, descriptor_limit_, most_in_flight_);
          }
          skipped_seen = skipped;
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
    platform::FinalOutputWritten();
    return written ? 0 : 1;
  }

 private:
  // A reading of the files that can be the fleet: well-formed, none
  // empty, their labels within the page's bound.
  TargetsRead Parse(const TargetsWatch::Reading& r) const {
    return FleetTargets(r, o_.targets_files, o_.targets, series_);
  }

  // Each with its family: the command line's are -6's.
  std::vector<FleetTarget> Keys() const {
    std::vector<FleetTarget> keys;
    keys.reserve(o_.targets.size() + file_entries_.size());
    for (const probe::TargetKey& key : o_.targets) keys.push_back({key, 0});
    for (const TargetEntry& e : file_entries_) {
      keys.push_back({e.key, e.family});
    }
    return keys;
  }

  void Loaded() {
    if (o_.probe_allow.Targets()) {
      auto all = std::make_shared<std::unordered_set<std::string>>();
      for (const probe::TargetKey& key : o_.targets) all->insert(key.Text());
      for (const TargetEntry& e : file_entries_) all->insert(e.key.Text());
      std::lock_guard<std::mutex> lk(keys_m_);
      keys_ = std::move(all);
    }
    targets_.store(o_.targets.size() + file_entries_.size());
    loaded_ms_.store(platform::UnixNowMs());
    reload_ok_.store(true);
    pages_.Invalidate();
  }

  // A new state of the targets files: the old set stays when it is bad.
  void Reload(const TargetsWatch::Reading& r) {
    watch_.Taken(r);
    TargetsRead parsed = Parse(r);
    if (parsed.Ok()) {
      std::vector<TargetEntry>& next = parsed.entries;
      const TargetDiff d = Diff(file_entries_, next);
      // One change: a scrape sees the old set or the new one.
      metrics_.Change([&](metrics::Metrics& m) {
        // A target whose labels changed starts its series again, but the
        // fleet goes on probing it where it did: its address stays.
        std::unordered_map<std::string, metrics::TargetMetrics> was;
        for (const TargetEntry& e : d.removed) {
          if (const metrics::TargetMetrics* t = m.Of(e.key.Text())) {
            if (!t->address.empty()) was.emplace(e.key.Text(), *t);
          }
          m.Remove(e.key.Text());
        }
        for (const TargetEntry& e : d.added) {
          Track(m, e.key, RenderLabels(e.labels));
          const auto it = was.find(e.key.Text());
          if (it == was.end()) continue;
          m.Address(e.key.Text(), it->second.address);
          if (it->second.lookup_ns >= 0) {
            m.Looked(e.key.Text(), true, it->second.lookup_ns);
          }
        }
      });
      KeepLookups(d.removed, d.added);
      file_entries_ = std::move(next);
      fleet_->SetTargets(Keys());
      Loaded();
      log_.Log(LogLevel::kInfo, "targets reloaded",
               {{"kept", std::to_string(d.kept.size())},
                {"added", std::to_string(d.added.size())},
                {"removed", std::to_string(d.removed.size())}});
      return;
    }
    log_.Log(LogLevel::kError, "reload failed",
             {{"err", parsed.fault.Message()}});
    reload_ok_.store(false);
    pages_.Invalidate();
  }

  // The names' lookup states follow the file's targets: a relabelled one
  // (removed and added again) keeps its own.
  void KeepLookups(const std::vector<TargetEntry>& removed,
                   const std::vector<TargetEntry>& added) {
    std::unordered_set<std::string_view> again;
    for (const TargetEntry& e : added) again.insert(e.key.Text());
    std::lock_guard<std::mutex> lk(lookups_m_);
    for (const TargetEntry& e : removed) {
      if (!again.contains(e.key.Text())) lookups_.erase(e.key.Text());
    }
    for (const TargetEntry& e : added) {
      if (!e.key.Literal()) lookups_.try_emplace(e.key.Text());
    }
  }

  // On the server's thread: one probe now, not counted in the series. The
  // time it took is the scraper's: the lookup of a name included.
  // A refused one is never looked up or connected to.
  void ProbeNow(std::string_view target, std::int64_t timeout_ns,
                metrics::ProbeDone done) {
    const probe::KeyReading read = probe::ParseTargetKey(target);
    if (!read.key) {
      done(
          TextPage(400, "Bad target " + flags::QuoteText(target) +
                            (read.fault == probe::KeyFault::kNumericHost
                                 ? std::string(": ") + probe::kNumericHostReason
                                 : std::string()) +
                            ".\n"));
      return;
    }
    const probe::TargetKey& key = *read.key;
    Fleet::Allow allow;
    switch (o_.probe_allow.Ask(key, InFleet(key.Text()))) {
      case ProbeAllow::Verdict::kProbe:
        break;
      case ProbeAllow::Verdict::kRefuse:
        done(TextPage(403, kNotAllowed));
        return;
      case ProbeAllow::Verdict::kProbeIfInside:
        // The options outlive the fleet, whose thread asks.
        allow = [&allowed = o_.probe_allow](const inet::Address& a) {
          return allowed.Inside(a);
        };
        break;
    }
    const std::int64_t t = std::min(timeout_ns, o_.timeout_ns);
    const std::int64_t began = platform::NowNs();
    fleet_view_.load()->ProbeNow(
        key, t,
        [done = std::move(done), began](const ProbeReport& r) {
          std::shared_ptr<metrics::HttpPage> page;
          try {
            if (r.refused) {
              page = TextPage(403, kNotAllowed);
            } else {
              page = std::make_shared<metrics::HttpPage>();
              page->content_type = metrics::kPrometheusContentType;
              page->body =
                  metrics::ProbeText(r.reply, platform::NowNs() - began);
            }
          } catch (const std::bad_alloc&) {
            page = nullptr;  // a 503
          }
          done(std::move(page));
        },
        std::move(allow));
  }

  // On the server's thread: whether key is one of the fleet's, for
  // --probe-allow targets.
  bool InFleet(std::string_view key) const {
    if (!o_.probe_allow.Targets()) return false;
    std::shared_ptr<const std::unordered_set<std::string>> keys;
    {
      std::lock_guard<std::mutex> lk(keys_m_);
      keys = keys_;
    }
    return keys != nullptr && keys->contains(std::string(key));
  }

  // On the probing thread.
  void Count(const std::string& key, const ProbeReport& r) {
    try {
      if (r.reply) {
        metrics_.Reply(key, r.micros, r.unix_ms, r.syn_retransmits);
      } else {
        metrics_.Failure(key, r.reason, r.unix_ms, r.syn_retransmits);
      }
    } catch (const std::bad_alloc&) {
      // One probe lost; the next may find the memory.
    }
  }

  // On the probing thread: where a target is probed, and its lookups.
  void Located(const std::string& key, const AddressReport& r) {
    try {
      std::string text;
      if (!r.address.empty()) text = inet::AddressText(r.address);
      metrics_.Located(key, std::move(text), r.named, r.ok, r.lookup_ns);
      // Only a change is logged: a name that keeps failing says so once.
      std::optional<LogEvent> said;
      {
        std::lock_guard<std::mutex> lk(lookups_m_);
        const auto it = lookups_.find(key);
        if (it != lookups_.end()) said = NoteLookup(it->second, key, r);
      }
      if (said) log_.Log(said->level, said->msg, said->fields);
    } catch (const std::bad_alloc&) {
      // Lost; the next lookup tells it again.
    }
  }

  OwnFigures Figures() const {
    OwnFigures f;
    f.targets = targets_.load();
    f.last_reload_ok = reload_ok_.load();
    f.last_success_unix_ms = loaded_ms_.load();
    const Fleet* fleet = fleet_view_.load();
    f.late_probes = fleet != nullptr ? fleet->LateProbes() : 0;
    f.skipped_probes = fleet != nullptr ? fleet->SkippedProbes() : 0;
    f.version = FERROW_VERSION;
    f.kernel_rtt = Fleet::KernelRtt();
    return f;
  }

  const Options& o_;
  Logger log_;
  metrics::SharedMetrics metrics_;
  metrics::PageCache pages_;
  // The main thread's alone.
  TargetsWatch watch_;
  std::vector<TargetEntry> file_entries_;
  const std::size_t series_;  // a target's on the page
  // The fleet's keys for --probe-allow targets, read on the server's thread.
  mutable std::mutex keys_m_;
  std::shared_ptr<const std::unordered_set<std::string>> keys_;
  // What the page's trailer shows, from any thread.
  std::atomic<std::size_t> targets_{0};
  std::atomic<bool> reload_ok_{true};
  std::atomic<std::int64_t> loaded_ms_{0};
  std::atomic<Fleet*> fleet_view_{nullptr};
  // What the log last told of each name's lookups, a name's state made
  // and dropped with its target on the main thread, changed on the probing
  // thread.
  std::mutex lookups_m_;
  std::unordered_map<std::string, LookupState> lookups_;
  // The main thread's: what the message on skipped probes tells.
  std::size_t descriptor_limit_ = 0;
  std::size_t most_in_flight_ = 0;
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

// --check-targets: the files read as a start would read them, nothing
// probed or served.
int CheckTargetsFiles(const Options& o) {
  TargetsWatch watch(o.targets_files);
  const TargetsRead read =
      FleetTargets(watch.Read(), o.targets_files, {},
                   metrics::SeriesPerTarget(o.buckets.size(), MetricsPage()));
  if (!read.Ok()) {
    Complain(MistakeLines(read.fault));
    return kBadUsage;
  }
  const std::size_t n = read.entries.size();
  return Emit(std::to_string(n) + (n == 1 ? " target\n" : " targets\n"));
}

int RunCommandLine(const std::vector<std::string>& args) {
  Options options;
  if (const base::Status parsed = ParseOptions(args, options); !parsed.Ok()) {
    Complain(parsed.Message() +
             "\nTry 'ferrow-exporter --help' for more information.");
    return kBadUsage;
  }
  if (options.help) return Emit(Usage());
  if (options.version) return Emit("ferrow-exporter v" FERROW_VERSION "\n");
  if (options.check_targets) return CheckTargetsFiles(options);
  // Before any thread: the pages of a fleet come and go on several, and
  // what is held between them should be what they use.
  platform::KeepMemoryLean();
  // Before any thread: the requests reach this one's loop, and a stop
  // ends in bounded time: the probes in flight have their time-out, the
  // grace beyond it is for the last write of the file and the goodbyes.
  platform::CatchServiceRequests(options.timeout_ns + platform::kStopGraceNs);
  Exporter exporter(options);
  // Every thread of the exporter is started here: they leave the requests
  // to this one, whose wait is never long.
  platform::HoldSignalsForThreads();
  const int status = exporter.Start();
  platform::ReleaseSignalsForThreads();
  if (status != 0) return status;
  return exporter.Serve();
}

}  // namespace

std::string OwnMetricsText(const OwnFigures& f, metrics::PageFormat format) {
  metrics::PageWriter w(format);
  w.Family("ferrow_exporter_targets", "gauge", "Targets being probed.");
  w.Count("ferrow_exporter_targets", "", static_cast<std::int64_t>(f.targets));
  w.Family("ferrow_exporter_config_last_reload_successful", "gauge",
           "Whether the last load of the targets file succeeded.");
  w.Count("ferrow_exporter_config_last_reload_successful", "",
          f.last_reload_ok ? 1 : 0);
  w.Family(
      "ferrow_exporter_config_last_reload_success_timestamp_seconds", "gauge",
      "When the targets were last loaded, in seconds since the Unix epoch.",
      true);
  w.Fixed("ferrow_exporter_config_last_reload_success_timestamp_seconds", "",
          f.last_success_unix_ms, 3);
  w.Family("ferrow_exporter_late_probes_total", "counter",
           "Probes started more than 10 ms after their time, or skipped as "
           "the previous one of the target was still in flight.");
  w.Count("ferrow_exporter_late_probes_total", "", f.late_probes);
  w.Family("ferrow_exporter_skipped_probes_total", "counter",
           "Probes due that were not made, by reason: descriptors, all those "
           "the probes may take in flight (the limit less the endpoint's and "
           "the spare ones) were taken.");
  w.Count("ferrow_exporter_skipped_probes_total", "reason=\"descriptors\"",
          f.skipped_probes);
  w.Family("ferrow_exporter_build_info", "gauge",
           "The version, and which figure the reply series carry: "
           "tcp_info, the kernel's handshake round trip unless a SYN was "
           "sent again, then the span from the first SYN; span, always the "
           "timed span.");
  w.Count("ferrow_exporter_build_info",
          "version=\"" + metrics::EscapeLabelValue(f.version) + "\",reply=\"" +
              (f.kernel_rtt ? "tcp_info" : "span") + "\"",
          1);
  return w.Take();
}

int Run(const std::vector<std::string>& args) {
  return platform::StatusOf([&] { return RunCommandLine(args); }, kOutOfMemory);
}

}  // namespace ferrow_exporter
