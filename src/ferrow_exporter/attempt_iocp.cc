// IOCP: Asio completes the connection itself, and its error is classified
// as the platform's connector classifies its own.
#include <boost/system/error_code.hpp>
#include <cstdint>

#include "ferrow_exporter/attempt.h"
#include "platform/clock.h"
#include "platform/tcp_connect.h"
#include "platform/tcp_info.h"

namespace ferrow_exporter {
namespace {

// Asio's errors of a connection are the system's socket codes (it maps
// the others it knows to those); any other is no socket error.
probe::Reason ReasonOf(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return probe::kOther;
  return platform::ReasonOfError(ec.value());
}

}  // namespace

void Attempt::Fit(boost::system::error_code&) {}

void Attempt::Launch(const ProbeTcp::endpoint& ep) {
  auto self = shared_from_this();
  socket_.async_connect(
      ep, [self](const boost::system::error_code& e) { self->Connected(e); });
}

void Attempt::Connected(const boost::system::error_code& ec) {
  if (finished_) return;
  probe::Handshake seen;
  seen.span_ns = platform::NowNs() - start_ns_;
  if (timed_out_) {
    // Closed as it timed out: nothing more to read.
  } else if (ec) {
    seen.fault = ReasonOf(ec);
    seen.syn_retransmits = platform::SynRetransmits(Handle());
  } else if (!platform::KernelRttMicros(Handle(), &seen.rtt_us,
                                        &seen.syn_retransmits)) {
    seen.rtt_us = 0;
  }
  Ended(seen);
}

}  // namespace ferrow_exporter
