#ifndef FERROW_PLATFORM_TCP_INFO_H_
#define FERROW_PLATFORM_TCP_INFO_H_

#include <cstdint>

// The kernel's own round-trip time of a TCP connection. Read right after
// the handshake, it is the time from the SYN to its SYN/ACK as the stack
// saw them, free of the wait for the program to be woken. After a SYN sent
// again it is the round trip of the last SYN only, so the SYNs sent again
// are read with it.
namespace platform {

// Whether this system gives the figure (on POSIX CheckConnect of
// tcp_connect.h reads it with the connection's state).
bool HaveKernelRtt();

// Windows, for a connection Asio completed itself (IOCP) and for
// CheckConnect: the RTT in microseconds of a connected SOCKET and the SYNs
// it sent again; false where the system gives none.
bool KernelRttMicros(std::intptr_t socket, std::int64_t* micros,
                     std::int64_t* syn_retransmits);

// The SYNs a socket (connecting, or failed) has sent again so far; 0 where
// the system does not tell.
std::int64_t SynRetransmits(std::intptr_t socket);

// Linux's tcp_info: before the handshake ends, tcpi_retransmits counts the
// SYN's time-outs; once it is made that count is cleared, and
// tcpi_total_retrans keeps the retransmissions, which were the SYN's.
template <typename LinuxTcpInfo>
std::int64_t SynRetransmitsOf(const LinuxTcpInfo& info) {
  const std::int64_t total = info.tcpi_total_retrans;
  const std::int64_t current = info.tcpi_retransmits;
  return total > current ? total : current;
}

}  // namespace platform

#endif  // FERROW_PLATFORM_TCP_INFO_H_
