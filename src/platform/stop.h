#ifndef FERROW_PLATFORM_STOP_H_
#define FERROW_PLATFORM_STOP_H_

#include <functional>

namespace platform {

// From this call on, interrupt (2) and termination (15) requests no longer
// end the process: each one is handed to deliver, with its number, on a
// thread of the platform's (never in signal context). Call it once, before
// any other thread exists. Never unregistered.
void RegisterStop(std::function<void(int)> deliver);

}  // namespace platform

#endif  // FERROW_PLATFORM_STOP_H_
