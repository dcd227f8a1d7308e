#ifndef FERROW_PLATFORM_STOP_H_
#define FERROW_PLATFORM_STOP_H_

#include <cstdint>

// Stop requests (Ctrl+C, termination) and the bound on the time a process
// takes to end after one, for every program; each says how it takes them.
namespace platform {

// Receives a stop request: interrupt (2), termination (15) or, on POSIX,
// hang-up (1); or another request: kInterim, for an interim summary, or
// kReload, to read the configuration again. It may run in signal context,
// so it must be async-signal-safe: lock-free atomics, write(2) and
// Wakeup::Post only.
using StopSink = void (*)(void* context, int signal);
inline constexpr int kInterim = 0;
inline constexpr int kReload = -1;

constexpr std::int64_t kStopGraceNs = 5000000000;

// What a program makes of stops. The defaults are ferrow's.
struct StopPolicy {
  // POSIX: a hang-up (SIGHUP) is a stop too; or, with reload, a request to
  // reload (kReload), as a service takes it.
  bool hangup = false;
  bool reload = false;
  // POSIX: SIGUSR1 and SIGQUIT ask for an interim summary (kInterim).
  bool interim = false;
  // POSIX: a stop or interim signal that was ignored when the program
  // started stays so (nohup's SIGHUP, a background job's SIGINT); a reload
  // is taken all the same.
  bool keep_ignored = true;
  // POSIX: a write to a closed pipe or socket fails instead of ending the
  // process (SIGPIPE ignored), for a program that outlives its clients.
  bool broken_pipe_fails = false;
  // Only the first stop is taken: the next one of any kind meets the
  // system's default and ends the process at once.
  bool second_ends = false;
  // Windows: closing the console, logging off and shutting down are
  // termination requests, and the handler then holds the process open
  // until FinalOutputWritten (the process ends when it returns). Else they
  // end the process at once.
  bool close_events = true;
  // The bound: bound_ns after the first stop (bound_at_stop), or after
  // the later of a stop and BoundStops, the process ends if it has not
  // ended by then, even when every thread is stuck in a write. It writes
  // bound_message (a literal, or none) to standard error only if that
  // takes it at once, and ends with bound_status. On POSIX a timer that
  // the stop sets serves it, so that no thread waits for a stop that may
  // never come; its signal is a real-time one of the program's own: an alarm,
  // one inherited across exec too, keeps its default effect, and a blocked
  // SIGALRM does not matter.
  bool bound_at_stop = false;
  std::int64_t bound_ns = kStopGraceNs;
  int bound_status = 0;
  const char* bound_message = nullptr;
};

// From this call on, the requests above no longer have their default
// effect: each one is handed to sink, with context, as it arrives. On
// POSIX it also unblocks SIGINT, SIGTERM, SIGHUP and the signals it takes,
// which a parent's mask may have left blocked across exec; one the parent
// ignored stays so as keep_ignored says. Call it once, before
// any other thread exists (the tests of a platform may call it again).
// Never unregistered.
void RegisterStop(StopSink sink, void* context, const StopPolicy& policy = {});

// Once a stop request has been taken, the process must end in bounded
// time even when standard output never drains. Without bound_at_stop,
// called when the run's wait has ended: from then on, a stop request (one
// already delivered included) ends the process at most bound_ns later.
void BoundStops();

// Called once the summary is written. Where a stop request ends the process
// as soon as it has been handled (a Windows console that is closing), the
// platform holds the process open until this call, as long as it may.
void FinalOutputWritten();

// Called first on a thread of the program's own that writes, so that the
// requests go to the other threads: a thread stuck in a write could hold
// back a signal it got, where a runtime defers handlers (ThreadSanitizer).
void LeaveSignalsToOthers();

// Between the two calls, on the thread that took the requests, the threads
// it starts block every signal and leave the requests to it: a runtime
// that defers a handler until the thread's wait ends (ThreadSanitizer)
// could otherwise hold a stop back for as long as a worker's wait lasts.
// The second call puts the calling thread's own mask back as it was.
void HoldSignalsForThreads();
void ReleaseSignalsForThreads();

}  // namespace platform

#endif  // FERROW_PLATFORM_STOP_H_
