/*
 * Splits target keys into host and port, and looks names up on one thread. Keep, Once and Stop
 * change the queues in the shared State under m and wake Loop, which takes one name at a time and
 * looks it up with no lock held. It then takes answer_m, and m inside it, to see whether a stop
 * came first before it gives the answer. One-off jobs go ahead of new names, and new names ahead
 * of the periodic round.
 */
#include "exporter/resolve.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "exporter/target_key.h"
#include "platform/clock.h"

namespace exporter {

bool SplitKey(std::string_view key, KeyParts* out) {
  // What the command line and the file take, /probe too.
  if (TargetKeyFault(key) != KeyFault::kNone) return false;
  KeyParts k;
  std::string_view host;
  std::string_view port;
  if (!key.empty() && key.front() == '[') {
    const std::size_t close = key.find(']');
    // The bracket must be followed by a colon: [::1] alone is refused here.
    if (close == std::string_view::npos || close + 1 >= key.size() ||
        key[close + 1] != ':') {
      return false;
    }
    host = key.substr(1, close - 1);
    port = key.substr(close + 2);
    const std::optional<inet::Address> a = inet::ParseLiteral(host);
    // Brackets hold a 16-byte address and nothing else; a name or an IPv4 literal in them is
    // refused.
    if (!a || a->size() != 16) return false;
    k.literal = true;
    k.address = *a;
  } else {
    const std::size_t colon = key.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = key.substr(0, colon);
    port = key.substr(colon + 1);
    // A second colon means an IPv6 address without brackets, where ::1:80 could be read with or
    // without a port.
    if (host.empty() || host.find(':') != std::string_view::npos) return false;
    if (std::optional<inet::Address> a = inet::ParseLiteral(host)) {
      k.literal = true;
      k.address = std::move(*a);
    }
  }
  // Five digits at most keep v at 99999 or below, so it cannot overflow before the range check.
  if (port.empty() || port.size() > 5) return false;
  int v = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return false;
  k.host = std::string(host);
  k.port = static_cast<std::uint16_t>(v);
  *out = std::move(k);
  return true;
}

namespace {

using Clock = std::chrono::steady_clock;

struct OnceJob {
  std::string host;
  Resolver::Done done;
  std::int64_t deadline_ns;
};

}  // namespace

// Shared with the thread, so that a thread left to end on its own after
// Stop still has what it touches.
struct Resolver::State {
  bool ipv6 = false;
  Clock::duration every{};
  cli::LookupFn lookup;

  // Held while an answer is given, and by Stop while it ends the answers:
  // none is given after Stop returns. Taken before `m`.
  std::mutex answer_m;
  // Stop clears it under both locks, so holding answer_m is enough to read it.
  Answer answer;

  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  bool busy = false;   // a lookup is under way
  bool ended = false;  // the thread has left its loop
  std::unordered_set<std::string> kept;
  std::deque<std::string> fresh;    // kept names not looked up yet
  std::deque<std::string> refresh;  // the current round's names left
  std::deque<OnceJob> once;
  // Kept here during the lookup so that Stop can take the job and fail it without waiting for the
  // lookup.
  std::optional<OnceJob> current;  // the Once job under way
  Clock::time_point next_round;
};

namespace {

bool Look(const Resolver::State& s, const std::string& host,
          inet::Address* address) {
  const cli::Target t = cli::ResolveTarget(host, s.ipv6, s.lookup);
  if (!t.ok) return false;
  *address = t.address;
  return true;
}

void Loop(const std::shared_ptr<Resolver::State>& state) {
  Resolver::State& s = *state;
  for (;;) {
    std::string host;
    bool is_once = false;
    std::int64_t once_deadline = 0;
    {
      std::unique_lock<std::mutex> lk(s.m);
      for (;;) {
        if (s.stop) break;
        if (!s.once.empty()) {
          s.current = std::move(s.once.front());
          s.once.pop_front();
          host = s.current->host;
          once_deadline = s.current->deadline_ns;
          is_once = true;
          break;
        }
        if (!s.fresh.empty()) {
          host = std::move(s.fresh.front());
          s.fresh.pop_front();
          // Keep may have dropped the name after it was queued; such a name is skipped.
          if (s.kept.count(host) != 0) break;
          continue;
        }
        if (!s.refresh.empty()) {
          host = std::move(s.refresh.front());
          s.refresh.pop_front();
          if (s.kept.count(host) != 0) break;
          continue;
        }
        const Clock::time_point now = Clock::now();
        // Reached with all three queues empty. The next round is counted from now, so rounds
        // missed during slow lookups are not made up.
        if (now >= s.next_round) {
          s.refresh.assign(s.kept.begin(), s.kept.end());
          s.next_round = now + s.every;
          continue;
        }
        // Any wake-up, spurious ones too, goes back to check stop and the queues afresh.
        s.cv.wait_until(lk, s.next_round);
      }
      if (s.stop) {
        s.ended = true;
        s.cv.notify_all();
        return;
      }
      s.busy = true;
    }
    inet::Address address;
    const bool too_late = is_once && platform::NowNs() > once_deadline;
    const bool ok = !too_late && Look(s, host, &address);
    // Held until the callback returns. Stop needs this lock before it can set stop, so once the
    // check below has passed, the answer is given before Stop can go on. A callback must not call
    // Stop itself, as it would lock answer_m twice.
    std::lock_guard<std::mutex> answering(s.answer_m);
    std::optional<OnceJob> job;
    {
      std::lock_guard<std::mutex> lk(s.m);
      s.busy = false;
      s.cv.notify_all();
      if (is_once) {
        // Stop may have taken it and answered it already.
        job = std::move(s.current);
        s.current.reset();
      }
      if (s.stop) continue;
    }
    if (is_once) {
      if (job) job->done(ok, ok ? address : inet::Address{});
    } else if (s.answer) {
      s.answer(host, ok, ok ? address : inet::Address{});
    }
  }
}

}  // namespace

Resolver::Resolver(bool ipv6, std::int64_t every_ns, cli::LookupFn lookup,
                   Answer answer)
    : state_(std::make_shared<State>()) {
  state_->ipv6 = ipv6;
  state_->every = std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(every_ns > 0 ? every_ns : 1));
  state_->lookup = std::move(lookup);
  state_->answer = std::move(answer);
  state_->next_round = Clock::now() + state_->every;
  // Started last: the thread reads ipv6, every and lookup without a lock, so they must be set by
  // now and stay unchanged.
  thread_ = std::thread(Loop, state_);
}

Resolver::~Resolver() { Stop(0); }

void Resolver::Keep(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lk(state_->m);
  std::unordered_set<std::string> kept(names.begin(), names.end());
  for (const std::string& n : names) {
    // Compared with the old set, before it is replaced: a name already kept is not queued again
    // but waits for its round.
    if (state_->kept.count(n) == 0) state_->fresh.push_back(n);
  }
  state_->kept = std::move(kept);
  state_->cv.notify_all();
}

void Resolver::Once(const std::string& host, Done done,
                    std::int64_t deadline_ns) {
  {
    std::lock_guard<std::mutex> lk(state_->m);
    if (!state_->stop) {
      state_->once.push_back({host, std::move(done), deadline_ns});
      state_->cv.notify_all();
      return;
    }
  }
  // Reached after a stop, with m released, so done may call back into the resolver.
  done(false, {});
}

void Resolver::Stop(std::int64_t wait_ns) {
  std::deque<OnceJob> unanswered;
  {
    // Waits for a callback that is running, however long it takes; wait_ns bounds the wait for a
    // lookup, not this one.
    std::lock_guard<std::mutex> answering(state_->answer_m);
    std::lock_guard<std::mutex> lk(state_->m);
    if (!state_->stop) {
      state_->stop = true;
      state_->answer = nullptr;
      unanswered.swap(state_->once);
      if (state_->current) {
        unanswered.push_back(std::move(*state_->current));
        state_->current.reset();
      }
      state_->cv.notify_all();
    }
  }
  // Run with both locks released: a job that calls Once again gets its failure at once instead of
  // a deadlock.
  for (OnceJob& job : unanswered) job.done(false, {});
  // A second call ends here, as the first has joined or detached the thread.
  if (!thread_.joinable()) return;
  bool ending = false;
  {
    std::unique_lock<std::mutex> lk(state_->m);
    // With wait_ns 0, as the destructor passes, this does little more than test the state: a
    // lookup still under way leads to the detach.
    ending = state_->cv.wait_for(lk, std::chrono::nanoseconds(wait_ns), [&] {
      return state_->ended || !state_->busy;
    });
  }
  // A lookup under way may take the resolver's whole time-out; the thread
  // holds its own reference to the state it touches. With none, it ends at
  // once.
  if (ending) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

}  // namespace exporter
