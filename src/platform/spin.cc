#include "platform/spin.h"

namespace platform {
namespace {

// The first look after a sleep to the window tells how late the sleep
// ended. Woken by the answer inside the window, the timer had not fired yet:
// it tells the least it would have taken.
void NoteWake(SpinWait* wait, std::int64_t now) {
  if (!wait->sleeping_to_window) return;
  wait->sleeping_to_window = false;
  const std::int64_t late = now - wait->start - wait->window.from_ns;
  if (late >= 0) wait->late_ns = late;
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
  return true;
}

void Ready(SpinWait* wait, std::int64_t now) { NoteWake(wait, now); }

}  // namespace platform
