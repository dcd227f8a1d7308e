#include "platform/spin.h"

#ifdef FERROW_SPIN_TRACE
#include <cinttypes>
#include <cstdio>

#include <unistd.h>
#endif

namespace platform {
namespace {

// The first look after a sleep to the window tells how late the sleep
// ended. Woken by the answer inside the window, the timer had not fired yet:
// it tells the least it would have taken.
void NoteWake(SpinWait* wait, std::int64_t now) {
  if (!wait->sleeping_to_window) return;
  wait->sleeping_to_window = false;
  const std::int64_t late = now - wait->start - wait->window.from_ns;
  if (late >= 0) wait->window.late_ns = late;
}

}  // namespace

bool NextWait(SpinWait* wait, std::int64_t now, std::int64_t* block_ns) {
  NoteWake(wait, now);
  if (wait->deadline != 0 && now >= wait->deadline) return false;
  const std::int64_t left = wait->deadline == 0 ? -1 : wait->deadline - now;
  const SpinWindow& w = wait->window;
  const std::int64_t t = now - wait->start;
  if (w.until_ns > w.from_ns && t < w.until_ns) {
    if (t < w.from_ns) {
      const std::int64_t to_window = w.from_ns - t;
      wait->sleeping_to_window = left < 0 || left >= to_window;
      *block_ns = wait->sleeping_to_window ? to_window : left;
    } else {
      *block_ns = 0;
    }
  } else {
    *block_ns = left;
  }
  if (!wait->spin_over) {
    if (*block_ns == 0 && wait->spin_began < 0) wait->spin_began = now;
    if (wait->spin_began >= 0) {
      wait->spin_last = now;
      wait->spin_over = *block_ns != 0;
    }
  }
  return true;
}

void Ready(SpinWait* wait, std::int64_t now) {
  NoteWake(wait, now);
  wait->ready = now;
}

std::int64_t SpunNs(const SpinWait& wait) {
  return wait.spin_began < 0 ? 0 : wait.spin_last - wait.spin_began;
}

void TraceSpin([[maybe_unused]] const SpinWait& wait) {
#ifdef FERROW_SPIN_TRACE
  char line[160];
  const std::int64_t ready = wait.ready < 0 ? -1 : wait.ready - wait.start;
  const int n =
      std::snprintf(line, sizeof line,
                    "spin_ns=%" PRId64 " from=%" PRId64 " until=%" PRId64
                    " late=%" PRId64 " ready=%" PRId64 "\n",
                    SpunNs(wait), wait.window.from_ns, wait.window.until_ns,
                    wait.window.late_ns, ready);
  if (::write(2, line, static_cast<std::size_t>(n)) < 0) return;
#endif
}

}  // namespace platform
