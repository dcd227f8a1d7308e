#include "ferrow_exporter/attempt.h"

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <chrono>
#include <system_error>
#include <utility>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/tcp_connect.h"
#include "platform/tcp_info.h"

namespace ferrow_exporter {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

ProbeTcp::endpoint ToAsio(const inet::Endpoint& to) {
  if (to.address.size() == 4) {
    asio::ip::address_v4::bytes_type b{};
    std::copy(to.address.begin(), to.address.end(), b.begin());
    return {asio::ip::address_v4(b), to.port};
  }
  asio::ip::address_v6::bytes_type b{};
  std::copy(to.address.begin(), to.address.end(), b.begin());
  return {asio::ip::address_v6(b), to.port};
}

// A socket refused for want of a descriptor, in the process or the system.
bool OutOfDescriptors(const error_code& ec) {
  return ec == asio::error::no_descriptors ||
         ec == std::errc::too_many_files_open_in_system;
}

}  // namespace

int ProbeTcp::type() const {
  bool non_blocking = false;
  return platform::ProbeSocketType(&non_blocking);
}

ProbeReport Failure(Reason reason, std::int64_t unix_ms, std::int64_t span_ns,
                    std::int64_t syn_retransmits) {
  ProbeReport r;
  r.reason = reason;
  r.unix_ms = unix_ms;
  r.micros = span_ns / 1000;
  r.syn_retransmits = syn_retransmits;
  return r;
}

Attempt::Attempt(asio::io_context& io, bool own_timer) : socket_(io) {
  if (own_timer) timer_.emplace(io);
}

void Attempt::Start(const inet::Endpoint& to, std::int64_t timeout_ns,
                    std::int64_t min_reply_ns, Done done) {
  done_ = std::move(done);
  to_ = to;
  // The kernel's figure wherever it is given: with it a reply is timed
  // without the wait for the loop to run.
  rules_ = {min_reply_ns, true};
  unix_ms_ = platform::UnixNowMs();
  if (timeout_ns <= 0) {
    Finish({false, false, Failure(kTimeout, unix_ms_)});
    return;
  }
  auto self = shared_from_this();
  if (timer_) {
    timer_->expires_after(std::chrono::nanoseconds(timeout_ns));
    timer_->async_wait([self](const error_code& e) {
      if (!e) self->Expire();
    });
  }
  const ProbeTcp::endpoint ep = ToAsio(to);
  error_code ec;
  socket_.open(ep.protocol(), ec);
  if (!ec && inet::IsMapped(to.address)) {
    // IPv4-mapped targets need a dual-stack socket, which Windows does
    // not give by default; others go as they are.
    error_code ignored;
    socket_.set_option(asio::ip::v6_only(false), ignored);
  }
  if (!ec) Fit(ec);
  if (ec) {
    // Out of descriptors, or no such address family here.
    Finish({false, OutOfDescriptors(ec), Failure(kOther, unix_ms_)});
    return;
  }
  start_ns_ = platform::NowNs();
  deadline_ns_ = start_ns_ + timeout_ns;
  Launch(ep);
}

void Attempt::Expire() {
  if (finished_ || timed_out_) return;
  timed_out_ = true;
  // Read while the socket is open: the SYNs of a handshake that never
  // ended were sent again too.
  syn_retransmits_ = platform::SynRetransmits(Handle());
  // The connection's handler comes next, with the operation aborted.
  error_code ignored;
  socket_.close(ignored);
}

void Attempt::Cancel() {
  done_ = nullptr;
  finished_ = true;
  Close();
}

void Attempt::Ended(probe::Handshake seen) {
  if (timed_out_) {
    seen.fault = kTimeout;
    seen.syn_retransmits = syn_retransmits_;
  } else if (!seen.fault && platform::MayConnectToItself(to_)) {
    // Asked after the clock is read: no part of the handshake.
    seen.itself =
        platform::ConnectedToItself(platform::Connection{Handle()}, to_);
  }
  const probe::Verdict v = probe::Decide(seen, rules_);
  AttemptEnd o;
  o.discarded = v.outcome == probe::Outcome::kFast;
  o.report.reply = v.outcome != probe::Outcome::kFailure;
  if (!o.report.reply) o.report.reason = v.reason;
  o.report.micros = v.micros;
  o.report.unix_ms = unix_ms_;
  o.report.syn_retransmits = seen.syn_retransmits;
  Finish(o);
}

void Attempt::Close() {
  if (timer_) timer_->cancel();
  error_code ignored;
  socket_.close(ignored);
}

void Attempt::Finish(const AttemptEnd& o) {
  finished_ = true;
  Close();
  Done done = std::move(done_);
  done_ = nullptr;
  if (done) done(o);
}

}  // namespace ferrow_exporter
