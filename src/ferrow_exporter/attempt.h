#ifndef FERROW_FERROW_EXPORTER_ATTEMPT_H_
#define FERROW_FERROW_EXPORTER_ATTEMPT_H_

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/basic_endpoint.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ferrow_exporter/fleet.h"
#include "inet/address.h"
#include "probe/outcome.h"

// One probe of the fleet's event loop: a handshake, nothing sent, closed at
// once, decided by probe/outcome.h. How the connection is made is the
// platform's: started here and waited for as writability in a readiness
// loop (attempt_readiness.cc), completed by Asio where it completes its own
// (IOCP, attempt_iocp.cc); CMake picks the file.
namespace ferrow_exporter {

// A failure's report: span_ns until it failed (cut to the microsecond; 0
// when no connection was tried) and the SYNs sent again.
ProbeReport Failure(Reason reason, std::int64_t unix_ms,
                    std::int64_t span_ns = 0, std::int64_t syn_retransmits = 0);

// What an attempt ends with.
struct AttemptEnd {
  bool discarded = false;  // a reply faster than the least that counts
  // No socket to be had: no probe made (the report says other, for a
  // ProbeNow).
  bool skipped = false;
  ProbeReport report;
};

// TCP as a probe's socket is opened: with the platform's type, which makes
// it non-blocking and close-on-exec in the one call where it can.
class ProbeTcp {
 public:
  using endpoint = boost::asio::ip::basic_endpoint<ProbeTcp>;
  using socket = boost::asio::basic_stream_socket<ProbeTcp>;

  static ProbeTcp v4() { return ProbeTcp(boost::asio::ip::tcp::v4()); }
  static ProbeTcp v6() { return ProbeTcp(boost::asio::ip::tcp::v6()); }

  int type() const;
  int protocol() const { return tcp_.protocol(); }
  int family() const { return tcp_.family(); }

  friend bool operator==(const ProbeTcp& a, const ProbeTcp& b) {
    return a.tcp_ == b.tcp_;
  }
  friend bool operator!=(const ProbeTcp& a, const ProbeTcp& b) {
    return a.tcp_ != b.tcp_;
  }

 private:
  explicit ProbeTcp(boost::asio::ip::tcp tcp) : tcp_(tcp) {}
  boost::asio::ip::tcp tcp_;
};

class Attempt : public std::enable_shared_from_this<Attempt> {
 public:
  using Done = std::function<void(const AttemptEnd&)>;

  // With own_timer it times itself out; without, its owner calls Expire
  // at its deadline (a fleet's target has one timer for both).
  Attempt(boost::asio::io_context& io, bool own_timer);

  // done is called once, maybe before Start returns; never after Cancel.
  // A reply whose figure is below min_reply_ns is discarded.
  void Start(const inet::Endpoint& to, std::int64_t timeout_ns,
             std::int64_t min_reply_ns, Done done);

  // When it times out at the latest.
  std::int64_t DeadlineNs() const { return deadline_ns_; }
  bool Expired() const { return timed_out_; }

  // Times it out now: the outcome, a time-out, comes from the loop next.
  void Expire();

  // Ends it now without an outcome.
  void Cancel();

 private:
  // The platform's part. Fit makes the socket just opened ready for
  // Launch, which starts the connection to ep (to_). Connected comes when
  // it ends, maybe before Launch returns: it reads the span first, then,
  // unless it timed out meanwhile (its socket closed), what the platform
  // tells of it, and hands that to Ended.
  void Fit(boost::system::error_code& ec);
  void Launch(const ProbeTcp::endpoint& ep);
  void Connected(const boost::system::error_code& ec);

  // The connection's end, its span read first: what it comes to.
  void Ended(probe::Handshake seen);

  std::intptr_t Handle() {
    return static_cast<std::intptr_t>(socket_.native_handle());
  }
  void Close();
  void Finish(const AttemptEnd& o);

  ProbeTcp::socket socket_;
  std::optional<boost::asio::steady_timer> timer_;  // with its own time-out
  inet::Endpoint to_;
  probe::Rules rules_;
  std::int64_t start_ns_ = 0;
  std::int64_t deadline_ns_ = 0;
  std::int64_t unix_ms_ = 0;
  std::int64_t syn_retransmits_ = 0;  // read as it timed out
  bool timed_out_ = false;
  bool finished_ = false;
  Done done_;
};

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_ATTEMPT_H_
