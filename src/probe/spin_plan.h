#ifndef FERROW_PROBE_SPIN_PLAN_H_
#define FERROW_PROBE_SPIN_PLAN_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/spin.h"

// When the connector polls without sleeping: only around the moment the
// recent handshakes to the target say the answer is due, and never for long.
namespace probe {

constexpr std::size_t kSpinHistory = 8;
// Polling starts before the fastest recent reply by the latest of the recent
// wake-ups from the sleep to the window (the lead), and ends this long after
// the slowest. Before any wake-up has been seen, it is taken as
// kSpinLateGuessNs. The latest, not a typical one: a wake-up that comes after
// the answer makes that probe's timing no better than without the spin. No
// more lead than that: a reply faster than all the recent ones is rare, and
// a wider margin for it would be paid in polling on every probe. The tail is
// longer: on a delayed link a reply later than the recent ones misses the
// window far more often than one earlier than them.
constexpr std::int64_t kSpinTailNs = 300000;
constexpr std::int64_t kSpinLateGuessNs = 100000;
// No window is longer than this, nor than 1/kSpinPauseShare of the pause.
constexpr std::int64_t kSpinMaxNs = 1000000;
constexpr std::int64_t kSpinPauseShare = 50;

// The latest values of a quantity, oldest overwritten first.
struct Recent {
  std::array<std::int64_t, kSpinHistory> ns{};
  std::size_t count = 0;
  std::size_t next = 0;
};

struct ReplyHistory {
  Recent replies;  // handshake times since the last failure
  Recent late;     // how late the sleeps to the window woke, at least
};

// Adds a connection's outcome and, when it is known (>= 0), how late its
// sleep to the window woke. A failure empties the replies: whatever made it
// fail may have changed the path, and a time-out says nothing of when the
// next answer is due. The wake-ups are the machine's and stay.
void Remember(ReplyHistory* history, bool connected, std::int64_t elapsed_ns,
              std::int64_t late_ns);

// The window for the next connection: empty with no reply since the last
// failure, when the recent replies alone span more than the cap, and when it
// would open only after the time-out. Otherwise it spans the recent replies
// (from five on without the slowest, so that one late stray does not
// stretch it; a fast one stays, as a reply before the window is timed no
// better than without it) plus as much of the tail, and then of the lead,
// as the cap leaves, and it ends by the time-out.
platform::SpinWindow PlanSpin(const ReplyHistory& history,
                              std::int64_t pause_ns, std::int64_t timeout_ns);

}  // namespace probe

#endif  // FERROW_PROBE_SPIN_PLAN_H_
