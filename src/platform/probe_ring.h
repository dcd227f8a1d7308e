#ifndef FERROW_PLATFORM_PROBE_RING_H_
#define FERROW_PLATFORM_PROBE_RING_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "inet/address.h"

// A loop's probes through a Linux io_uring: their connections queued and
// handed to the kernel together, one call for a round's worth, and their
// closes queued behind them; what came of each read from the ring without
// a call, when the loop asks at its ticks: the kernel neither wakes nor
// interrupts the loop for them. Only the loop's thread uses it. Where there is
// no ring (another system, a kernel without the operations, io_uring refused)
// Open gives none and the loop waits for writability instead (tcp_connect.h).
namespace platform {

// Where a queued connection goes: held by its caller until it completes,
// as the kernel may read it only then.
struct RingAddress {
  alignas(8) unsigned char bytes[128];
  unsigned len = 0;
};

class ProbeRing {
 public:
  // What a connection came to: its token, and 0 or a negated errno.
  struct Completion {
    void* token;
    int result;
  };

  // None where the ring or its operations cannot be had; a test's
  // FERROW_EXPORTER_RING=0 in the environment forces none.
  static std::unique_ptr<ProbeRing> Open();
  virtual ~ProbeRing() = default;

  // The descriptor that is readable while completions wait.
  virtual std::intptr_t Fd() const = 0;
  // Queues the connection of socket to to; token, never null, comes back
  // with its completion. False: to is no address of a socket here.
  virtual bool Connect(std::intptr_t socket, const inet::Endpoint& to,
                       RingAddress* address, void* token) = 0;
  // Queues the end of token's connection: it completes (cancelled) soon.
  virtual void Cancel(void* token) = 0;
  // Queues the close of socket.
  virtual void Close(std::intptr_t socket) = 0;
  // Hands what is queued to the kernel; with events, has the kernel post
  // the completions that came meanwhile too (a ring whose completions wait
  // to be asked for). The first call ties the ring to its caller's thread.
  virtual void Submit(bool events) = 0;
  // How many wait to be handed over.
  virtual std::size_t Queued() const = 0;
  // The completions posted, at most n, without waiting.
  virtual std::size_t Take(Completion* out, std::size_t n) = 0;
};

}  // namespace platform

#endif  // FERROW_PLATFORM_PROBE_RING_H_
