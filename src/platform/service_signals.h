#ifndef FERROW_PLATFORM_SERVICE_SIGNALS_H_
#define FERROW_PLATFORM_SERVICE_SIGNALS_H_

#include <cstdint>

// What the operator of a long-running service asks of it, a stop or a
// reload of its configuration, kept for the service's loop to wait for:
// the stop service (stop.h) with a service's policy.
namespace platform {

enum ServiceRequest : unsigned {
  kStopRequest = 1,    // POSIX: SIGTERM, SIGINT; Windows: the console's
  kReloadRequest = 2,  // POSIX: SIGHUP; Windows has none
};

// From this call on, those requests no longer end the process: each one is
// kept for WaitServiceRequests. Once a stop has been asked, the process
// ends with status 0 at most bound_ns later if it has not ended by then,
// even with every other thread stuck (an output nobody reads). On POSIX, a
// write to a closed pipe or socket fails instead of ending the process.
// Call once, before any other thread exists; call FinalOutputWritten (stop.h)
// once the last output is out, for a console that is closing.
void CatchServiceRequests(std::int64_t bound_ns);

// Waits until deadline_ns at most, on the clock of platform/clock.h (one
// past: not at all), for a request; returns those that came since the last
// call, or-ed, 0 for none.
unsigned WaitServiceRequests(std::int64_t deadline_ns);

}  // namespace platform

#endif  // FERROW_PLATFORM_SERVICE_SIGNALS_H_
