#include "ferrow_exporter/life.h"

#include "ferrow_exporter/schedule.h"

namespace ferrow_exporter {
namespace {

using Act = LifeAction::Kind;

bool InFlight(Phase p) {
  return p == Phase::kInFlight || p == Phase::kWaiting || p == Phase::kDraining;
}

bool Stopping(Phase p) { return p == Phase::kDraining || p == Phase::kStopped; }

// When the timer must next go off: the due time while scheduling, or the
// time-out of the probe in flight when that comes first. One timer for
// both, so that a reply costs no timer of its own to cancel.
std::int64_t NextWake(const Life& l) {
  std::int64_t at = kNeverNs;
  switch (l.phase) {
    case Phase::kIdle:
    case Phase::kHeld:
    case Phase::kInFlight:
    case Phase::kWaiting:
      at = l.due_ns;
      break;
    default:
      break;
  }
  if (InFlight(l.phase) && !l.expired && l.deadline_ns < at) {
    at = l.deadline_ns;
  }
  return at;
}

class Stepper {
 public:
  Stepper(const Life& life, std::int64_t now_ns, std::int64_t interval_ns)
      : now_(now_ns), interval_(interval_ns) {
    step_.life = life;
  }

  LifeStep Run(const LifeEvent& e) {
    switch (e.kind) {
      case LifeEvent::Kind::kAdded:
        Added(e);
        break;
      case LifeEvent::Kind::kWake:
        Wake();
        break;
      case LifeEvent::Kind::kLooked:
        Looked(e.ok);
        break;
      case LifeEvent::Kind::kLaunched:
        if (l().phase == Phase::kStarting) {
          l().phase = Phase::kInFlight;
          l().deadline_ns = e.deadline_ns;
          l().expired = false;
        }
        break;
      case LifeEvent::Kind::kEnded:
        Ended(e.end);
        break;
      case LifeEvent::Kind::kStop:
        Stop();
        break;
      case LifeEvent::Kind::kGone:
        Gone();
        break;
    }
    // A probe asked for has no time-out yet: the answer to kStart sets
    // the timer.
    if (l().phase != Phase::kStarting) {
      const std::int64_t at = NextWake(l());
      if (at != l().armed_ns) {
        Do(at == kNeverNs ? Act::kDisarm : Act::kArm, at == kNeverNs ? 0 : at);
        l().armed_ns = at;
      }
    }
    return step_;
  }

 private:
  Life& l() { return step_.life; }
  void Do(Act kind, std::int64_t n = 0) { step_.actions.Add({kind, n}); }

  void Added(const LifeEvent& e) {
    // A key kept in a new set is not added again: only a new life, or
    // one gone before, is scheduled.
    if (l().phase != Phase::kNew && l().phase != Phase::kGone) return;
    Life fresh;
    fresh.phase = Phase::kIdle;
    fresh.knows = e.knows;
    fresh.due_ns = now_ + FirstOffset(e.index, e.count, interval_);
    fresh.armed_ns = l().armed_ns;
    l() = fresh;
  }

  void Wake() {
    const Phase p = l().phase;
    // Gone, its timer was cancelled; a probe asked for is answered first.
    if (p == Phase::kGone || p == Phase::kNew || p == Phase::kStarting) return;
    l().armed_ns = kNeverNs;  // it went off
    if (InFlight(l().phase) && !l().expired && now_ >= l().deadline_ns) {
      l().expired = true;
      Do(Act::kExpire);
    }
    if (!Stopping(l().phase) && now_ >= l().due_ns) Due();
  }

  void Due() {
    if (l().phase == Phase::kHeld) {
      // Its first lookup is still under way: the probe held stands for
      // this due time too, and waiting for a name server is no lateness
      // of ours.
      l().due_ns = OnDue(l().due_ns, interval_, now_, kIdle).next_ns;
      return;
    }
    const std::int64_t busy_until =
        InFlight(l().phase) ? l().deadline_ns : kIdle;
    const Tick tick = OnDue(l().due_ns, interval_, now_, busy_until);
    if (tick.late != 0) Do(Act::kLate, tick.late);
    const std::int64_t due = l().due_ns;
    l().due_ns = tick.next_ns;
    if (tick.start) Probe();
    if (tick.wait) {
      l().phase = Phase::kWaiting;
      l().waiting_due_ns = due;
    }
  }

  // A probe is to be made now.
  void Probe() {
    switch (l().knows) {
      case Knows::kAddress:
        l().phase = Phase::kStarting;
        Do(Act::kStart);
        break;
      case Knows::kPending:
        l().phase = Phase::kHeld;
        break;
      case Knows::kNothing:
        l().phase = Phase::kIdle;
        Do(Act::kNoAddress);
        break;
    }
  }

  void Ended(End end) {
    const Phase p = l().phase;
    // Gone: its probe was cancelled, and reports nothing.
    if (!InFlight(p) && p != Phase::kStarting) return;
    if (end == End::kReport) Do(Act::kReport);
    if (end == End::kSkipped) Do(Act::kSkip);
    l().expired = false;
    if (p == Phase::kWaiting) {
      if (StartedLate(l().waiting_due_ns, now_)) Do(Act::kLate, 1);
      Probe();
    } else {
      l().phase = p == Phase::kDraining ? Phase::kStopped : Phase::kIdle;
    }
  }

  void Looked(bool ok) {
    const Phase p = l().phase;
    if (Stopping(p) || p == Phase::kGone || p == Phase::kNew) return;
    // A failed lookup is no probe: the last address, if any, stays and is
    // probed on.
    if (ok) {
      l().knows = Knows::kAddress;
      Do(Act::kUseAddress);
    } else if (l().knows == Knows::kPending) {
      l().knows = Knows::kNothing;
    }
    Do(Act::kTell);
    if (p == Phase::kHeld) Probe();
  }

  void Stop() {
    switch (l().phase) {
      case Phase::kNew:
      case Phase::kIdle:
      case Phase::kHeld:
        l().phase = Phase::kStopped;
        break;
      case Phase::kInFlight:
      case Phase::kWaiting:
        // The probe in flight ends within its time-out and is reported;
        // none starts after it.
        l().phase = Phase::kDraining;
        break;
      default:
        break;
    }
  }

  void Gone() {
    const Phase p = l().phase;
    if (p == Phase::kGone) return;
    if (InFlight(p) || p == Phase::kStarting) Do(Act::kCancel);
    Do(Act::kForget);
    l().phase = Phase::kGone;
    l().expired = false;
  }

  const std::int64_t now_;
  const std::int64_t interval_;
  LifeStep step_;
};

}  // namespace

LifeEvent LifeEvent::Added(std::size_t index, std::size_t count, Knows knows) {
  LifeEvent e;
  e.kind = Kind::kAdded;
  e.index = index;
  e.count = count;
  e.knows = knows;
  return e;
}

LifeEvent LifeEvent::Wake() { return {}; }

LifeEvent LifeEvent::Looked(bool ok) {
  LifeEvent e;
  e.kind = Kind::kLooked;
  e.ok = ok;
  return e;
}

LifeEvent LifeEvent::Launched(std::int64_t deadline_ns) {
  LifeEvent e;
  e.kind = Kind::kLaunched;
  e.deadline_ns = deadline_ns;
  return e;
}

LifeEvent LifeEvent::Ended(End end) {
  LifeEvent e;
  e.kind = Kind::kEnded;
  e.end = end;
  return e;
}

LifeEvent LifeEvent::Stop() {
  LifeEvent e;
  e.kind = Kind::kStop;
  return e;
}

LifeEvent LifeEvent::Gone() {
  LifeEvent e;
  e.kind = Kind::kGone;
  return e;
}

void LifeActions::Add(LifeAction a) {
  // kMost is above what any step does (a wake: expire, late, start, arm).
  if (size_ < kMost) items_[size_++] = a;
}

LifeStep Step(const Life& life, const LifeEvent& e, std::int64_t now_ns,
              std::int64_t interval_ns) {
  return Stepper(life, now_ns, interval_ns).Run(e);
}

}  // namespace ferrow_exporter
