#ifndef FERROW_PLATFORM_DEADLINE_H_
#define FERROW_PLATFORM_DEADLINE_H_

#include <cstdint>

namespace platform {

// The deadline of a connection attempt that started at start, on the clock
// of platform/clock.h: 0 for no deadline (a zero time-out), saturated at the
// clock's end. False for a negative time-out, which fails at once. From the
// start the connector has read already, so that one reading of the clock
// serves both. Shared by the connectors of every platform.
bool DeadlineFor(std::int64_t start, std::int64_t timeout_ns,
                 std::int64_t* deadline);

}  // namespace platform

#endif  // FERROW_PLATFORM_DEADLINE_H_
