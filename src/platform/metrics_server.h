#ifndef FERROW_PLATFORM_METRICS_SERVER_H_
#define FERROW_PLATFORM_METRICS_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// An HTTP endpoint that serves one page, /metrics, on a thread of its own.
namespace platform {

struct HttpPage {
  std::string content_type;
  std::string body;
};

struct HttpLimits {
  // Connections served at once; past that, a new one gets a 503 at once
  // instead of waiting, and past most_refused more it is closed at once.
  std::size_t most_connections = 64;
  std::size_t most_refused = 256;
  // Request line and headers together; a longer head gets 431.
  std::uint32_t head_bytes = 8 * 1024;
  // For a request head to arrive (also between requests on a kept-alive
  // connection), and for a response to be taken.
  std::chrono::milliseconds timeout{5000};
};

class MetricsServer {
 public:
  // Makes the page for one GET or HEAD of /metrics, given the request's
  // Accept header. Runs on the server's thread; it must not wait for the
  // thread that calls Stop.
  using Handler = std::function<HttpPage(std::string_view accept)>;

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

  struct State;

 private:
  explicit MetricsServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform

#endif  // FERROW_PLATFORM_METRICS_SERVER_H_
