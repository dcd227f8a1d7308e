#ifndef FERROW_METRICS_SERVER_H_
#define FERROW_METRICS_SERVER_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "metrics/server_policy.h"

// An HTTP endpoint that serves one page, /metrics, on a thread of its own.
namespace metrics {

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
