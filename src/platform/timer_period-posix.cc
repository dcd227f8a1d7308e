#include "platform/timer_period.h"

namespace platform {

// POSIX timers (timerfd, ppoll) already take nanoseconds.
void AskFineTimerPeriod() {}

}  // namespace platform
