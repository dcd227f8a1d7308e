#include "ferrow_exporter/attempt.h"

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

}  // namespace

ProbeReport Failure(Reason reason, std::int64_t unix_ms, std::int64_t span_ns,
                    std::int64_t syn_retransmits) {
  ProbeReport r;
  r.reason = reason;
  r.unix_ms = unix_ms;
  r.micros = span_ns / 1000;
  r.syn_retransmits = syn_retransmits;
  return r;
}

Attempt::Attempt(asio::io_context& io, bool own_timer) : io_(io), socket_(io) {
  if (own_timer) timer_.emplace(io);
}

Attempt::~Attempt() {
  if (fd_ >= 0) platform::CloseProbeSocket(fd_);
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
  bool no_descriptors = false;
  if (!Open(&no_descriptors)) {
    // Out of descriptors, or no such address family here.
    Finish({false, no_descriptors, Failure(kOther, unix_ms_)});
    return;
  }
  start_ns_ = platform::NowNs();
  deadline_ns_ = start_ns_ + timeout_ns;
  Launch();
}

void Attempt::Expire() {
  if (finished_ || timed_out_) return;
  timed_out_ = true;
  // Read while the socket is open: the SYNs of a handshake that never
  // ended were sent again too.
  syn_retransmits_ = platform::SynRetransmits(Handle());
  // The connection's end comes next, with the operation aborted.
  Abort();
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
  Shut();
}

void Attempt::Finish(const AttemptEnd& o) {
  finished_ = true;
  Close();
  Done done = std::move(done_);
  done_ = nullptr;
  if (done) done(o);
}

}  // namespace ferrow_exporter
