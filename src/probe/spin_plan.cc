#include "probe/spin_plan.h"

#include <algorithm>

namespace probe {
namespace {

void Add(Recent* r, std::int64_t ns) {
  r->ns[r->next] = ns;
  r->next = (r->next + 1) % kSpinHistory;
  r->count = std::min(r->count + 1, kSpinHistory);
}

// Insertion sort of at most eight: std::sort on a part of the array trips a
// false -Warray-bounds in GCC 12.
std::array<std::int64_t, kSpinHistory> Sorted(const Recent& r) {
  std::array<std::int64_t, kSpinHistory> s{};
  for (std::size_t i = 0; i < r.count; ++i) {
    std::size_t j = i;
    for (; j > 0 && s[j - 1] > r.ns[i]; --j) s[j] = s[j - 1];
    s[j] = r.ns[i];
  }
  return s;
}

}  // namespace

void Remember(ReplyHistory* history, bool connected, std::int64_t elapsed_ns,
              std::int64_t late_ns) {
  if (late_ns >= 0) Add(&history->late, late_ns);
  if (connected) {
    Add(&history->replies, elapsed_ns);
  } else {
    history->replies = Recent{};
  }
}

platform::SpinWindow PlanSpin(const ReplyHistory& history,
                              std::int64_t pause_ns, std::int64_t timeout_ns) {
  const Recent& r = history.replies;
  if (r.count == 0 || timeout_ns < 0) return {};
  const std::array<std::int64_t, kSpinHistory> replies = Sorted(r);
  const std::int64_t fastest = replies[0];
  const std::int64_t slowest = replies[r.count - (r.count >= 5 ? 2 : 1)];
  std::int64_t late = kSpinLateGuessNs;
  if (history.late.count > 0) {
    late = Sorted(history.late)[history.late.count - 1];
  }
  const std::int64_t cap = std::min(kSpinMaxNs, pause_ns / kSpinPauseShare);
  platform::SpinWindow w;
  if (slowest - fastest > cap) return {};
  // The lead gives way first, then the tail: the lead only covers a wake-up
  // later than usual, while the answer is due in the replies' own span and,
  // more often than before it, just after.
  w.until_ns = std::min(slowest + kSpinTailNs, fastest + cap);
  w.from_ns = std::max(fastest - late, w.until_ns - cap);
  w.from_ns = std::max<std::int64_t>(0, w.from_ns);
  if (timeout_ns > 0) w.until_ns = std::min(w.until_ns, timeout_ns);
  if (w.until_ns <= w.from_ns) return {};
  return w;
}

}  // namespace probe
