// A readiness loop (epoll, kqueue): the connection is started here and
// waited for as writability, which spares the two calls of Asio's own
// connect that ask again what the wait has said (a poll and SO_ERROR).
#include <cstdint>

#include "ferrow_exporter/attempt.h"
#include "platform/clock.h"
#include "platform/tcp_connect.h"
#include "platform/tcp_info.h"

namespace ferrow_exporter {

void Attempt::Fit(boost::system::error_code& ec) {
  // Made so where the platform could: no call for it.
  bool non_blocking = false;
  platform::ProbeSocketType(&non_blocking);
  if (!non_blocking) socket_.non_blocking(true, ec);
}

void Attempt::Launch(const ProbeTcp::endpoint&) {
  bool connected = false;
  const std::optional<probe::Reason> fault =
      platform::StartConnect(Handle(), to_, &connected);
  if (fault) {
    probe::Handshake seen;
    seen.span_ns = platform::NowNs() - start_ns_;
    seen.fault = fault;
    Ended(seen);
  } else if (connected) {
    Connected({});
  } else {
    auto self = shared_from_this();
    socket_.async_wait(
        boost::asio::ip::tcp::socket::wait_write,
        [self](const boost::system::error_code& e) { self->Connected(e); });
  }
}

void Attempt::Connected(const boost::system::error_code& ec) {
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
