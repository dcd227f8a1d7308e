#ifndef FERROW_METRICS_SERVER_H_
#define FERROW_METRICS_SERVER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "metrics/server_policy.h"
#include "metrics/web_gate.h"

// An HTTP endpoint that serves one page, /metrics, on a thread of its own,
// and for a program that probes, /probe?target=HOST:PORT.
namespace metrics {

// The answer to one /probe, given once, from any thread: the page (see
// ProbeText), or null for a 503. Later calls, and calls once the server
// has stopped, do nothing.
using ProbeDone = std::function<void(std::shared_ptr<const HttpPage>)>;
// Starts one probe of target (HOST:PORT, URL-decoded; the view lasts for
// the call only) that ends within timeout_ns, and answers through done.
// Runs on the server's thread, so it must not wait for the probe; done may
// be called before it returns. std::bad_alloc or another exception gets a
// 503.
using ProbeHandler = std::function<void(
    std::string_view target, std::int64_t timeout_ns, ProbeDone done)>;

inline constexpr std::int64_t kDefaultProbeTimeoutNs = 1'000'000'000;

class MetricsServer {
 public:
  // Makes the page for one GET or HEAD of /metrics, given what the
  // request asks (PageAsk: the format the route chose from its Accept
  // header, whether it takes gzip, and under a crowd how recent a page
  // will do). Runs on the server's thread;
  // it must not wait for the thread that calls Stop. The page is shared,
  // never copied, by every connection sending it, until its last byte is
  // taken; a null page or std::bad_alloc gets a 503.
  using Handler =
      std::function<std::shared_ptr<const HttpPage>(const PageAsk& ask)>;

  // Binds host (an IP address literal) and port and starts serving, into
  // *server; on a fault, kUnavailable with a short lower-case reason. Port 0
  // takes a free port (see Port()). With a probe handler it answers
  // /probe too, each probe given probe_timeout_ns or what the scraper's
  // X-Prometheus-Scrape-Timeout-Seconds leaves (ProbeTimeoutNs), at most
  // limits.most_probes at once (past them a 503); while a probe runs, the
  // server goes on serving others. With a web gate, each connection is
  // served as its settings at the accept say: over TLS, and every request
  // let in by basic authentication only (else a 401).
  static base::Status Start(
      const std::string& host, int port, Handler handler,
      std::unique_ptr<MetricsServer>* server, HttpLimits limits = {},
      ProbeHandler probe = nullptr,
      std::int64_t probe_timeout_ns = kDefaultProbeTimeoutNs,
      std::shared_ptr<WebGate> web = nullptr);

  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;
  // Stops, as Stop() does.
  ~MetricsServer();

  // Stops serving and closes every connection; returns once the server's
  // thread has ended (at most when a page being made is done). Probes
  // still running are not waited for: their answers go nowhere.
  // Idempotent.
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
