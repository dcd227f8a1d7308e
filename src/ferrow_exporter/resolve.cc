#include "ferrow_exporter/resolve.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/clock.h"
#include "probe/resolve.h"
#include "strings/probe_lines.h"

namespace ferrow_exporter {

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration Ns(std::int64_t ns) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(ns));
}

// One lookup under way, or asked for once and waiting.
struct Job {
  std::string host;
  bool once = false;
  Resolver::Done done;                                     // a Once job's
  std::int64_t asked_deadline_ns = Resolver::kNoDeadline;  // a Once job's
  Clock::time_point started;
  Clock::time_point deadline;  // it fails for its asker then
  // Answered already: past its bound by the keeper, or by Stop. Its
  // lookup's own answer, when it comes, is dropped.
  bool claimed = false;
  bool overdue = false;  // its thread is one left past the bound
};
using JobPtr = std::shared_ptr<Job>;

// A name kept, or one dropped while its lookup is still under way, so
// that it is never looked up twice at once.
struct Name {
  bool kept = true;
  bool queued = false;   // in fresh or refresh
  bool running = false;  // a lookup of it under way
  bool again = false;    // kept again while running: looked up after it
};

// How long to wait before trying a thread that would not start again.
constexpr Clock::duration kRetrySpawn = std::chrono::milliseconds(100);

}  // namespace

// Shared with the threads, so that one left to end on its own after Stop
// still has what it touches.
struct Resolver::State {
  Clock::duration every{};
  probe::LookupFn lookup;
  ResolverLimits limits;

  // Held while an answer is given, and by Stop while it ends the answers:
  // none is given after Stop returns. Taken before `m`.
  std::mutex answer_m;
  Answer answer;

  std::mutex m;
  std::condition_variable work_cv;    // lookup threads wait for work
  std::condition_variable keeper_cv;  // the keeper waits for a change
  std::condition_variable ended_cv;   // Stop waits for the threads to end
  bool stop = false;
  bool keeper_alive = false;
  std::size_t threads = 0;   // lookup threads alive
  std::size_t starting = 0;  // of those, not yet looking for work
  std::size_t idle = 0;      // of those, waiting for work
  std::size_t overdue = 0;   // of those, in a lookup past its bound
  std::unordered_map<std::string, Name> names;
  std::deque<std::string> fresh;    // kept names not looked up yet
  std::deque<std::string> refresh;  // the rounds' names waiting
  std::deque<JobPtr> once;
  std::vector<JobPtr> running;
  Clock::time_point next_round;
  Clock::time_point retry_spawn;

  bool HasWork() const {
    return !once.empty() || !fresh.empty() || !refresh.empty();
  }
  std::size_t Waiting() const {
    return once.size() + fresh.size() + refresh.size();
  }
};

namespace {

using State = Resolver::State;

// The hosts are keys' names (probe::ParseTargetKey), never a literal nor
// one a resolver would read as something else.
bool Look(const State& s, const std::string& host, Resolver::Looked* r) {
  const base::Result<std::vector<inet::Address>> found = s.lookup(host);
  if (!found.Ok()) {
    // ferrow's line, for a log line of its own.
    r->error =
        strings::probe_lines::kResolveFailed + host + ": " + found.Message();
    return false;
  }
  for (const bool ipv6 : {false, true}) {
    probe::AddressChoice c = probe::ChooseAddress(*found, ipv6);
    if (!c.err) r->addresses.push_back(std::move(c.address));
  }
  return true;
}

// Gives a job's answer, under s.answer_m. An asker out of memory loses it:
// a kept name is looked up again at the next round.
void Give(State& s, Job& job, const Resolver::Looked& r) {
  try {
    if (job.once) {
      job.done(r);
    } else if (s.answer) {
      s.answer(job.host, r);
    }
  } catch (...) {
  }
}

// When a lookup asked for once and still waiting is given up.
Clock::time_point AskedDeadline(const Job& job) {
  if (job.asked_deadline_ns == Resolver::kNoDeadline) {
    return Clock::time_point::max();
  }
  return Clock::time_point(Ns(job.asked_deadline_ns));
}

// The next job, under s.m; none when there is nothing to do. Out of
// memory, it throws with nothing taken.
JobPtr Take(State& s) {
  const auto start = [&](JobPtr job) {
    job->started = Clock::now();
    job->deadline = job->started + Ns(s.limits.bound_ns);
    job->deadline = std::min(job->deadline, AskedDeadline(*job));
    s.running.push_back(job);
    s.keeper_cv.notify_one();  // to time it
    return job;
  };
  if (!s.once.empty()) {
    JobPtr job = std::move(s.once.front());
    s.once.pop_front();
    return start(std::move(job));
  }
  for (std::deque<std::string>* q : {&s.fresh, &s.refresh}) {
    while (!q->empty()) {
      const auto it = s.names.find(q->front());
      // Dropped since, or queued twice across a drop and a return.
      if (it == s.names.end() || !it->second.queued) {
        q->pop_front();
        continue;
      }
      auto job = std::make_shared<Job>();
      job->host = q->front();
      q->pop_front();
      it->second.queued = false;
      it->second.running = true;
      return start(std::move(job));
    }
  }
  return nullptr;
}

void Work(const std::shared_ptr<State>& state) {
  State& s = *state;
  std::unique_lock<std::mutex> lk(s.m);
  --s.starting;
  for (;;) {
    JobPtr job;
    try {
      job = Take(s);
    } catch (const std::bad_alloc&) {
      // Nothing taken: the job waits for the memory.
      lk.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lk.lock();
      continue;
    }
    if (!job) {
      if (s.stop) break;
      ++s.idle;
      const bool woke = s.work_cv.wait_for(
          lk, Ns(s.limits.idle_ns), [&] { return s.stop || s.HasWork(); });
      --s.idle;
      if (!woke) break;  // idle for long enough: the pool shrinks
      continue;
    }
    lk.unlock();
    Resolver::Looked r;
    const bool too_late =
        job->once && platform::NowNs() > job->asked_deadline_ns;
    try {
      if (too_late) {
        r.error = "lookup of " + job->host + ": timed out";
      } else {
        r.ok = Look(s, job->host, &r);
      }
    } catch (const std::bad_alloc&) {
      r.ok = false;  // out of memory: a failed lookup, not a lost thread
    }
    if (!r.ok) r.addresses.clear();
    r.took_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    Clock::now() - job->started)
                    .count();
    std::unique_lock<std::mutex> answering(s.answer_m);
    lk.lock();
    s.running.erase(std::find(s.running.begin(), s.running.end(), job));
    if (!job->once) {
      const auto it = s.names.find(job->host);
      if (it != s.names.end()) {
        Name& n = it->second;
        n.running = false;
        if (!n.kept) {
          s.names.erase(it);
        } else if (n.again) {
          n.again = false;
          n.queued = true;
          s.fresh.push_back(job->host);
          s.work_cv.notify_one();
          s.keeper_cv.notify_one();
        }
      }
    }
    if (job->overdue) {
      --s.overdue;
      s.keeper_cv.notify_one();
    }
    const bool give = !job->claimed && !s.stop;
    job->claimed = true;
    lk.unlock();
    if (give) Give(s, *job, r);
    answering.unlock();
    lk.lock();
    // Back from past its bound: stays only where the pool has room.
    if (s.threads - s.overdue > s.limits.most_running) break;
  }
  --s.threads;
  s.keeper_cv.notify_one();
  if (s.threads == 0) s.ended_cv.notify_all();
}

// Fails the lookups past their bound for their askers (their threads go
// on), and those asked for once still waiting at their deadline.
void AnswerOverdue(State& s) {
  std::lock_guard<std::mutex> answering(s.answer_m);
  std::vector<JobPtr> late;
  const Clock::time_point now = Clock::now();
  {
    std::lock_guard<std::mutex> lk(s.m);
    if (s.stop) return;
    for (const JobPtr& job : s.running) {
      if (job->claimed || job->deadline > now) continue;
      job->claimed = true;
      job->overdue = true;
      ++s.overdue;
      late.push_back(job);
    }
    for (auto it = s.once.begin(); it != s.once.end();) {
      if (AskedDeadline(**it) > now) {
        ++it;
        continue;
      }
      (*it)->claimed = true;
      (*it)->started = now;
      late.push_back(std::move(*it));
      it = s.once.erase(it);
    }
  }
  for (const JobPtr& job : late) {
    Resolver::Looked r;
    r.took_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - job->started)
            .count();
    try {
      r.error = "lookup of " + job->host + ": timed out";
    } catch (const std::bad_alloc&) {
      // Told without its reason.
    }
    Give(s, *job, r);
  }
}

// The keeper: starts the rounds, fails the lookups past their bound and
// starts lookup threads while names wait and the limits leave room.
void Keeper(const std::shared_ptr<State>& state) {
  State& s = *state;
  std::unique_lock<std::mutex> lk(s.m);
  while (!s.stop) {
    const Clock::time_point now = Clock::now();
    if (now >= s.next_round) {
      for (auto& [host, name] : s.names) {
        if (!name.kept || name.queued || name.running) continue;
        name.queued = true;
        s.refresh.push_back(host);
      }
      s.next_round = now + s.every;
      if (!s.refresh.empty()) s.work_cv.notify_all();
    }
    Clock::time_point wake = s.next_round;
    bool overdue = false;
    for (const JobPtr& job : s.running) {
      if (job->claimed) continue;
      if (job->deadline <= now) overdue = true;
      wake = std::min(wake, job->deadline);
    }
    for (const JobPtr& job : s.once) {
      const Clock::time_point at = AskedDeadline(*job);
      if (at <= now) overdue = true;
      wake = std::min(wake, at);
    }
    if (overdue) {
      lk.unlock();
      AnswerOverdue(s);
      lk.lock();
      continue;
    }
    const std::size_t ready = s.idle + s.starting;
    const bool room = s.threads - s.overdue < s.limits.most_running &&
                      s.threads < s.limits.most_running + s.limits.most_overdue;
    if (s.Waiting() > ready && room) {
      if (now >= s.retry_spawn) {
        ++s.threads;
        ++s.starting;
        lk.unlock();
        bool started = true;
        try {
          std::thread(Work, state).detach();
        } catch (...) {
          started = false;  // no thread or no memory for one: later
        }
        lk.lock();
        if (!started) {
          --s.threads;
          --s.starting;
          s.retry_spawn = Clock::now() + kRetrySpawn;
          if (s.threads == 0) s.ended_cv.notify_all();
        }
        continue;
      }
      wake = std::min(wake, s.retry_spawn);
    }
    s.keeper_cv.wait_until(lk, wake);
  }
  s.keeper_alive = false;
  s.ended_cv.notify_all();
}

}  // namespace

Resolver::Resolver(std::int64_t every_ns, probe::LookupFn lookup, Answer answer,
                   ResolverLimits limits)
    : state_(std::make_shared<State>()) {
  state_->every = Ns(every_ns > 0 ? every_ns : 1);
  state_->lookup = std::move(lookup);
  state_->answer = std::move(answer);
  state_->limits = limits;
  state_->limits.most_running = std::max<std::size_t>(1, limits.most_running);
  // One job under way a thread at most: starting one never allocates here.
  state_->running.reserve(state_->limits.most_running +
                          state_->limits.most_overdue);
  state_->next_round = Clock::now() + state_->every;
  state_->keeper_alive = true;
  try {
    std::thread(Keeper, state_).detach();
  } catch (...) {
    state_->keeper_alive = false;
    throw;
  }
}

Resolver::~Resolver() { Stop(0); }

void Resolver::Keep(const std::vector<std::string>& names) {
  State& s = *state_;
  std::lock_guard<std::mutex> lk(s.m);
  if (s.stop) return;
  const std::unordered_set<std::string> wanted(names.begin(), names.end());
  for (auto it = s.names.begin(); it != s.names.end();) {
    if (wanted.count(it->first) == 0 && !it->second.running) {
      it = s.names.erase(it);
      continue;
    }
    // Dropped while under way: no more rounds, and no second lookup if it
    // comes back before the first ends.
    if (wanted.count(it->first) == 0) it->second = Name{false, false, true};
    ++it;
  }
  for (const std::string& host : names) {
    const auto [it, added] = s.names.try_emplace(host);
    Name& n = it->second;
    if (added) {
      n.queued = true;
      s.fresh.push_back(host);
    } else if (!n.kept) {
      n.kept = true;
      n.again = true;
    }
  }
  s.work_cv.notify_all();
  s.keeper_cv.notify_one();
}

void Resolver::Once(const std::string& host, Done done,
                    std::int64_t deadline_ns) {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lk(s.m);
    if (!s.stop) {
      auto job = std::make_shared<Job>();
      job->host = host;
      job->once = true;
      job->done = std::move(done);
      job->asked_deadline_ns = deadline_ns;
      s.once.push_back(std::move(job));
      s.work_cv.notify_one();
      s.keeper_cv.notify_one();
      return;
    }
  }
  done(Looked{});
}

std::size_t Resolver::Threads() const {
  std::lock_guard<std::mutex> lk(state_->m);
  return state_->threads;
}

void Resolver::Stop(std::int64_t wait_ns) {
  State& s = *state_;
  std::vector<Done> unanswered;
  {
    std::lock_guard<std::mutex> answering(s.answer_m);
    std::lock_guard<std::mutex> lk(s.m);
    if (!s.stop) {
      s.stop = true;
      s.answer = nullptr;
      for (JobPtr& job : s.once) unanswered.push_back(std::move(job->done));
      s.once.clear();
      for (const JobPtr& job : s.running) {
        if (!job->once || job->claimed) continue;
        job->claimed = true;
        unanswered.push_back(std::move(job->done));
      }
      s.fresh.clear();
      s.refresh.clear();
      s.work_cv.notify_all();
      s.keeper_cv.notify_all();
    }
  }
  for (Done& done : unanswered) done(Looked{});
  // A lookup under way may take the system's whole time-out; its thread
  // holds its own reference to the state it touches.
  std::unique_lock<std::mutex> lk(s.m);
  // The keeper never waits for a lookup: it is waited for whatever wait_ns
  // says, so that no thread it is starting is left neither joined nor
  // detached when the process ends.
  s.ended_cv.wait(lk, [&] { return !s.keeper_alive; });
  s.ended_cv.wait_for(lk, std::chrono::nanoseconds(wait_ns),
                      [&] { return s.threads == 0; });
}

}  // namespace ferrow_exporter
