// A readiness loop (epoll): the connection is started here and waited for
// as writability in a set of the loop's probes of its own, which the loop
// waits on as one descriptor. A probe so costs the loop no registration of
// its socket (and no calls to add, change and drop it), and the outcome is
// read in one call, not the two of Asio's own connect (a poll and
// SO_ERROR). Where the kernel gives an io_uring (probe_ring.h) the loop's
// connections go through it instead: queued and handed over together at
// the end of the loop's round, their closes queued too, and what came of
// them taken at the loop's ticks, in the same call; a probe so costs its
// socket and its TCP_INFO alone of calls of its own, and wakes nothing.
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <cstddef>
#include <cstdint>

#include "ferrow_exporter/attempt.h"
#include "platform/clock.h"
#include "platform/probe_ring.h"
#include "platform/tcp_connect.h"
#include "platform/tcp_info.h"

namespace ferrow_exporter {

namespace asio = boost::asio;
using boost::system::error_code;

// The ready set of one io_context's attempts, made with its first: waited
// for while a socket is in it, so that a loop with none runs out.
class ReadyWaiter : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit ReadyWaiter(asio::execution_context& context)
      : service(context),
        io_(static_cast<asio::io_context&>(context)),
        set_(io_) {
    ring_ = platform::ProbeRing::Open();
    error_code ec;
    if (ring_) {
      // Held so that the loop has one either way; never waited on, its
      // completions taken at the loop's ticks. The ring closes it.
      set_.assign(static_cast<int>(ring_->Fd()), ec);
      if (!ec) return;
      ring_.reset();
    }
    const std::intptr_t fd = platform::OpenReadySet();
    if (fd < 0) return;
    set_.assign(static_cast<int>(fd), ec);
    if (ec) platform::CloseProbeSocket(fd);
  }

  ~ReadyWaiter() override {
    // Closed with the ring, not by Asio.
    if (ring_) set_.release();
  }

  bool Ok() const { return set_.is_open(); }

  platform::ProbeRing* Ring() const { return ring_.get(); }

  // a's connection is queued in the ring: handed over at the end of the
  // loop's round, with the rest queued in it. What came of it is taken at
  // the loop's ticks (Reap), not as it comes: the figure is the kernel's,
  // whenever it is read.
  void Queued() {
    ++watched_;
    Flush();
  }

  // Something queued, handed over once the loop's round is done: by the
  // loop's own Reap within a round (Hold), else by a handler of its own.
  void Flush() {
    if (flushing_ || held_) return;
    flushing_ = true;
    asio::post(io_, [this] {
      flushing_ = false;
      ring_->Submit(false);
    });
  }

  // The ring's connections under way (none in a readiness loop: its set
  // tells the loop itself).
  std::size_t Pending() const { return ring_ ? watched_ : 0; }

  // Let go, what the round's outcomes queued last (closes) is handed over
  // too, even with no tick to come.
  void Hold(bool held) {
    held_ = held;
    if (!held && ring_ && ring_->Queued() > 0) Flush();
  }

  std::size_t Reap() {
    if (!ring_) return 0;
    ring_->Submit(true);
    TakeRing();
    return watched_;
  }

  // False when it cannot be watched (no set, or no room in it).
  bool Watch(Attempt* a) {
    if (!set_.is_open() ||
        !platform::WatchWritable(set_.native_handle(), a->fd_, a)) {
      return false;
    }
    ++watched_;
    if (!waiting_) Wait();
    return true;
  }

  // a's socket left the set, closed.
  void Left() {
    if (--watched_ == 0 && waiting_ && !ring_) {
      error_code ignored;
      set_.cancel(ignored);
    }
  }

 private:
  void shutdown() override {}

  void Wait() {
    waiting_ = true;
    set_.async_wait(asio::posix::stream_descriptor::wait_read,
                    [this](const error_code& ec) {
                      waiting_ = false;
                      if (!ec) Take();
                      if (watched_ > 0 && !waiting_) Wait();
                    });
  }

  void Take() {
    void* ready[256];
    std::size_t n = 0;
    do {
      n = platform::TakeReady(set_.native_handle(), ready, 256);
      for (std::size_t i = 0; i < n; ++i) {
        static_cast<Attempt*>(ready[i])->Ready();
      }
    } while (n == 256);
  }

  void TakeRing() {
    platform::ProbeRing::Completion done[256];
    std::size_t n = 0;
    do {
      n = ring_->Take(done, 256);
      for (std::size_t i = 0; i < n; ++i) {
        static_cast<Attempt*>(done[i].token)->Completed(done[i].result);
      }
    } while (n == 256);
  }

  asio::io_context& io_;
  std::unique_ptr<platform::ProbeRing> ring_;
  asio::posix::stream_descriptor set_;
  std::size_t watched_ = 0;
  bool waiting_ = false;
  bool flushing_ = false;
  bool held_ = false;
};

asio::execution_context::id ReadyWaiter::id;

bool Attempt::PrepareLoop(asio::io_context& io) {
  return asio::use_service<ReadyWaiter>(io).Ok();
}

bool Attempt::Open(bool* no_descriptors) {
  fd_ = platform::OpenProbeSocket(to_, no_descriptors);
  return fd_ >= 0;
}

std::size_t Attempt::Pending(asio::io_context& io) {
  return asio::use_service<ReadyWaiter>(io).Pending();
}

std::size_t Attempt::Reap(asio::io_context& io) {
  return asio::use_service<ReadyWaiter>(io).Reap();
}

void Attempt::Hold(asio::io_context& io, bool held) {
  asio::use_service<ReadyWaiter>(io).Hold(held);
}

const char* Attempt::LoopWaits(asio::io_context& io) {
  return asio::use_service<ReadyWaiter>(io).Ring() != nullptr ? "io_uring"
                                                              : "epoll";
}

std::intptr_t Attempt::Handle() const { return fd_; }

void Attempt::Launch() {
  ReadyWaiter& waiter = asio::use_service<ReadyWaiter>(io_);
  if (platform::ProbeRing* ring = waiter.Ring()) {
    if (ring->Connect(fd_, to_, &address_, this)) {
      // Held by the ring until its completion comes, whatever ends it.
      watched_ = shared_from_this();
      waiter.Queued();
      return;
    }
    probe::Handshake seen;
    seen.span_ns = platform::NowNs() - start_ns_;
    seen.fault = probe::kOther;
    Ended(seen);
    return;
  }
  bool connected = false;
  std::optional<probe::Reason> fault =
      platform::StartConnect(fd_, to_, &connected);
  if (!fault && !connected) {
    if (asio::use_service<ReadyWaiter>(io_).Watch(this)) {
      watched_ = shared_from_this();
      return;
    }
    fault = probe::kOther;
  }
  if (fault) {
    probe::Handshake seen;
    seen.span_ns = platform::NowNs() - start_ns_;
    seen.fault = fault;
    Ended(seen);
  } else {
    Connected({});
  }
}

// Taken at a tick: the span read here (a handshake whose SYN was sent
// again, or a failure) runs from the probe's start, before its connection
// was handed over at the end of the round, to this tick, up to 2 ms after
// it completed. The kernel's RTT, a reply's usual figure, knows no such
// delay.
void Attempt::Completed(int result) {
  std::shared_ptr<Attempt> self = std::move(watched_);
  if (!self) return;
  asio::use_service<ReadyWaiter>(io_).Left();
  // Timed out or cancelled meanwhile: its end is told already, or never.
  if (finished_ || timed_out_ || fd_ < 0) return;
  if (result == 0) {
    Connected({});
    return;
  }
  probe::Handshake seen;
  seen.span_ns = platform::NowNs() - start_ns_;
  seen.fault = platform::ReasonOfError(-result);
  seen.syn_retransmits = platform::SynRetransmits(Handle());
  Ended(seen);
}

void Attempt::Ready() {
  // Out of the set now: its end closes the socket.
  std::shared_ptr<Attempt> self = std::move(watched_);
  if (!self) return;
  asio::use_service<ReadyWaiter>(io_).Left();
  Connected({});
}

void Attempt::Abort() {
  ReadyWaiter& waiter = asio::use_service<ReadyWaiter>(io_);
  if (waiter.Ring() != nullptr) {
    // The ring holds it until the cancelled connection completes; its
    // time-out is told now.
    Shut();
    auto self = shared_from_this();
    asio::post(io_,
               [self] { self->Connected(asio::error::operation_aborted); });
    return;
  }
  std::shared_ptr<Attempt> self = std::move(watched_);
  Shut();
  if (!self) return;
  asio::use_service<ReadyWaiter>(io_).Left();
  asio::post(io_, [self] { self->Connected(asio::error::operation_aborted); });
}

void Attempt::Shut() {
  if (fd_ < 0) return;
  ReadyWaiter& waiter = asio::use_service<ReadyWaiter>(io_);
  if (platform::ProbeRing* ring = waiter.Ring()) {
    // A connection under way ends first: a socket the ring holds stays
    // open while it does. Its completion then lets it go.
    if (watched_) ring->Cancel(this);
    ring->Close(fd_);
    fd_ = -1;
    // With none under way no tick comes to hand it over.
    if (waiter.Pending() == 0) waiter.Flush();
    return;
  }
  // Closed, it leaves the ready set.
  platform::CloseProbeSocket(fd_);
  fd_ = -1;
  if (watched_) {
    asio::use_service<ReadyWaiter>(io_).Left();
    // Whoever shuts it holds it too.
    watched_.reset();
  }
}

void Attempt::Connected(const error_code& ec) {
  if (finished_) return;
  probe::Handshake seen;
  seen.span_ns = platform::NowNs() - start_ns_;
  if (timed_out_) {
    // Closed as it timed out: nothing more to read.
  } else if (ec) {
    seen.fault = probe::kOther;
    seen.syn_retransmits = platform::SynRetransmits(Handle());
  } else {
    const platform::ConnectCheck c = platform::CheckConnect(Handle());
    seen.fault = c.fault;
    if (c.have_rtt) seen.rtt_us = c.rtt_us;
    seen.syn_retransmits = c.syn_retransmits;
  }
  Ended(seen);
}

}  // namespace ferrow_exporter
