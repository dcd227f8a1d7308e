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
  Stepper(const Life& life, std::int64_t now_ns, std::int64_t interval_ns,
          std::int64_t slack_ns)
      : now_(now_ns), interval_(interval_ns), slack_(slack_ns) {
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
      case LifeEvent::Kind::kChosen:
        Chosen(e.ok);
        break;
      case LifeEvent::Kind::kLaunched:
        if (life_.phase == Phase::kStarting) {
          life_.phase = Phase::kInFlight;
          life_.deadline_ns = e.deadline_ns;
          life_.expired = false;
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
    if (life_.phase != Phase::kStarting) {
      const std::int64_t at = NextWake(life_);
      if (at != life_.armed_ns) {
        Do(at == kNeverNs ? Act::kDisarm : Act::kArm, at == kNeverNs ? 0 : at);
        life_.armed_ns = at;
      }
    }
    return step_;
  }

 private:
  void Do(Act kind, std::int64_t n = 0) { step_.actions.Add({kind, n}); }

  void Added(const LifeEvent& e) {
    // A key kept in a new set is not added again: only a new life, or
    // one gone before, is scheduled.
    if (life_.phase != Phase::kNew && life_.phase != Phase::kGone) return;
    Life fresh;
    fresh.phase = Phase::kIdle;
    fresh.knows = e.knows;
    fresh.due_ns = now_ + FirstOffset(e.index, e.count, interval_);
    fresh.armed_ns = life_.armed_ns;
    life_ = fresh;
  }

  void Wake() {
    const Phase p = life_.phase;
    // Gone, its timer was cancelled; a probe asked for is answered first.
    if (p == Phase::kGone || p == Phase::kNew || p == Phase::kStarting) return;
    life_.armed_ns = kNeverNs;  // it went off
    if (InFlight(life_.phase) && !life_.expired && now_ >= life_.deadline_ns) {
      life_.expired = true;
      Do(Act::kExpire);
    }
    // Early by the slack at most: the start moves, the grid does not.
    if (!Stopping(life_.phase) && now_ >= life_.due_ns - slack_) Due();
  }

  void Due() {
    if (life_.phase == Phase::kHeld) {
      // Its first lookup is still under way: the probe held stands for
      // this due time too, and waiting for a name server is no lateness
      // of ours.
      life_.due_ns = OnDue(life_.due_ns, interval_, now_, kIdle).next_ns;
      return;
    }
    const std::int64_t busy_until =
        InFlight(life_.phase) ? life_.deadline_ns : kIdle;
    const Tick tick = OnDue(life_.due_ns, interval_, now_, busy_until);
    if (tick.late != 0) Do(Act::kLate, tick.late);
    const std::int64_t due = life_.due_ns;
    life_.due_ns = tick.next_ns;
    if (tick.start) Probe();
    if (tick.wait) {
      life_.phase = Phase::kWaiting;
      life_.waiting_due_ns = due;
    }
  }

  // A probe is to be made now.
  void Probe() {
    switch (life_.knows) {
      case Knows::kAddress:
        life_.phase = Phase::kStarting;
        Do(Act::kStart);
        break;
      case Knows::kPending:
        life_.phase = Phase::kHeld;
        break;
      case Knows::kNothing:
        life_.phase = Phase::kIdle;
        Do(Act::kNoAddress);
        break;
    }
  }

  void Ended(End end) {
    const Phase p = life_.phase;
    // Gone: its probe was cancelled, and reports nothing.
    if (!InFlight(p) && p != Phase::kStarting) return;
    if (end == End::kReport) Do(Act::kReport);
    if (end == End::kSkipped) Do(Act::kSkip);
    life_.expired = false;
    if (p == Phase::kWaiting) {
      if (StartedLate(life_.waiting_due_ns, now_)) Do(Act::kLate, 1);
      Probe();
    } else {
      life_.phase = p == Phase::kDraining ? Phase::kStopped : Phase::kIdle;
    }
  }

  void Looked(bool ok) {
    const Phase p = life_.phase;
    if (Stopping(p) || p == Phase::kGone || p == Phase::kNew) return;
    // A failed lookup is no probe: the last address, if any, stays and is
    // probed on.
    if (ok) {
      life_.knows = Knows::kAddress;
      Do(Act::kUseAddress);
    } else if (life_.knows == Knows::kPending) {
      life_.knows = Knows::kNothing;
    }
    Do(Act::kTell);
    if (p == Phase::kHeld) Probe();
  }

  void Chosen(bool ok) {
    const Phase p = life_.phase;
    if (Stopping(p) || p == Phase::kGone || p == Phase::kNew) return;
    // Still waiting for its first lookup, which chooses.
    if (life_.knows == Knows::kPending) return;
    life_.knows = ok ? Knows::kAddress : Knows::kNothing;
    if (ok) Do(Act::kUseAddress);
    Do(Act::kTell);
  }

  void Stop() {
    switch (life_.phase) {
      case Phase::kNew:
      case Phase::kIdle:
      case Phase::kHeld:
        life_.phase = Phase::kStopped;
        break;
      case Phase::kInFlight:
      case Phase::kWaiting:
        // The probe in flight ends within its time-out and is reported;
        // none starts after it.
        life_.phase = Phase::kDraining;
        break;
      default:
        break;
    }
  }

  void Gone() {
    const Phase p = life_.phase;
    if (p == Phase::kGone) return;
    if (InFlight(p) || p == Phase::kStarting) Do(Act::kCancel);
    Do(Act::kForget);
    life_.phase = Phase::kGone;
    life_.expired = false;
  }

  const std::int64_t now_;
  const std::int64_t interval_;
  const std::int64_t slack_;
  LifeStep step_;
  Life& life_ = step_.life;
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

LifeEvent LifeEvent::Chosen(bool ok) {
  LifeEvent e;
  e.kind = Kind::kChosen;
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
              std::int64_t interval_ns, std::int64_t slack_ns) {
  return Stepper(life, now_ns, interval_ns, slack_ns).Run(e);
}

}  // namespace ferrow_exporter
