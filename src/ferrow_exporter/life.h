#ifndef FERROW_FERROW_EXPORTER_LIFE_H_
#define FERROW_FERROW_EXPORTER_LIFE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

// A fleet target's life, from its first due time to its removal or the
// fleet's stop: what it waits for, and what the probing loop is to do at
// each event. Pure: the loop reads the clock, owns the timers and sockets,
// and does what a step says.
namespace ferrow_exporter {

// A time that never comes: a timer not armed.
inline constexpr std::int64_t kNeverNs =
    std::numeric_limits<std::int64_t>::max();

enum class Phase : std::uint8_t {
  kNew,       // not scheduled yet
  kIdle,      // waits for its due time
  kHeld,      // a probe due, held until the first lookup of its name ends
  kStarting,  // a probe asked for: the loop tells next how it started
  kInFlight,  // a probe in flight
  kWaiting,   // in flight, and the next probe starts when it ends
  kDraining,  // the fleet stops; a probe still in flight, reported
  kStopped,   // the fleet stops; nothing in flight
  kGone,      // out of the fleet's set: nothing more, not even reports
};

// What is known of the address a target is probed at.
enum class Knows : std::uint8_t {
  kPending,  // a name whose first lookup is under way
  kNothing,  // none: each probe due fails, lookup
  kAddress,
};

struct Life {
  Phase phase = Phase::kNew;
  Knows knows = Knows::kPending;
  bool expired = false;  // the probe in flight was timed out: it ends next
  std::int64_t due_ns = 0;
  // kWaiting: the due time the probe to start stands for (its lateness).
  std::int64_t waiting_due_ns = 0;
  std::int64_t deadline_ns = 0;      // a probe in flight times out then
  std::int64_t armed_ns = kNeverNs;  // the timer's; kNeverNs: not armed
};

// How a probe ended, for the loop to report.
enum class End : std::uint8_t {
  kReport,   // its outcome goes to the sink
  kNothing,  // nothing to report: a reply faster than counts, or lost
  kSkipped,  // no descriptor to be had: no probe made
};

struct LifeEvent {
  enum class Kind : std::uint8_t {
    kAdded,     // new in the set: the index-th of count new ones
    kWake,      // its timer went off
    kLooked,    // a lookup of its name came back, ok or not
    kChosen,    // its address chosen again from the last lookup's answer
    kLaunched,  // the probe asked for is in flight until deadline_ns
    kEnded,     // the probe asked for or in flight ended
    kStop,      // the fleet stops
    kGone,      // out of the set
  };
  Kind kind = Kind::kWake;
  Knows knows = Knows::kPending;     // kAdded
  bool ok = false;                   // kLooked, kChosen
  End end = End::kNothing;           // kEnded
  std::size_t index = 0, count = 0;  // kAdded
  std::int64_t deadline_ns = 0;      // kLaunched

  static LifeEvent Added(std::size_t index, std::size_t count, Knows knows);
  static LifeEvent Wake();
  static LifeEvent Looked(bool ok);
  static LifeEvent Chosen(bool ok);
  static LifeEvent Launched(std::int64_t deadline_ns);
  static LifeEvent Ended(End end);
  static LifeEvent Stop();
  static LifeEvent Gone();
};

struct LifeAction {
  enum class Kind : std::uint8_t {
    kArm,         // arm the timer at at_ns, in place of any earlier time
    kDisarm,      // cancel the timer
    kStart,       // start a probe; answer with kLaunched or kEnded
    kExpire,      // time the probe in flight out now; it ends (kEnded) next
    kCancel,      // end the probe in flight with no outcome
    kLate,        // count n late probes
    kSkip,        // count a probe skipped for want of a descriptor
    kReport,      // report the ended probe's outcome
    kNoAddress,   // report a probe failed, lookup, as there is no address
    kUseAddress,  // probe the address just looked up from now on
    kTell,        // tell the lookup, with the address probed if any
    kForget,      // drop what is kept for it: it is out of the set
  };
  Kind kind = Kind::kArm;
  std::int64_t n = 0;  // kArm: the time; kLate: how many

  friend bool operator==(const LifeAction&, const LifeAction&) = default;
};

// A step's actions, in the order the loop does them. Never more than a few:
// no allocation on the loop's way.
class LifeActions {
 public:
  static constexpr std::size_t kMost = 6;

  void Add(LifeAction a);
  std::span<const LifeAction> All() const { return {items_.data(), size_}; }

 private:
  std::array<LifeAction, kMost> items_{};
  std::size_t size_ = 0;
};

struct LifeStep {
  Life life;
  LifeActions actions;
};

// What event e at now_ns makes of life, on a schedule of interval_ns.
//
// A wake-up up to slack_ns before a due time starts its probe: a loop woken
// for one starts every probe due within the slack at once. Only the start
// moves: the next due time stays due + interval, a probe started early is
// not late, and a time-out still comes at its deadline.
//
// The first due time of the index-th of count new ones is spread over one
// interval from now (FirstOffset); a key kept in a new set gets no event
// and keeps its schedule. A due time starts a probe, or with one in flight
// counts late or waits for it (OnDue): a probe started more than kLateNs
// after its due time is late. A target with no address yet holds the
// probe for the first lookup of its name, through as many due times as
// it takes, none late; a lookup that finds none fails it (kNoAddress),
// and each later due one. A failed lookup is no probe and keeps the
// address. A choice made again (its family changed) that finds none
// leaves it none: the address of the other family is not its own. Once
// stopping, no probe starts and only the time-out of the one in flight
// keeps the timer; once gone, an event does nothing: the probe in flight
// is cancelled, so that it reports nothing. A kStart is
// the last of a step's actions and the loop's answer the next event;
// until then the timer is left as it is.
LifeStep Step(const Life& life, const LifeEvent& e, std::int64_t now_ns,
              std::int64_t interval_ns, std::int64_t slack_ns = 0);

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_LIFE_H_
