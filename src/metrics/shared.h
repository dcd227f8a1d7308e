#ifndef FERROW_METRICS_SHARED_H_
#define FERROW_METRICS_SHARED_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/accumulator.h"

namespace metrics {

// Metrics fed by reading or probing threads and copied by server threads.
// A report (a probe line, a reply, a failure, a lookup) never waits for a
// scrape: while the metrics are held, it waits in a queue that whoever
// holds them applies before letting go, and a snapshot applies it between
// chunks of its copy. The queue is bounded: a report that finds it full
// waits for the next chunk (or for a reload's change to end), so none is
// lost. Nothing holds the metrics while a page is rendered or sent.
class SharedMetrics {
 public:
  // Past this many reports waiting, a reporter waits too.
  static constexpr std::size_t kMostQueued = 16'384;

  explicit SharedMetrics(Metrics metrics) : metrics_(std::move(metrics)) {}

  void Probe(std::string_view target, bool reply, std::int64_t micros,
             std::int64_t unix_ms) {
    Report r;
    r.kind = reply ? Kind::kProbeReply : Kind::kProbeFailure;
    r.target = target;
    r.micros = micros;
    r.unix_ms = unix_ms;
    Hand(std::move(r));
  }
  void RunDone(std::string_view target) {
    Report r;
    r.kind = Kind::kRunDone;
    r.target = target;
    Hand(std::move(r));
  }
  void Reply(std::string_view target, std::int64_t micros, std::int64_t unix_ms,
             std::int64_t syn_retransmits = 0) {
    Report r;
    r.kind = Kind::kReply;
    r.target = target;
    r.micros = micros;
    r.unix_ms = unix_ms;
    r.syn_retransmits = syn_retransmits;
    Hand(std::move(r));
  }
  void Failure(std::string_view target, std::size_t reason,
               std::int64_t unix_ms, std::int64_t syn_retransmits = 0) {
    Report r;
    r.kind = Kind::kFailure;
    r.target = target;
    r.reason = reason;
    r.unix_ms = unix_ms;
    r.syn_retransmits = syn_retransmits;
    Hand(std::move(r));
  }
  // Where a target is probed ("" for nowhere), and when it is a name, its
  // lookup: Metrics::Address and Metrics::Looked at once.
  void Located(std::string_view target, std::string address, bool named,
               bool ok, std::int64_t took_ns) {
    Report r;
    r.kind = Kind::kLocated;
    r.target = target;
    r.address = std::move(address);
    r.named = named;
    r.ok = ok;
    r.micros = took_ns;
    Hand(std::move(r));
  }

  bool Track(std::string_view target, std::string extra_labels) {
    std::unique_lock<std::mutex> hold(mutex_);
    Drain();
    const bool tracked = metrics_.Track(target, std::move(extra_labels));
    Changed();
    Release(hold);
    return tracked;
  }
  // Several changes at once, under one lock: a scrape sees all of them or
  // none (a reload's removals and new targets, say). The reports before
  // it are applied first.
  void Change(const std::function<void(Metrics&)>& change) {
    std::unique_lock<std::mutex> hold(mutex_);
    Drain();
    change(metrics_);
    Changed();
    Release(hold);
  }
  MetricsSnapshot Snapshot() const {
    std::uint64_t version = 0;
    return Snapshot(&version);
  }
  // The copy and a version it shows at least, taken together: the reports
  // before the version are in it, some after it may be.
  MetricsSnapshot Snapshot(std::uint64_t* version) const {
    std::unique_lock<std::mutex> hold(mutex_);
    Drain();
    *version = version_.load(std::memory_order_relaxed);
    MetricsSnapshot s = metrics_.Snapshot([this] {
      Drain();
      if (between_) between_();
    });
    Release(hold);
    return s;
  }

  // Raised by every change, so that a page rendered for one version can be
  // handed out again until the next change, without taking the lock.
  std::uint64_t Version() const {
    return version_.load(std::memory_order_relaxed);
  }

  // For tests: called while a snapshot holds the metrics, between its
  // chunks. Set before any other thread uses these metrics.
  void WhileSnapshotting(std::function<void()> between) {
    between_ = std::move(between);
  }

 private:
  enum class Kind : std::uint8_t {
    kProbeReply,
    kProbeFailure,
    kRunDone,
    kReply,
    kFailure,
    kLocated,
  };
  struct Report {
    Kind kind = Kind::kReply;
    bool named = false;
    bool ok = false;
    // The caller's while it is applied at once; its own copy once queued.
    bool queued = false;
    std::string_view target;
    std::string owned;
    std::string address;
    std::int64_t micros = 0;  // a lookup's: its nanoseconds
    std::int64_t unix_ms = 0;
    std::int64_t syn_retransmits = 0;
    std::size_t reason = 0;
  };

  void Changed() const { version_.fetch_add(1, std::memory_order_relaxed); }

  // Applied at once when the metrics are free, else queued.
  void Hand(Report r) {
    {
      std::unique_lock<std::mutex> hold(mutex_, std::try_to_lock);
      if (hold.owns_lock()) {
        Drain();
        Apply(r);
        Changed();
        Release(hold);
        return;
      }
    }
    {
      r.owned = r.target;
      r.target = {};  // the caller's goes
      r.queued = true;
      std::unique_lock<std::mutex> queue(queue_mutex_);
      while (queue_.size() >= kMostQueued) {
        // The holder drains it between chunks and as it lets go; should
        // the metrics be free meanwhile, this thread does.
        if (room_.wait_for(queue, std::chrono::milliseconds(10)) ==
            std::cv_status::timeout) {
          queue.unlock();
          std::unique_lock<std::mutex> hold(mutex_, std::try_to_lock);
          if (hold.owns_lock()) Release(hold);
          queue.lock();
        }
      }
      queue_.push_back(std::move(r));
    }
    Changed();
    // The holder may have let go since it last looked at the queue.
    std::unique_lock<std::mutex> hold(mutex_, std::try_to_lock);
    if (hold.owns_lock()) Release(hold);
  }

  // With mutex_ held: the reports queued so far, in their order.
  void Drain() const {
    {
      const std::lock_guard<std::mutex> queue(queue_mutex_);
      if (queue_.empty()) return;
      draining_.swap(queue_);
    }
    room_.notify_all();
    for (Report& r : draining_) Apply(r);
    draining_.clear();
  }

  // Lets go of mutex_ with nothing left in the queue: a report queued
  // after the last look, while this thread held the metrics, is applied
  // by it, as the reporter found them held.
  void Release(std::unique_lock<std::mutex>& hold) const {
    for (;;) {
      Drain();
      hold.unlock();
      {
        const std::lock_guard<std::mutex> queue(queue_mutex_);
        if (queue_.empty()) return;
      }
      if (!hold.try_lock()) return;
    }
  }

  void Apply(Report& r) const {
    const std::string_view target = r.queued ? r.owned : r.target;
    switch (r.kind) {
      case Kind::kProbeReply:
      case Kind::kProbeFailure:
        metrics_.Probe(target, r.kind == Kind::kProbeReply, r.micros,
                       r.unix_ms);
        return;
      case Kind::kRunDone:
        metrics_.RunDone(target);
        return;
      case Kind::kReply:
        metrics_.Reply(target, r.micros, r.unix_ms, r.syn_retransmits);
        return;
      case Kind::kFailure:
        metrics_.Failure(target, r.reason, r.unix_ms, r.syn_retransmits);
        return;
      case Kind::kLocated:
        metrics_.Address(target, std::move(r.address));
        if (r.named) metrics_.Looked(target, r.ok, r.micros);
        return;
    }
  }

  mutable std::mutex mutex_;  // metrics_ and draining_
  mutable Metrics metrics_;
  mutable std::mutex queue_mutex_;  // queue_
  mutable std::condition_variable room_;
  mutable std::vector<Report> queue_;
  mutable std::vector<Report> draining_;
  std::function<void()> between_;
  mutable std::atomic<std::uint64_t> version_{0};
};

}  // namespace metrics

#endif  // FERROW_METRICS_SHARED_H_
