#ifndef FERROW_PLATFORM_TCP_INFO_H_
#define FERROW_PLATFORM_TCP_INFO_H_

#include <cstdint>

// The kernel's own round-trip time of a TCP connection. Read right after
// the handshake, it is the time from the SYN to its SYN/ACK as the stack
// saw them, free of the wait for the program to be woken.
namespace platform {

// Whether this system gives the figure (on POSIX CheckConnect of
// tcp_connect.h reads it with the connection's state).
bool HaveKernelRtt();

// Windows, where the connection completes itself: the RTT in microseconds
// of a connected SOCKET; false where the system gives none.
bool KernelRttMicros(std::intptr_t socket, std::int64_t* micros);

}  // namespace platform

#endif  // FERROW_PLATFORM_TCP_INFO_H_
