#ifndef FERROW_METRICS_SERVER_H_
#define FERROW_METRICS_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// An HTTP endpoint that serves one page, /metrics, on a thread of its own.
namespace metrics {

struct HttpPage {
  std::string content_type;
  std::string body;
};

struct HttpLimits {
  // Connections served at once. A newcomer past it takes the place of the
  // connection that has waited longest without sending a whole request
  // head (an idle, slow or lingering one); only when every place is busy
  // with an answer does it get a 503, written while it lingers for up to
  // most_refused such connections, and past those written at once without
  // waiting, then closed.
  std::size_t most_connections = 64;
  std::size_t most_refused = 256;
  // Request line and headers together; a longer head gets 431.
  std::uint32_t head_bytes = 8 * 1024;
  // For a request head to arrive (also between requests on a kept-alive
  // connection), and for a response to be taken.
  std::chrono::milliseconds timeout{5000};
  // The head's time-out instead, once more than half the places are taken.
  std::chrono::milliseconds crowded_timeout{1000};
  // Pages held by the answers being written, each page counted once
  // however many share it. A new page past it ends the writes of the pages
  // held longest, until it fits (a page alone is always sent).
  std::size_t most_page_bytes = std::size_t{16} << 20;
  // Descriptors left free for the rest of the program (its metrics file):
  // connections are capped by what the descriptor limit leaves past them.
  std::size_t spare_descriptors = 16;
};

class MetricsServer {
 public:
  // Makes the page for one GET or HEAD of /metrics, given the request's
  // Accept header. Runs on the server's thread; it must not wait for the
  // thread that calls Stop. The page is shared, never copied, by every
  // connection sending it, until its last byte is taken; a null page or
  // std::bad_alloc gets a 503.
  using Handler =
      std::function<std::shared_ptr<const HttpPage>(std::string_view accept)>;

  // Binds host (an IP address literal) and port and starts serving; on a
  // fault, returns null with a short lower-case reason in *error. Port 0
  // takes a free port (see Port()).
  static std::unique_ptr<MetricsServer> Start(const std::string& host, int port,
                                              Handler handler,
                                              std::string* error,
                                              HttpLimits limits = {});

  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;
  // Stops, as Stop() does.
  ~MetricsServer();

  // Stops serving and closes every connection; returns once the server's
  // thread has ended (at most when a page being made is done). Idempotent.
  void Stop();

  int Port() const;

  // Connections served at once and given a lingering 503, after the cap
  // that the descriptor limit at Start put on the limits asked for.
  std::size_t MostServed() const;
  std::size_t MostRefused() const;

  struct State;

 private:
  explicit MetricsServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace metrics

#endif  // FERROW_METRICS_SERVER_H_
