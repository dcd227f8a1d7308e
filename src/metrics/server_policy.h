#ifndef FERROW_METRICS_SERVER_POLICY_H_
#define FERROW_METRICS_SERVER_POLICY_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What the metrics endpoint decides apart from HTTP and sockets: how many
// connections it serves, which one gives its place to a newcomer, how long
// a request head may take, and which answers give up their pages so that a
// new one fits. The transport (server_beast.cc) asks; nothing here waits.
namespace metrics {

struct HttpPage {
  std::string content_type;
  std::string body;
  // "gzip" when the body is compressed; empty when it is as is.
  std::string content_encoding;
  // Whether another Accept-Encoding would have got another body (Vary).
  bool varies_by_encoding = false;
  int status = 200;  // a /probe's answer may be a refusal
};

// What a scraper asks of the page.
struct PageAsk {
  // The format the route chose from its Accept header: OpenMetrics, else
  // the Prometheus text.
  bool open_metrics = false;
  bool gzip = false;  // its Accept-Encoding takes gzip
  // A page made less than this long ago is good enough, though the
  // metrics changed since: a crowd of scrapers shares one page rather
  // than costing one each. 0: the metrics as they are now.
  std::chrono::milliseconds recent{0};
  // The protobuf page rather than either text (a build without protobuf
  // never asks it).
  bool protobuf = false;
};

struct HttpLimits {
  // Connections served at once. A newcomer past it takes the place of the
  // connection that has waited longest without sending a whole request
  // head (an idle, slow or lingering one), or failing that of the answer
  // whose client has gone longest without taking a piece of it (one that
  // does not read); only when every place waits for a probe or a page
  // does it get a 503, written while it lingers for up to most_refused
  // such connections, and past those written at once without waiting,
  // then closed.
  std::size_t most_connections = 64;
  std::size_t most_refused = 256;
  // Request line and headers together; a longer head gets 431.
  std::uint32_t head_bytes = 8 * 1024;
  // For a request head to arrive (also between requests on a kept-alive
  // connection), and for a response to be taken.
  std::chrono::milliseconds timeout{5000};
  // The head's time-out instead, once more than half the places are taken.
  std::chrono::milliseconds crowded_timeout{1000};
  // Then too, and when a new page would pass the page budget, a page
  // made less than this long ago is served again though the metrics
  // changed since, rather than one rendered for each newcomer.
  std::chrono::milliseconds crowded_page_age{1000};
  // Pages held by the answers being written, each page counted once
  // however many share it. A new page past it ends the writes of the pages
  // held longest, until it fits (a page alone is always sent).
  std::size_t most_page_bytes = std::size_t{16} << 20;
  // Room for at least this many pages of the new one's size, whatever
  // most_page_bytes says: a page of a large fleet can pass it alone, and
  // two scrapers (a Prometheus pair) taking pages of different moments
  // must not cut each other off. 0: most_page_bytes alone.
  std::size_t most_pages = 0;
  // Probes (/probe) running at once; past them a request gets a 503 at
  // once. Each holds a connection too: most_connections above this leaves
  // room for /metrics while they run.
  std::size_t most_probes = 64;
  // How long past its time-out a probe's answer is awaited before the
  // probe is answered as failed (a handler that lost it).
  std::chrono::milliseconds probe_grace{5000};
  // Descriptors left free for the rest of the program (its metrics file):
  // connections are capped by what the descriptor limit leaves past them.
  std::size_t spare_descriptors = 16;
};

// An endpoint that shares the descriptor limit with other work (an
// exporter's probes): room is what the process may still open before it
// starts either (the largest size_t: no limit). After spare_descriptors,
// the endpoint takes what its limits ask (a descriptor per connection
// served or refused, one more per probe) up to half of the rest, scaled
// down alike past that; the other work gets what it leaves. The server
// given these limits holds to them, since its own cap at Start leaves it
// at least as much.
struct DescriptorShare {
  HttpLimits endpoint;
  std::size_t rest = 0;
};
DescriptorShare ShareDescriptors(const HttpLimits& asked, std::size_t room);

// A connection as the policy sees it. Shed ends it at once; as it ends it
// leaves the policy (Closed, StopWaiting, Release), so that the policy's
// loops see it gone.
class Connection {
 public:
  virtual void Shed() = 0;

 protected:
  ~Connection() = default;
};

// Not thread-safe: the server's thread alone uses it.
class ServerPolicy {
 public:
  // room: the descriptors the process may still open, past the spare ones.
  // Served and refused connections share it, the served ones first.
  ServerPolicy(const HttpLimits& limits, std::size_t room);
  ServerPolicy(const ServerPolicy&) = delete;
  ServerPolicy& operator=(const ServerPolicy&) = delete;

  const HttpLimits& Limits() const { return limits_; }
  std::size_t MostServed() const { return most_served_; }
  std::size_t MostRefused() const { return most_refused_; }

  // What a newcomer gets: a place, a 503 while it lingers, or a 503 at
  // once. When every place is taken, the connection that has waited
  // longest is shed first, and the newcomer gets its place.
  enum class Admission { kServe, kRefuse, kRefuseNow };
  Admission Admit();
  // A connection begins or ends: served, or refused with a lingering 503.
  void Opened(bool refused);
  void Closed(bool refused);

  // Served connections waiting for a request head or lingering, the ones a
  // newcomer may take the place of: in at the end, out from anywhere.
  using Place = std::list<Connection*>::iterator;
  Place StartWaiting(Connection* c);
  void StopWaiting(Place place);

  // Served connections writing an answer, the one whose client took a
  // piece longest ago first: a newcomer takes the place of the first when
  // none waits. Wrote: the client took a piece, to the end.
  Place StartWriting(Connection* c);
  void Wrote(Place place);
  void StopWriting(Place place);

  // More than half the places taken.
  bool Crowded() const { return serving_ > most_served_ / 2; }
  // Whether a newcomer is served a recent page rather than a new one:
  // under a crowd, or when a new page as large as the last one held
  // would pass the page budget, ending writes (crowded_page_age).
  bool ShareRecentPage() const;
  // The time-out for the next request head: shorter under a crowd.
  std::chrono::milliseconds HeadTimeout() const;

  // The page budget. Hold registers writer as sending page; a page already
  // held is shared and counted once. A new page past the budget first
  // sheds every writer of the page held longest, page by page, until it
  // fits or no other page is held.
  struct HeldPage {
    std::shared_ptr<const HttpPage> page;
    std::vector<Connection*> writers;
  };
  using Held = std::list<HeldPage>::iterator;
  Held Hold(std::shared_ptr<const HttpPage> page, Connection* writer);
  // writer is done with the page; the page leaves the budget with its
  // last writer.
  void Release(Held at, Connection* writer);
  std::size_t HeldBytes() const { return held_bytes_; }

  // Shed writes whose handlers have not yet run still hold their pages: a
  // new page waits while there are any (Releasing), so that the budget is
  // kept in memory as well as in the count.
  void ReleaseBegun() { ++releasing_; }
  void ReleaseDone() { --releasing_; }
  bool Releasing() const { return releasing_ > 0; }

 private:
  // What the pages held may take with a new one of size bytes.
  std::size_t Budget(std::size_t size) const;

  HttpLimits limits_;
  std::size_t most_served_;
  std::size_t most_refused_;
  std::size_t serving_ = 0;    // open connections being served
  std::size_t rejecting_ = 0;  // open connections getting a 503
  // The longest waiting first.
  std::list<Connection*> waiting_;
  // The longest without progress first.
  std::list<Connection*> writing_;
  // The pages being written, the one held longest first.
  std::list<HeldPage> held_;
  std::size_t held_bytes_ = 0;
  std::size_t releasing_ = 0;
};

}  // namespace metrics

#endif  // FERROW_METRICS_SERVER_POLICY_H_
