// The fleet is split over a few loops, each a Boost.Asio io_context on a
// thread of its own (Asio gives epoll on Linux and IOCP on Windows). A loop
// keeps its targets' due times and time-outs itself, in a heap behind one
// Asio timer: woken, it does every one that has come and starts every probe
// due within a slack of 2 ms, so that a few probes cost one wake-up. A target
// is an entry of its loop's vector, found by its key's text, which is held
// once. Names are looked up by a pool of threads of their own (resolve.h): a
// lookup blocks.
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
#include "ferrow_exporter/schedule.h"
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

// FNV-1a: the same loop for the same text in every run, whatever the
// library's own hash.
std::uint64_t Hash(std::string_view text) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

// A set of keys sorted out on the caller's thread, one for each loop, so
// that a loop, whose time is the probes', only compares.
struct TargetSet {
  std::vector<FleetTarget> targets;  // each key once, in the order given
  std::unordered_set<std::string_view> wanted;  // views of the keys' texts
};

struct SortedOut {
  std::vector<std::shared_ptr<TargetSet>> loops;
  // The hosts to look up, each once: one lookup gives every family.
  std::vector<std::string> names;
};

}  // namespace

std::size_t Fleet::LoopOf(const probe::TargetKey& key, std::size_t loops) {
  if (loops <= 1) return 0;
  // A name's targets share a loop, so that its answer goes to one.
  return Hash(key.Literal() ? std::string_view(key.Text())
                            : std::string_view(key.Host())) %
         loops;
}

std::size_t Fleet::LoopsFor(std::size_t targets) {
  const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t want = (targets + kTargetsPerLoop - 1) / kTargetsPerLoop;
  return std::clamp<std::size_t>(want, 1, std::min(cores, kMostLoops));
}

namespace {

SortedOut SortOut(const std::vector<FleetTarget>& targets, std::size_t loops) {
  SortedOut out;
  for (std::size_t i = 0; i < loops; ++i) {
    out.loops.push_back(std::make_shared<TargetSet>());
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(targets.size());
  std::unordered_set<std::string> names;
  for (const FleetTarget& t : targets) {
    if (!seen.insert(t.key.Text()).second) continue;
    out.loops[Fleet::LoopOf(t.key, loops)]->targets.push_back(t);
    if (!t.key.Literal()) names.insert(t.key.Host());
  }
  // Not before: the views must not move with the vectors.
  for (const auto& set : out.loops) {
    set->wanted.reserve(set->targets.size());
    for (const FleetTarget& t : set->targets) set->wanted.insert(t.key.Text());
  }
  out.names.assign(names.begin(), names.end());
  return out;
}

// What every loop of a fleet shares.
struct Shared {
  Shared(const FleetOptions& o, Fleet::Sink s) : opt(o), sink(std::move(s)) {}
  FleetOptions opt;
  Fleet::Sink sink;
  std::atomic<std::int64_t> late{0};
  std::atomic<std::int64_t> skipped{0};
  // The targets' attempts in flight on every loop, ProbeNow's aside: one
  // budget of descriptors.
  std::atomic<std::size_t> in_flight{0};
  // ProbeNow's, never behind the fleet's names: threads of its own, each
  // lookup bound by its probe's time-out.
  std::unique_ptr<Resolver> once_resolver;
};

using Act = LifeAction::Kind;

// One loop and the targets that live on it: all of it the loop's thread's
// but for the io_context.
class Loop {
 public:
  explicit Loop(Shared& shared)
      : fleet_(shared), work_(asio::make_work_guard(io_)), timer_(io_) {}

  ~Loop() {
    // Before the io_context: their sockets and timers belong to it.
    targets_.clear();
  }

  asio::io_context& Io() { return io_; }

  void StartThread() {
    thread_ = std::thread([this] { Run(); });
  }

  // With nothing more to do once its probes in flight end, its run returns.
  void Join() {
    work_.reset();
    if (thread_.joinable()) thread_.join();
  }

  void Apply(const TargetSet& set) {
    if (stopping_) return;
    std::vector<std::pair<std::uint32_t, Knows>> added;
    std::vector<std::uint32_t> moved;  // kept names that want the other family
    for (const FleetTarget& ft : set.targets) {
      const auto it = index_.find(ft.key.Text());
      if (it == index_.end()) {
        added.push_back(Add(ft));
        continue;
      }
      Target& t = targets_[it->second];
      if (WantsIpv6(t.family) != WantsIpv6(ft.family) && t.named != nullptr) {
        moved.push_back(it->second);
      }
      t.family = static_cast<std::int8_t>(ft.family);
    }
    // After the new ones are in: a name whose targets all changed keeps
    // its last answer for them.
    for (auto it = index_.begin(); it != index_.end();) {
      if (set.wanted.count(it->first) == 0) {
        const std::uint32_t i = it->second;
        Drive(i, LifeEvent::Gone(), platform::NowNs());
        it = index_.erase(it);
        Free(i);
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
    for (const std::uint32_t i : moved) {
      const Named* named = targets_[i].named;
      if (!named->last) continue;
      Choice c = Choose(targets_[i], *named->last);
      c.lookup = false;
      Drive(i, LifeEvent::Chosen(c.ok), now, &c);
    }
    Settle();
  }

  void Answered(const std::string& host, const Resolver::Looked& looked) {
    const auto it = by_host_.find(host);
    if (it == by_host_.end()) return;
    if (looked.ok) it->second.last = looked;
    // A copy: a probe started here can finish at once.
    const std::vector<std::uint32_t> list = it->second.targets;
    const std::int64_t now = platform::NowNs();
    for (const std::uint32_t i : list) {
      const Choice c = Choose(targets_[i], looked);
      Drive(i, LifeEvent::Looked(c.ok), now, &c);
    }
    Settle();
  }

  void Stopping() {
    stopping_ = true;
    const std::int64_t now = platform::NowNs();
    for (const auto& [key, i] : index_) Drive(i, LifeEvent::Stop(), now);
    Settle();
  }

  void ProbeOnce(const inet::Endpoint& to, std::int64_t timeout_ns,
                 const std::function<void(const ProbeReport&)>& done) {
    auto a = std::make_shared<Attempt>(io_, true);
    a->Start(to, timeout_ns, 0,
             [done](const AttemptEnd& o) { done(o.report); });
    // Its outcome may wait for a tick.
    Settle();
  }

  void ProbeNamed(const std::string& host, std::uint16_t port,
                  std::int64_t timeout_ns,
                  std::function<void(const ProbeReport&)> done,
                  Fleet::Allow allow) {
    auto np = std::make_shared<NamedProbe>(io_);
    np->done = std::move(done);
    np->unix_ms = platform::UnixNowMs();
    np->deadline_ns = platform::NowNs() + timeout_ns;
    np->timer.expires_at(SteadyAt(np->deadline_ns));
    np->timer.async_wait([np, timeout_ns](const error_code& ec) {
      if (ec || np->ended) return;
      np->ended = true;
      np->done(Failure(kTimeout, np->unix_ms, timeout_ns));
    });
    fleet_.once_resolver->Once(
        host,
        [this, np, port, timeout_ns,
         allow = std::move(allow)](const Resolver::Looked& looked) {
          asio::post(io_, [this, np, port, timeout_ns, looked, allow] {
            if (np->ended) return;
            np->ended = true;
            np->timer.cancel();
            // The fleet's family: a request names no target's own.
            const probe::AddressChoice chosen =
                probe::ChooseAddress(looked.addresses, fleet_.opt.ipv6);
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

 private:
  // The targets of one name, and its last lookup that found it: what a
  // target new to the name, or one whose family changed, chooses from.
  struct Named {
    const std::string* host = nullptr;  // the key of its entry
    std::vector<std::uint32_t> targets;
    std::optional<Resolver::Looked> last;
  };

  // A target: what it is probed at, what it waits for (its life decides,
  // the loop does), and its probe in flight. Its key's text is the
  // index's, its name's the name's entry's.
  struct Target {
    const std::string* key = nullptr;
    Named* named = nullptr;  // none for a literal
    inet::Endpoint to;
    Life life;
    std::shared_ptr<Attempt> attempt;
    // Told apart from the earlier targets of its entry, whose due times
    // may still be in the heap.
    std::uint32_t generation = 0;
    std::int8_t family = 0;  // FleetTarget's
  };

  // A time a target asked to be woken at. One that its life no longer
  // waits for (armed again since, or the target gone) is dropped when it
  // comes up.
  struct Wake {
    std::int64_t at_ns;
    std::uint32_t index;
    std::uint32_t generation;
    friend bool operator>(const Wake& a, const Wake& b) {
      return a.at_ns > b.at_ns;
    }
  };

  // What a target takes of a lookup's answer: the address of its family.
  struct Choice {
    bool ok = false;
    bool lookup = true;  // a lookup's answer; else the last one's again
    inet::Address address;
    std::int64_t took_ns = 0;
    std::string error;  // why not ok, as ferrow says it, for the logs
  };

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

  void Run() {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (...) {
        // A handler out of memory: what it did is lost, the loop goes on.
      }
    }
  }

  void Report(const Target& t, const ProbeReport& r) {
    try {
      fleet_.sink(*t.key, r);
    } catch (...) {
      // A sink out of memory loses that report; the schedule goes on.
    }
  }

  void Tell(const Target& t, const AddressReport& r) {
    if (!fleet_.opt.addresses) return;
    try {
      fleet_.opt.addresses(*t.key, r);
    } catch (...) {
      // Lost like a report; the next lookup tells it again.
    }
  }

  bool WantsIpv6(int family) const {
    return family == 0 ? fleet_.opt.ipv6 : family == 6;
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
                *t.named->host;
    }
    return c;
  }

  // A new target, and what is known of its address.
  std::pair<std::uint32_t, Knows> Add(const FleetTarget& ft) {
    std::uint32_t i = 0;
    if (free_.empty()) {
      i = static_cast<std::uint32_t>(targets_.size());
      targets_.emplace_back();
    } else {
      i = free_.back();
      free_.pop_back();
    }
    const probe::TargetKey& key = ft.key;
    Target& t = targets_[i];
    t.key = &index_.emplace(key.Text(), i).first->first;
    t.family = static_cast<std::int8_t>(ft.family);
    Knows knows = Knows::kPending;
    AddressReport r;
    if (key.Literal()) {
      t.to = {*key.Literal(), key.Port()};
      knows = Knows::kAddress;
      r.address = t.to.address;
      Tell(t, r);
    } else {
      t.to.port = key.Port();
      const auto entry = by_host_.try_emplace(key.Host()).first;
      Named& named = entry->second;
      named.host = &entry->first;
      named.targets.push_back(i);
      t.named = &named;
      // A name the fleet has already: the resolver looks it up again only
      // at its round, so its last answer chooses now.
      if (named.last) {
        const Choice c = Choose(t, *named.last);
        knows = c.ok ? Knows::kAddress : Knows::kNothing;
        t.to.address = c.address;
        r.named = true;
        r.ok = c.ok;
        r.lookup_ns = c.took_ns;
        r.address = c.address;
        Tell(t, r);
      }
    }
    return {i, knows};
  }

  // The entry of a target gone (its life told so) is free for a new one.
  void Free(std::uint32_t i) {
    Target& t = targets_[i];
    const std::uint32_t generation = t.generation + 1;
    t = Target{};
    t.generation = generation;
    free_.push_back(i);
  }

  // Gives the life of target i the event e at now and does what it says.
  // The start of a probe makes the next event (how it started); chosen is
  // what a kLooked or kChosen found, report the outcome of a kEnded.
  void Drive(std::uint32_t i, LifeEvent e, std::int64_t now,
             const Choice* chosen = nullptr,
             const ProbeReport* report = nullptr) {
    ProbeReport at_once;  // of a probe that ended as it started
    Target& t = targets_[i];
    for (;;) {
      const LifeStep step =
          Step(t.life, e, now, fleet_.opt.interval_ns, kSlackNs);
      t.life = step.life;
      std::optional<LifeEvent> next;
      for (const LifeAction& a : step.actions.All()) {
        switch (a.kind) {
          case Act::kArm:
            heap_.push_back({a.n, i, t.generation});
            std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
            break;
          case Act::kDisarm:
            // Its time in the heap is no longer its life's: dropped there.
            break;
          case Act::kStart:
            next = Launch(i, &at_once);
            break;
          case Act::kExpire:
            if (t.attempt) t.attempt->Expire();
            break;
          case Act::kCancel:
            Cancel(t);
            break;
          case Act::kLate:
            fleet_.late.fetch_add(a.n, std::memory_order_relaxed);
            break;
          case Act::kSkip:
            fleet_.skipped.fetch_add(1, std::memory_order_relaxed);
            break;
          case Act::kReport:
            if (report != nullptr) Report(t, *report);
            break;
          case Act::kNoAddress:
            Report(t, Failure(kLookup, platform::UnixNowMs()));
            break;
          case Act::kUseAddress:
            if (chosen != nullptr) t.to.address = chosen->address;
            break;
          case Act::kTell:
            if (chosen != nullptr) Tell(t, Told(t, *chosen));
            break;
          case Act::kForget:
            Forget(i);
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
  void Cancel(Target& t) {
    if (!t.attempt) return;
    t.attempt->Cancel();
    t.attempt.reset();
    Landed();
  }

  // A probe of the loop's targets is no longer in flight.
  void Landed() {
    --in_flight_;
    fleet_.in_flight.fetch_sub(1, std::memory_order_relaxed);
  }

  void Forget(std::uint32_t i) {
    Target& t = targets_[i];
    if (t.named == nullptr) return;
    std::vector<std::uint32_t>& list = t.named->targets;
    const auto at = std::find(list.begin(), list.end(), i);
    if (at != list.end()) {
      *at = list.back();
      list.pop_back();
    }
    if (list.empty()) by_host_.erase(*t.named->host);
    t.named = nullptr;
  }

  // After the loop's work of one round: the timer set to the first time
  // still wanted, if it is not already; none once stopped with nothing in
  // flight, so that the loop runs out.
  // While outcomes wait to be taken (Attempt::Pending), the timer comes
  // within the slack of the last time they were, so that a reply is
  // reported and a target probed again no later than that.
  void Settle() {
    if (in_round_) return;  // Woken settles once it is done
    if (stopping_ && in_flight_ == 0) {
      heap_.clear();
    }
    while (!heap_.empty() && !Wanted(heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
      heap_.pop_back();
    }
    std::int64_t at = heap_.empty() ? kNeverNs : heap_.front().at_ns;
    if (Attempt::Pending(io_) == 0) {
      reaped_ns_ = kNeverNs;
    } else {
      if (reaped_ns_ == kNeverNs) reaped_ns_ = platform::NowNs();
      at = std::min(at, reaped_ns_ + kSlackNs);
    }
    if (at == kNeverNs) {
      if (timer_at_ != kNeverNs) timer_.cancel();
      timer_at_ = kNeverNs;
      return;
    }
    if (at == timer_at_) return;
    timer_at_ = at;
    timer_.expires_at(SteadyAt(at));
    timer_.async_wait([this](const error_code& ec) {
      if (!ec) Woken();
    });
  }

  bool Wanted(const Wake& w) const {
    const Target& t = targets_[w.index];
    return t.generation == w.generation && t.life.armed_ns == w.at_ns;
  }

  // Every time that has come, and every due time within the slack, with
  // one reading of the clock. Only those in the heap as it woke: a time
  // asked for again in this round (a time-out within the slack, which its
  // life lets come at its deadline) is the next round's.
  void Woken() {
    timer_at_ = kNeverNs;
    const std::int64_t now = platform::NowNs();
    in_round_ = true;
    round_.clear();
    while (!heap_.empty() && heap_.front().at_ns <= now + kSlackNs) {
      round_.push_back(heap_.front());
      std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
      heap_.pop_back();
    }
    // The round's connections handed over and the outcomes that came taken
    // in one call to the kernel.
    Attempt::Hold(io_, true);
    for (const Wake& w : round_) {
      if (Wanted(w)) Drive(w.index, LifeEvent::Wake(), now);
    }
    reaped_ns_ = now;
    Attempt::Reap(io_);
    Attempt::Hold(io_, false);
    in_round_ = false;
    Settle();
  }

  static End EndOf(const AttemptEnd& o) {
    if (o.skipped) return End::kSkipped;
    return o.discarded ? End::kNothing : End::kReport;
  }

  // Starts the probe target i's life asked for: how it started is the
  // life's next event, with the outcome in *at_once if it ended then.
  LifeEvent Launch(std::uint32_t i, ProbeReport* at_once) {
    // The descriptors past the budget are the endpoint's and the spare
    // ones: a probe that would take one is no probe, and not the target's
    // failure.
    if (fleet_.in_flight.fetch_add(1, std::memory_order_relaxed) >=
        fleet_.opt.most_in_flight) {
      fleet_.in_flight.fetch_sub(1, std::memory_order_relaxed);
      return LifeEvent::Ended(End::kSkipped);
    }
    ++in_flight_;
    Target& t = targets_[i];
    try {
      auto a = std::make_shared<Attempt>(io_, false);
      t.attempt = a;
      a->Start(t.to, fleet_.opt.timeout_ns, fleet_.opt.min_reply_ns,
               [this, i, generation = t.generation](const AttemptEnd& o) {
                 Ended(i, generation, o);
               });
    } catch (...) {
      // Out of memory for a probe: it is lost, the target's timer is not.
      if (t.attempt) {
        Cancel(t);
      } else {
        Landed();
      }
      ended_at_once_.reset();
      return LifeEvent::Ended(End::kNothing);
    }
    if (ended_at_once_) {
      const AttemptEnd o = *ended_at_once_;
      ended_at_once_.reset();
      *at_once = o.report;
      return LifeEvent::Ended(EndOf(o));
    }
    return LifeEvent::Launched(t.attempt->DeadlineNs());
  }

  void Ended(std::uint32_t i, std::uint32_t generation, const AttemptEnd& o) {
    Target& t = targets_[i];
    if (t.generation != generation) return;  // cancelled: never called
    t.attempt.reset();
    Landed();
    if (t.life.phase == Phase::kStarting) {
      // Within Start: Launch tells the life.
      ended_at_once_ = o;
      return;
    }
    Drive(i, LifeEvent::Ended(EndOf(o)), platform::NowNs(), nullptr, &o.report);
    Settle();
  }

  Shared& fleet_;
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::steady_timer timer_;
  std::int64_t timer_at_ = kNeverNs;  // what timer_ waits for
  // When outcomes waiting to be taken were last taken; never with none.
  std::int64_t reaped_ns_ = kNeverNs;
  bool in_round_ = false;    // within Woken
  std::vector<Wake> heap_;   // a min-heap of the times asked for
  std::vector<Wake> round_;  // those of the round Woken does
  std::vector<Target> targets_;
  std::vector<std::uint32_t> free_;  // entries of targets_ gone
  std::unordered_map<std::string, std::uint32_t> index_;
  std::unordered_map<std::string, Named> by_host_;
  bool stopping_ = false;
  std::size_t in_flight_ = 0;  // the loop's targets' attempts
  // The outcome of the probe Launch starts, when it ended within Start.
  std::optional<AttemptEnd> ended_at_once_;
  std::thread thread_;
};

}  // namespace

struct Fleet::Impl {
  Impl(const FleetOptions& o, Sink s) : shared(o, std::move(s)) {}

  Loop& LoopOfHost(const std::string& host) {
    return *loops[loops.size() <= 1 ? 0 : Hash(host) % loops.size()];
  }

  Shared shared;
  std::vector<std::unique_ptr<Loop>> loops;
  std::atomic<std::size_t> next_probe{0};    // the loop of the next ProbeNow
  std::unique_ptr<Resolver> names_resolver;  // the fleet's names
  const char* waits = "";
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
  if (options.threads < 1 || options.threads > kMostLoops) {
    return base::Status::Unavailable("threads must be from 1 to " +
                                     std::to_string(kMostLoops));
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
    for (std::size_t i = 0; i < options.threads; ++i) {
      impl->loops.push_back(std::make_unique<Loop>(impl->shared));
    }
    // Asio makes its epoll or IOCP handles with the first timer: made here,
    // a lack of descriptors is an error at start, not a loop that throws.
    for (const auto& loop : impl->loops) {
      asio::steady_timer first(loop->Io());
      if (!Attempt::PrepareLoop(loop->Io())) {
        return base::Status::Unavailable("no descriptor for the probes")
            .Within("cannot start the event loop");
      }
      impl->waits = Attempt::LoopWaits(loop->Io());
    }
  } catch (const std::system_error& e) {
    return base::Status::Unavailable(e.what()).Within(
        "cannot start the event loop");
  }
  std::size_t started = 0;
  try {
    impl->names_resolver = std::make_unique<Resolver>(
        options.resolve_every_ns, lookup,
        [p](const std::string& host, const Resolver::Looked& looked) {
          Loop& loop = p->LoopOfHost(host);
          asio::post(loop.Io(),
                     [&loop, host, looked] { loop.Answered(host, looked); });
        },
        options.lookups);
    // As many as the endpoint runs probes at once.
    ResolverLimits once = options.lookups;
    once.most_running = std::min<std::size_t>(once.most_running, 64);
    once.most_overdue = std::min<std::size_t>(once.most_overdue, 64);
    impl->shared.once_resolver = std::make_unique<Resolver>(
        options.resolve_every_ns, lookup, nullptr, once);
    for (const auto& loop : impl->loops) {
      loop->StartThread();
      ++started;
    }
  } catch (const std::system_error& e) {
    if (impl->names_resolver) impl->names_resolver->Stop(0);
    if (impl->shared.once_resolver) impl->shared.once_resolver->Stop(0);
    for (std::size_t i = 0; i < started; ++i) impl->loops[i]->Join();
    return base::Status::Unavailable(e.what()).Within("cannot start a thread");
  }
  fleet->reset(new Fleet(std::move(impl)));
  return {};
}

Fleet::Fleet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Fleet::~Fleet() { Stop(); }

void Fleet::SetTargets(const std::vector<FleetTarget>& targets) {
  Impl* p = impl_.get();
  SortedOut sorted = SortOut(targets, p->loops.size());
  // Under the lock, so that the loops and the resolver see the sets in the
  // same order. An answer for a new name comes after its loop has the
  // target: it is posted after the set.
  std::lock_guard<std::mutex> lk(p->stop_m);
  if (p->stopped) return;
  for (std::size_t i = 0; i < p->loops.size(); ++i) {
    Loop* loop = p->loops[i].get();
    asio::post(loop->Io(),
               [loop, set = std::move(sorted.loops[i])] { loop->Apply(*set); });
  }
  p->names_resolver->Keep(sorted.names);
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
  Loop* loop = p->loops[p->next_probe.fetch_add(1, std::memory_order_relaxed) %
                        p->loops.size()]
                   .get();
  // Posted while Stop cannot yet have let the loop run out: done runs.
  if (const std::optional<inet::Address>& literal = key.Literal()) {
    if (allow && !allow(*literal)) {
      asio::post(loop->Io(), [done = std::move(done)] {
        done(Refused(platform::UnixNowMs()));
      });
      return;
    }
    inet::Endpoint to{*literal, key.Port()};
    asio::post(loop->Io(),
               [loop, to = std::move(to), timeout_ns, done = std::move(done)] {
                 loop->ProbeOnce(to, timeout_ns, done);
               });
    return;
  }
  asio::post(loop->Io(), [loop, host = key.Host(), port = key.Port(),
                          timeout_ns, done = std::move(done),
                          allow = std::move(allow)]() mutable {
    loop->ProbeNamed(host, port, timeout_ns, std::move(done), std::move(allow));
  });
}

std::int64_t Fleet::LateProbes() const {
  return impl_->shared.late.load(std::memory_order_relaxed);
}

std::int64_t Fleet::SkippedProbes() const {
  return impl_->shared.skipped.load(std::memory_order_relaxed);
}

bool Fleet::KernelRtt() { return platform::HaveKernelRtt(); }

const char* Fleet::Waits() const { return impl_->waits; }

void Fleet::Stop() {
  Impl* p = impl_.get();
  {
    std::lock_guard<std::mutex> lk(p->stop_m);
    if (p->stopped) return;
    p->stopped = true;
  }
  for (const auto& loop : p->loops) {
    Loop* l = loop.get();
    asio::post(l->Io(), [l] { l->Stopping(); });
  }
  // A lookup under way is waited for no longer than a probe would be, and
  // while the probes in flight end; the ProbeNow calls still waiting for
  // theirs end as failures, on the loop.
  const std::int64_t end = platform::NowNs() + p->shared.opt.timeout_ns;
  p->names_resolver->Stop(p->shared.opt.timeout_ns);
  const std::int64_t left = end - platform::NowNs();
  p->shared.once_resolver->Stop(left > 0 ? left : 0);
  for (const auto& loop : p->loops) loop->Join();
}

}  // namespace ferrow_exporter
