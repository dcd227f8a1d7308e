#ifndef FERROW_PLATFORM_TIMER_PERIOD_H_
#define FERROW_PLATFORM_TIMER_PERIOD_H_

namespace platform {

// Asks for timers that wake within a millisecond or so of their time, for
// the rest of the process, where the system's own period is coarser.
void AskFineTimerPeriod();

}  // namespace platform

#endif  // FERROW_PLATFORM_TIMER_PERIOD_H_
