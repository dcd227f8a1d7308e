// One Boost.Asio io_context on one thread drives every probe: Asio gives
// epoll on Linux and IOCP on Windows, and its timer queue holds one due
// time per target, so ten thousand targets cost ten thousand timers and
// the sockets actually in flight, not threads. Names are looked up by a pool
// of threads of their own (resolve.h): a lookup blocks.
#include "ferrow_exporter/fleet.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ferrow_exporter/attempt.h"
#include "ferrow_exporter/life.h"
#include "ferrow_exporter/resolve.h"
#include "platform/clock.h"
#include "platform/fd_limit.h"
#include "platform/resolver.h"
#include "platform/tcp_info.h"
#include "platform/timer_period.h"
#include "strings/probe_lines.h"

namespace ferrow_exporter {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::chrono::steady_clock::time_point SteadyAt(std::int64_t ns) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::nanoseconds(ns)));
}

ProbeReport Refused(std::int64_t unix_ms) {
  ProbeReport r = Failure(kOther, unix_ms);
  r.refused = true;
  return r;
}

// A set of keys sorted out on the caller's thread, so that the loop, whose
// time is the probes', only compares.
struct TargetSet {
  std::vector<FleetTarget> targets;  // each key once, in the order given
  std::unordered_set<std::string_view> wanted;  // views of the keys' texts
  // The hosts to look up, each once: one lookup gives every family.
  std::vector<std::string> names;
};

std::shared_ptr<const TargetSet> SortOut(
    const std::vector<FleetTarget>& targets) {
  auto set = std::make_shared<TargetSet>();
  std::unordered_set<std::string_view> seen;
  seen.reserve(targets.size());
  std::unordered_set<std::string> names;
  for (const FleetTarget& t : targets) {
    if (!seen.insert(t.key.Text()).second) continue;
    set->targets.push_back(t);
    if (!t.key.Literal()) names.insert(t.key.Host());
  }
  // Not before: the views must not move with the vector.
  set->wanted.reserve(set->targets.size());
  for (const FleetTarget& t : set->targets) set->wanted.insert(t.key.Text());
  set->names.assign(names.begin(), names.end());
  return set;
}

}  // namespace

struct Fleet::Impl {
  struct Target {
    explicit Target(asio::io_context& io) : timer(io) {}
    std::string key;
    std::string host;  // a name to look up; empty for a literal
    int family = 0;    // FleetTarget's
    inet::Endpoint to;
    Life life;  // what it waits for: its life decides, the loop does
    // One timer for the next due time and the time-out of the probe in
    // flight, whichever comes first: a reply then costs no timer of its
    // own to cancel (and the loop no round for the cancelled wait).
    asio::steady_timer timer;
    std::shared_ptr<Attempt> attempt;
  };
  using TargetPtr = std::shared_ptr<Target>;
  using Act = LifeAction::Kind;

  // The targets of one name, and its last lookup that found it: what a
  // target new to the name, or one whose family changed, chooses from.
  struct Named {
    std::vector<TargetPtr> targets;
    std::optional<Resolver::Looked> last;
  };

  // What a target takes of a lookup's answer: the address of its family.
  struct Choice {
    bool ok = false;
    bool lookup = true;  // a lookup's answer; else the last one's again
    inet::Address address;
    std::int64_t took_ns = 0;
    std::string error;  // why not ok, as ferrow says it, for the logs
  };

  Impl(const FleetOptions& o, Sink s)
      : opt(o), sink(std::move(s)), work(asio::make_work_guard(io)) {}

  ~Impl() {
    // Before the io_context: their sockets and timers belong to it.
    by_host.clear();
    targets.clear();
  }

  void Run() {
    for (;;) {
      try {
        io.run();
        return;
      } catch (...) {
        // A handler out of memory: what it did is lost, the loop goes on.
      }
    }
  }

  // --- on the probing thread ---

  void Report(const TargetPtr& t, const ProbeReport& r) {
    try {
      sink(t->key, r);
    } catch (...) {
      // A sink out of memory loses that report; the schedule goes on.
    }
  }

  void Tell(const TargetPtr& t, const AddressReport& r) {
    if (!opt.addresses) return;
    try {
      opt.addresses(t->key, r);
    } catch (...) {
      // Lost like a report; the next lookup tells it again.
    }
  }

  bool WantsIpv6(int family) const {
    return family == 0 ? opt.ipv6 : family == 6;
  }

  Choice Choose(const Target& t, const Resolver::Looked& looked) const {
    Choice c;
    c.took_ns = looked.took_ns;
    if (!looked.ok) {
      c.error = looked.error;
      return c;
    }
    const bool ipv6 = WantsIpv6(t.family);
    probe::AddressChoice a = probe::ChooseAddress(looked.addresses, ipv6);
    c.ok = !a.err;
    c.address = std::move(a.address);
    if (!c.ok) {
      c.error = std::string(ipv6 ? strings::probe_lines::kNoAaaaRecord
                                 : strings::probe_lines::kNoARecord) +
                t.host;
    }
    return c;
  }

  void Apply(const TargetSet& set) {
    if (stopping) return;
    std::vector<std::pair<TargetPtr, Knows>> added;
    std::vector<TargetPtr> moved;  // kept names that want the other family
    for (const FleetTarget& ft : set.targets) {
      const auto it = targets.find(ft.key.Text());
      if (it == targets.end()) {
        added.push_back(Add(ft));
        continue;
      }
      Target& t = *it->second;
      if (WantsIpv6(t.family) != WantsIpv6(ft.family) && !t.host.empty()) {
        moved.push_back(it->second);
      }
      t.family = ft.family;
    }
    // After the new ones are in: a name whose targets all changed keeps
    // its last answer for them.
    for (auto it = targets.begin(); it != targets.end();) {
      if (set.wanted.count(it->first) == 0) {
        Drive(it->second, LifeEvent::Gone(), platform::NowNs());
        it = targets.erase(it);
      } else {
        ++it;
      }
    }
    // The clock read once they all exist: making ten thousand takes longer
    // than a probe may be late.
    const std::int64_t now = platform::NowNs();
    for (std::size_t i = 0; i < added.size(); ++i) {
      Drive(added[i].first, LifeEvent::Added(i, added.size(), added[i].second),
            now);
    }
    // On their schedule, at the address of their family from now on. With
    // no answer yet, the first lookup chooses.
    for (const TargetPtr& t : moved) {
      const auto it = by_host.find(t->host);
      if (it == by_host.end() || !it->second.last) continue;
      Choice c = Choose(*t, *it->second.last);
      c.lookup = false;
      Drive(t, LifeEvent::Chosen(c.ok), now, &c);
    }
  }

  // A new target, and what is known of its address.
  std::pair<TargetPtr, Knows> Add(const FleetTarget& ft) {
    const probe::TargetKey& key = ft.key;
    auto t = std::make_shared<Target>(io);
    t->key = key.Text();
    t->family = ft.family;
    Knows knows = Knows::kPending;
    AddressReport r;
    if (key.Literal()) {
      t->to = {*key.Literal(), key.Port()};
      knows = Knows::kAddress;
      r.address = t->to.address;
      Tell(t, r);
    } else {
      t->host = key.Host();
      t->to.port = key.Port();
      Named& named = by_host[t->host];
      named.targets.push_back(t);
      // A name the fleet has already: the resolver looks it up again only
      // at its round, so its last answer chooses now.
      if (named.last) {
        const Choice c = Choose(*t, *named.last);
        knows = c.ok ? Knows::kAddress : Knows::kNothing;
        t->to.address = c.address;
        r.named = true;
        r.ok = c.ok;
        r.lookup_ns = c.took_ns;
        r.address = c.address;
        Tell(t, r);
      }
    }
    targets.emplace(t->key, t);
    return {t, knows};
  }

  // Gives t's life the event e at now and does what it says. The start of
  // a probe makes the next event (how it started); chosen is what a
  // kLooked or kChosen found, report the outcome of a kEnded.
  void Drive(const TargetPtr& t, LifeEvent e, std::int64_t now,
             const Choice* chosen = nullptr,
             const ProbeReport* report = nullptr) {
    ProbeReport at_once;  // of a probe that ended as it started
    for (;;) {
      const LifeStep step = Step(t->life, e, now, opt.interval_ns);
      t->life = step.life;
      std::optional<LifeEvent> next;
      for (const LifeAction& a : step.actions.All()) {
        switch (a.kind) {
          case Act::kArm:
            Arm(t, a.n);
            break;
          case Act::kDisarm:
            t->timer.cancel();
            break;
          case Act::kStart:
            next = Launch(t, &at_once);
            break;
          case Act::kExpire:
            if (t->attempt) t->attempt->Expire();
            break;
          case Act::kCancel:
            Cancel(t);
            break;
          case Act::kLate:
            late.fetch_add(a.n, std::memory_order_relaxed);
            break;
          case Act::kSkip:
            skipped.fetch_add(1, std::memory_order_relaxed);
            break;
          case Act::kReport:
            if (report != nullptr) Report(t, *report);
            break;
          case Act::kNoAddress:
            Report(t, Failure(kLookup, platform::UnixNowMs()));
            break;
          case Act::kUseAddress:
            if (chosen != nullptr) t->to.address = chosen->address;
            break;
          case Act::kTell:
            if (chosen != nullptr) Tell(t, Told(*t, *chosen));
            break;
          case Act::kForget:
            Forget(t);
            break;
        }
      }
      if (!next) return;
      e = *next;
      chosen = nullptr;
      report = &at_once;
    }
  }

  static AddressReport Told(const Target& t, const Choice& c) {
    AddressReport r;
    r.named = c.lookup;
    r.ok = c.ok;
    r.lookup_ns = c.took_ns;
    r.error = c.error;
    if (t.life.knows == Knows::kAddress) r.address = t.to.address;
    return r;
  }

  // Out of the set: its probe in flight ends with no outcome.
  void Cancel(const TargetPtr& t) {
    if (!t->attempt) return;
    t->attempt->Cancel();
    t->attempt.reset();
    --in_flight;
  }

  void Forget(const TargetPtr& t) {
    if (t->host.empty()) return;
    const auto it = by_host.find(t->host);
    if (it == by_host.end()) return;
    std::vector<TargetPtr>& list = it->second.targets;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i] == t) {
        list[i] = std::move(list.back());
        list.pop_back();
        break;
      }
    }
    if (list.empty()) by_host.erase(it);
  }

  void Arm(const TargetPtr& t, std::int64_t at) {
    t->timer.expires_at(SteadyAt(at));
    t->timer.async_wait([this, t](const error_code& ec) {
      if (!ec) Drive(t, LifeEvent::Wake(), platform::NowNs());
    });
  }

  static End EndOf(const AttemptEnd& o) {
    if (o.skipped) return End::kSkipped;
    return o.discarded ? End::kNothing : End::kReport;
  }

  // Starts the probe t's life asked for: how it started is the life's next
  // event, with the outcome in *at_once if it ended then.
  LifeEvent Launch(const TargetPtr& t, ProbeReport* at_once) {
    // The descriptors past the budget are the endpoint's and the spare
    // ones: a probe that would take one is no probe, and not the target's
    // failure.
    if (in_flight >= opt.most_in_flight) return LifeEvent::Ended(End::kSkipped);
    try {
      auto a = std::make_shared<Attempt>(io, false);
      t->attempt = a;
      // Before Start, which may end it at once.
      ++in_flight;
      a->Start(t->to, opt.timeout_ns, opt.min_reply_ns,
               [this, t](const AttemptEnd& o) { Ended(t, o); });
    } catch (...) {
      // Out of memory for a probe: it is lost, the target's timer is not.
      Cancel(t);
      ended_at_once.reset();
      return LifeEvent::Ended(End::kNothing);
    }
    if (ended_at_once) {
      const AttemptEnd o = *ended_at_once;
      ended_at_once.reset();
      *at_once = o.report;
      return LifeEvent::Ended(EndOf(o));
    }
    return LifeEvent::Launched(t->attempt->DeadlineNs());
  }

  void Ended(const TargetPtr& t, const AttemptEnd& o) {
    t->attempt.reset();
    --in_flight;
    if (t->life.phase == Phase::kStarting) {
      // Within Start: Launch tells the life.
      ended_at_once = o;
      return;
    }
    Drive(t, LifeEvent::Ended(EndOf(o)), platform::NowNs(), nullptr, &o.report);
  }

  void Answered(const std::string& host, const Resolver::Looked& looked) {
    const auto it = by_host.find(host);
    if (it == by_host.end()) return;
    if (looked.ok) it->second.last = looked;
    // A copy: the sink may not change the set, but a probe started here
    // can finish at once.
    const std::vector<TargetPtr> list = it->second.targets;
    const std::int64_t now = platform::NowNs();
    for (const TargetPtr& t : list) {
      const Choice c = Choose(*t, looked);
      Drive(t, LifeEvent::Looked(c.ok), now, &c);
    }
  }

  void ProbeOnce(const inet::Endpoint& to, std::int64_t timeout_ns,
                 const std::function<void(const ProbeReport&)>& done) {
    auto a = std::make_shared<Attempt>(io, true);
    a->Start(to, timeout_ns, 0,
             [done](const AttemptEnd& o) { done(o.report); });
  }

  // A ProbeNow of a name: the lookup and the connection together end
  // within its time-out, as the asker's wait must.
  struct NamedProbe {
    explicit NamedProbe(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    std::function<void(const ProbeReport&)> done;
    std::int64_t deadline_ns = 0;
    std::int64_t unix_ms = 0;
    bool ended = false;
  };

  void ProbeNamed(const std::string& host, std::uint16_t port,
                  std::int64_t timeout_ns,
                  std::function<void(const ProbeReport&)> done,
                  Fleet::Allow allow) {
    auto np = std::make_shared<NamedProbe>(io);
    np->done = std::move(done);
    np->unix_ms = platform::UnixNowMs();
    np->deadline_ns = platform::NowNs() + timeout_ns;
    np->timer.expires_at(SteadyAt(np->deadline_ns));
    np->timer.async_wait([np, timeout_ns](const error_code& ec) {
      if (ec || np->ended) return;
      np->ended = true;
      np->done(Failure(kTimeout, np->unix_ms, timeout_ns));
    });
    once_resolver->Once(
        host,
        [this, np, port, timeout_ns,
         allow = std::move(allow)](const Resolver::Looked& looked) {
          asio::post(io, [this, np, port, timeout_ns, looked, allow] {
            if (np->ended) return;
            np->ended = true;
            np->timer.cancel();
            // The fleet's family: a request names no target's own.
            const probe::AddressChoice chosen =
                probe::ChooseAddress(looked.addresses, opt.ipv6);
            const inet::Address& address = chosen.address;
            if (!looked.ok || chosen.err) {
              // The resolver gives up on it at the deadline too: then it
              // is the probe's time that ran out, as the timer would say.
              const bool late = platform::NowNs() >= np->deadline_ns;
              np->done(late ? Failure(kTimeout, np->unix_ms, timeout_ns)
                            : Failure(kLookup, np->unix_ms));
              return;
            }
            if (allow && !allow(address)) {
              np->done(Refused(np->unix_ms));
              return;
            }
            ProbeOnce({address, port}, np->deadline_ns - platform::NowNs(),
                      np->done);
          });
        },
        np->deadline_ns);
  }

  void Stopping() {
    stopping = true;
    const std::int64_t now = platform::NowNs();
    for (auto& [key, t] : targets) Drive(t, LifeEvent::Stop(), now);
  }

  FleetOptions opt;
  Sink sink;
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::atomic<std::int64_t> late{0};
  std::atomic<std::int64_t> skipped{0};

  // The probing thread's own.
  bool stopping = false;
  std::size_t in_flight = 0;  // the targets' attempts, ProbeNow's aside
  // The outcome of the probe Launch starts, when it ended within Start.
  std::optional<AttemptEnd> ended_at_once;
  std::unordered_map<std::string, TargetPtr> targets;
  std::unordered_map<std::string, Named> by_host;

  std::unique_ptr<Resolver> names_resolver;  // the fleet's names
  // ProbeNow's, never behind those: threads of its own, each lookup bound
  // by its probe's time-out.
  std::unique_ptr<Resolver> once_resolver;
  std::thread loop;

  std::mutex stop_m;
  bool stopped = false;
};

base::Status Fleet::Start(const FleetOptions& options, Sink sink,
                          std::unique_ptr<Fleet>* fleet) {
  if (options.interval_ns <= 0 || options.timeout_ns <= 0 ||
      options.resolve_every_ns <= 0 || options.min_reply_ns < 0) {
    return base::Status::Unavailable(
        "interval, time-out and resolve interval must be positive");
  }
  // Every probe in flight holds a descriptor, and a fleet of slow targets
  // keeps many in flight.
  platform::RaiseDescriptorLimit();
  // Due times are kept to within 10 ms.
  platform::AskFineTimerPeriod();
  auto impl = std::make_unique<Impl>(options, std::move(sink));
  probe::LookupFn lookup = options.lookup;
  if (!lookup) lookup = platform::LookupHost;
  Impl* p = impl.get();
  try {
    // Asio makes its epoll or IOCP handles with the first timer: made here,
    // a lack of descriptors is an error at start, not a loop that throws.
    asio::steady_timer first(impl->io);
  } catch (const std::system_error& e) {
    return base::Status::Unavailable(e.what()).Within(
        "cannot start the event loop");
  }
  try {
    impl->names_resolver = std::make_unique<Resolver>(
        options.resolve_every_ns, lookup,
        [p](const std::string& host, const Resolver::Looked& looked) {
          asio::post(p->io, [p, host, looked] { p->Answered(host, looked); });
        },
        options.lookups);
    // As many as the endpoint runs probes at once.
    ResolverLimits once = options.lookups;
    once.most_running = std::min<std::size_t>(once.most_running, 64);
    once.most_overdue = std::min<std::size_t>(once.most_overdue, 64);
    impl->once_resolver = std::make_unique<Resolver>(options.resolve_every_ns,
                                                     lookup, nullptr, once);
    impl->loop = std::thread([p] { p->Run(); });
  } catch (const std::system_error& e) {
    if (impl->names_resolver) impl->names_resolver->Stop(0);
    if (impl->once_resolver) impl->once_resolver->Stop(0);
    return base::Status::Unavailable(e.what()).Within("cannot start a thread");
  }
  fleet->reset(new Fleet(std::move(impl)));
  return {};
}

Fleet::Fleet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Fleet::~Fleet() { Stop(); }

void Fleet::SetTargets(const std::vector<FleetTarget>& targets) {
  Impl* p = impl_.get();
  std::shared_ptr<const TargetSet> set = SortOut(targets);
  // Under the lock, so that the loop and the resolver see the sets in the
  // same order. An answer for a new name comes after the loop has the
  // target: it is posted after the set.
  std::lock_guard<std::mutex> lk(p->stop_m);
  if (p->stopped) return;
  asio::post(p->io, [p, set] { p->Apply(*set); });
  p->names_resolver->Keep(set->names);
}

void Fleet::ProbeNow(const probe::TargetKey& key, std::int64_t timeout_ns,
                     std::function<void(const ProbeReport&)> done,
                     Allow allow) {
  Impl* p = impl_.get();
  std::unique_lock<std::mutex> lk(p->stop_m);
  if (p->stopped) {
    lk.unlock();
    done(Failure(kOther, platform::UnixNowMs()));
    return;
  }
  // Posted while Stop cannot yet have let the loop run out: done runs.
  if (const std::optional<inet::Address>& literal = key.Literal()) {
    if (allow && !allow(*literal)) {
      asio::post(p->io, [done = std::move(done)] {
        done(Refused(platform::UnixNowMs()));
      });
      return;
    }
    inet::Endpoint to{*literal, key.Port()};
    asio::post(p->io,
               [p, to = std::move(to), timeout_ns, done = std::move(done)] {
                 p->ProbeOnce(to, timeout_ns, done);
               });
    return;
  }
  asio::post(p->io, [p, host = key.Host(), port = key.Port(), timeout_ns,
                     done = std::move(done),
                     allow = std::move(allow)]() mutable {
    p->ProbeNamed(host, port, timeout_ns, std::move(done), std::move(allow));
  });
}

std::int64_t Fleet::LateProbes() const {
  return impl_->late.load(std::memory_order_relaxed);
}

std::int64_t Fleet::SkippedProbes() const {
  return impl_->skipped.load(std::memory_order_relaxed);
}

bool Fleet::KernelRtt() { return platform::HaveKernelRtt(); }

void Fleet::Stop() {
  Impl* p = impl_.get();
  {
    std::lock_guard<std::mutex> lk(p->stop_m);
    if (p->stopped) return;
    p->stopped = true;
  }
  asio::post(p->io, [p] { p->Stopping(); });
  // A lookup under way is waited for no longer than a probe would be, and
  // while the probes in flight end; the ProbeNow calls still waiting for
  // theirs end as failures, on the loop.
  const std::int64_t end = platform::NowNs() + p->opt.timeout_ns;
  p->names_resolver->Stop(p->opt.timeout_ns);
  const std::int64_t left = end - platform::NowNs();
  p->once_resolver->Stop(left > 0 ? left : 0);
  // With nothing more to do once the probes in flight end, run returns.
  p->work.reset();
  if (p->loop.joinable()) p->loop.join();
}

}  // namespace ferrow_exporter
