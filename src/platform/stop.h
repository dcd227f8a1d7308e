#ifndef FERROW_PLATFORM_STOP_H_
#define FERROW_PLATFORM_STOP_H_

#include <cstdint>

namespace platform {

// Receives a stop request: interrupt (2) or termination (15). It may run
// in signal context, so it must be async-signal-safe: lock-free atomics
// and Wakeup::Post only.
using StopSink = void (*)(void* context, int signal);

// From this call on, interrupt and termination requests no longer end the
// process: each one is handed to sink, with context, as it arrives. Call
// it once, before any other thread exists. Never unregistered.
void RegisterStop(StopSink sink, void* context);

// Once a stop request has been taken, the process must end in bounded
// time even when standard output never drains (both tasks would sit in a
// write). Called when the run's wait has ended: from then on, a stop
// request (one already delivered included) ends the process with status 0
// at most kStopGraceNs later, if it has not ended by then. Until a stop
// has been taken this takes over nothing a caller may have set up, and
// after it no signal either: on POSIX an alarm, one inherited across exec
// too, keeps its default effect, and a blocked SIGALRM does not matter.
void BoundStops();
constexpr std::int64_t kStopGraceNs = 5000000000;

// Called once the summary is written. Where a stop request ends the process
// as soon as it has been handled (a Windows console that is closing), the
// platform holds the process open until this call, as long as it may.
void SummaryWritten();

}  // namespace platform

#endif  // FERROW_PLATFORM_STOP_H_
