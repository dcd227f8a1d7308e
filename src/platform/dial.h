#ifndef FERROW_PLATFORM_DIAL_H_
#define FERROW_PLATFORM_DIAL_H_

#include <cstdint>
#include <string>

#include "filter/address.h"

namespace platform {

// Splits a dial address "a.b.c.d:port" or "[v6]:port" into the address
// bytes and the port. False when it is not of that form. Shared by the
// connectors of every platform.
bool SplitDial(const std::string& dial, filter::Address* addr,
               std::uint16_t* port);

// The deadline of a connection attempt started now, on the clock of
// platform/clock.h: 0 for no deadline (a zero time-out), saturated at the
// clock's end. False for a negative time-out, which fails at once.
bool DeadlineFor(std::int64_t timeout_ns, std::int64_t* deadline);

}  // namespace platform

#endif  // FERROW_PLATFORM_DIAL_H_
