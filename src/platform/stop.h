#ifndef FERROW_PLATFORM_STOP_H_
#define FERROW_PLATFORM_STOP_H_

#include <functional>

namespace platform {

// From this call on, interrupt (2) and termination (15) requests no longer
// end the process: each one is handed to deliver, with its number, on a
// thread of the platform's (never in signal context). Call it once, before
// any other thread exists. Never unregistered.
void RegisterStop(std::function<void(int)> deliver);

// Called once the summary is written. Where a stop request ends the process
// as soon as it has been handled (a Windows console that is closing), the
// platform holds the process open until this call, as long as it may.
void SummaryWritten();

}  // namespace platform

#endif  // FERROW_PLATFORM_STOP_H_
