#include "platform/timer_period.h"

#include <windows.h>
// After windows.h: it needs its types.
#include <timeapi.h>

namespace platform {

// Waitable timers, which Asio's IOCP loop sleeps on, follow the system's
// timer period: 15.6 ms unless asked, more than a probe may be late. Never
// ended: it lasts as long as the process.
void AskFineTimerPeriod() { timeBeginPeriod(1); }

}  // namespace platform
