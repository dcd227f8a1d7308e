#ifndef FERROW_FERROW_EXPORTER_ATTEMPT_H_
#define FERROW_FERROW_EXPORTER_ATTEMPT_H_

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ferrow_exporter/fleet.h"
#include "inet/address.h"
#include "platform/probe_ring.h"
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

class ReadyWaiter;

class Attempt : public std::enable_shared_from_this<Attempt> {
 public:
  using Done = std::function<void(const AttemptEnd&)>;

  // With own_timer it times itself out; without, its owner calls Expire
  // at its deadline (a fleet's target has one timer for both).
  Attempt(boost::asio::io_context& io, bool own_timer);
  ~Attempt();
  // Makes what the platform's attempts on io need (a readiness loop's ready
  // set), so that a lack of descriptors is an error at the start; false
  // when it cannot.
  static bool PrepareLoop(boost::asio::io_context& io);
  // How the attempts on io wait, once PrepareLoop made it: "io_uring",
  // "epoll" or "iocp".
  static const char* LoopWaits(boost::asio::io_context& io);
  // The attempts on io whose outcome waits for the loop to take it (a
  // ring's): the loop then calls Reap within kSlackNs, which takes what
  // came and says how many still wait.
  static std::size_t Pending(boost::asio::io_context& io);
  static std::size_t Reap(boost::asio::io_context& io);
  // While held, what the attempts on io queue waits for the loop's Reap,
  // which the loop calls before it lets go.
  static void Hold(boost::asio::io_context& io, bool held);
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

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
  friend class ReadyWaiter;

  // The platform's part. Open makes the socket for to_ (false: none, with
  // *no_descriptors for want of one); Launch starts the connection.
  // Connected comes when it ends, maybe before Launch returns: it reads the
  // span first, then, unless it timed out meanwhile (its socket closed),
  // what the platform tells of it, and hands that to Ended. Abort closes
  // the socket of a connection under way, whose Connected then comes from
  // the loop (operation aborted); Shut closes it with nothing to come.
  bool Open(bool* no_descriptors);
  void Launch();
  void Connected(const boost::system::error_code& ec);
  void Abort();
  void Shut();
  std::intptr_t Handle() const;
  // A readiness loop's: its socket is writable.
  void Ready();
  // A ring's: its connection completed with result (0 or a negated errno).
  void Completed(int result);

  // The connection's end, its span read first: what it comes to.
  void Ended(probe::Handshake seen);

  void Close();
  void Finish(const AttemptEnd& o);

  boost::asio::io_context& io_;
  // Each platform's part has its own: a socket Asio completes (IOCP), or
  // one of the loop's ready set (a readiness loop), kept alive while in it.
  boost::asio::ip::tcp::socket socket_;
  std::intptr_t fd_ = -1;
  std::shared_ptr<Attempt> watched_;
  platform::RingAddress address_;  // a ring's connection's, while under way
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
