#include "metrics/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "metrics/exposition.h"

namespace metrics {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kWait = std::chrono::seconds(10);

// A client connection to the server under test; every wait is bounded.
class Client {
 public:
  // A small receive buffer keeps the kernel from taking a large answer
  // that the client does not read.
  explicit Client(int port, int receive_buffer = 0) : stream_(ioc_) {
    stream_.expires_after(kWait);
    beast::error_code ec;
    if (receive_buffer > 0) {
      stream_.socket().open(tcp::v4(), ec);
      stream_.socket().set_option(
          asio::socket_base::receive_buffer_size(receive_buffer), ec);
    }
    stream_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                  static_cast<unsigned short>(port)),
                    ec);
    EXPECT_FALSE(ec) << ec.message();
  }

  void SendRaw(const std::string& bytes) {
    Run([&](auto done) {
      asio::async_write(stream_, asio::buffer(bytes), done);
    });
  }

  // Reads one response; head_only for the answer to a HEAD. A failed read
  // fails the test unless the caller takes the error.
  http::response<http::string_body> Receive(
      bool head_only = false, beast::error_code* error = nullptr) {
    http::response_parser<http::string_body> parser;
    parser.skip(head_only);
    parser.body_limit(16 * 1024 * 1024);
    const beast::error_code ec = Run(
        [&](auto done) { http::async_read(stream_, buffer_, parser, done); });
    if (error != nullptr) {
      *error = ec;
    } else {
      EXPECT_FALSE(ec) << ec.message();
    }
    return parser.release();
  }

  void Request(http::verb method, const std::string& target,
               const std::string& accept = "") {
    http::request<http::empty_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!accept.empty()) req.set(http::field::accept, accept);
    Run([&](auto done) { http::async_write(stream_, req, done); });
  }

  http::response<http::string_body> Ask(http::verb method,
                                        const std::string& target,
                                        const std::string& accept = "") {
    Request(method, target, accept);
    return Receive(method == http::verb::head);
  }

  // Whether the server closes the connection (reads end) within kWait.
  bool ClosedByServer() {
    char byte = 0;
    stream_.expires_after(kWait);
    const beast::error_code ec = Run([&](auto done) {
      stream_.async_read_some(asio::buffer(&byte, 1), done);
    });
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

 private:
  template <class Start>
  beast::error_code Run(Start start) {
    beast::error_code result;
    stream_.expires_after(kWait);
    start([&](beast::error_code ec, std::size_t) { result = ec; });
    ioc_.restart();
    ioc_.run();
    return result;
  }

  asio::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

// A page bigger than what the kernel buffers take, for clients that do
// not read it.
std::shared_ptr<const HttpPage> BigPage() {
  return std::make_shared<const HttpPage>(HttpPage{
      "text/plain", std::string(std::size_t{16} << 20, 'x'), {}, false});
}

class MetricsServerTest : public ::testing::Test {
 protected:
  // Serves a page naming the format the route chose ("om" for
  // OpenMetrics, "pb" for protobuf), or what make_ gives.
  void StartServer(HttpLimits limits = {}, ProbeHandler probe = nullptr,
                   std::int64_t probe_timeout_ns = kDefaultProbeTimeoutNs) {
    const base::Status started = MetricsServer::Start(
        "127.0.0.1", 0,
        [this](const PageAsk& ask) -> std::shared_ptr<const HttpPage> {
          ++pages_;
          {
            const std::lock_guard<std::mutex> hold(asks_lock_);
            asks_.push_back({ask.open_metrics, ask.gzip, ask.recent});
          }
          if (make_) return make_();
          return std::make_shared<const HttpPage>(HttpPage{
              ask.open_metrics ? "application/openmetrics-text" : "text/plain",
              std::string("page for [") +
                  (ask.protobuf       ? "pb"
                   : ask.open_metrics ? "om"
                                      : "") +
                  "]\n",
              {},
              false});
        },
        &server_, limits, std::move(probe), probe_timeout_ns);
    ASSERT_TRUE(started.Ok()) << started.Message();
    ASSERT_NE(server_, nullptr);
    ASSERT_GT(server_->Port(), 0);
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }

  // What each call of the handler was asked.
  struct Asked {
    bool open_metrics;
    bool gzip;
    std::chrono::milliseconds recent;
  };
  std::vector<Asked> Asks() {
    const std::lock_guard<std::mutex> hold(asks_lock_);
    return asks_;
  }

  std::unique_ptr<MetricsServer> server_;
  std::atomic<int> pages_{0};
  std::mutex asks_lock_;
  std::vector<Asked> asks_;
  std::function<std::shared_ptr<const HttpPage>()> make_;
};

TEST_F(MetricsServerTest, ServesMetricsOnly) {
  StartServer();
  Client c(server_->Port());
  // Each on one kept-alive connection: a refused request does not end it.
  auto res = c.Ask(http::verb::get, "/metrics", "application/openmetrics-text");
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res[http::field::content_type], "application/openmetrics-text");
  EXPECT_EQ(res.body(), "page for [om]\n");
  // Protobuf where the build has it, else the text asked for next.
  res = c.Ask(http::verb::get, "/metrics",
              "application/vnd.google.protobuf;proto=io.prometheus.client."
              "MetricFamily;encoding=delimited,application/openmetrics-text;"
              "q=0.5");
  EXPECT_EQ(res.body(),
            ProtobufBuilt() ? "page for [pb]\n" : "page for [om]\n");

  res = c.Ask(http::verb::get, "/metrics?x=1");
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res[http::field::content_type], "text/plain");
  EXPECT_EQ(res.body(), "page for []\n");

  res = c.Ask(http::verb::head, "/metrics");
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res[http::field::content_length], "12");
  EXPECT_EQ(res.body(), "");

  for (const char* path :
       {"/", "/metrics/", "/Metrics", "/favicon.ico", "/probe?target=a:1"}) {
    res = c.Ask(http::verb::get, path);
    EXPECT_EQ(res.result(), http::status::not_found) << path;
  }
  for (const http::verb v : {http::verb::post, http::verb::put,
                             http::verb::delete_, http::verb::options}) {
    res = c.Ask(v, "/metrics");
    EXPECT_EQ(res.result(), http::status::method_not_allowed) << v;
    EXPECT_EQ(res[http::field::allow], "GET, HEAD");
  }
  res = c.Ask(http::verb::get, "/metrics");
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(pages_.load(), 5);
}

TEST_F(MetricsServerTest, RefusesMalformedAndOversizedHeads) {
  StartServer();
  {
    Client c(server_->Port());
    c.SendRaw("GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " +
              std::string(9 * 1024, 'a') + "\r\n\r\n");
    EXPECT_EQ(c.Receive().result(),
              http::status::request_header_fields_too_large);
    EXPECT_TRUE(c.ClosedByServer());
  }
  {
    Client c(server_->Port());
    c.SendRaw("GET /metrics HTTP/1.1\r\nHost: x\r\nX-Fits: " +
              std::string(7 * 1024, 'a') + "\r\n\r\n");
    EXPECT_EQ(c.Receive().result(), http::status::ok);
  }
  // Another HTTP version, well formed, is told from a malformed head.
  const struct {
    const char* head;
    http::status status;
  } refused[] = {
      {"GARBAGE\r\n\r\n", http::status::bad_request},
      {"GET /metrics HTTP/1.1\r\nNo colon\r\n\r\n", http::status::bad_request},
      {"GET /metrics HTTP/9.9\r\nHost: x\r\n\r\n",
       http::status::http_version_not_supported},
      {"GET /metrics HTTP/2.0\r\n\r\n",
       http::status::http_version_not_supported},
      {"HEAD /metrics HTTP/1.2\r\nHost: x\r\n\r\n",
       http::status::http_version_not_supported},
      {"GET /metrics HTTP/0.9\r\n\r\n",
       http::status::http_version_not_supported},
      {"GET /metrics HTTP/1.10\r\n\r\n", http::status::bad_request},
      {"GET /metrics HTTP/x.1\r\n\r\n", http::status::bad_request},
      {"GET /metrics http/1.1\r\n\r\n", http::status::bad_request},
      {"GET /metrics HTTP/1.1 \r\n\r\n", http::status::bad_request},
  };
  for (const auto& r : refused) {
    Client c(server_->Port());
    c.SendRaw(r.head);
    const auto res = c.Receive();
    EXPECT_EQ(res.result(), r.status) << r.head;
    if (r.status == http::status::http_version_not_supported) {
      EXPECT_EQ(res.body(), "Only HTTP/1.0 and HTTP/1.1.\n") << r.head;
    }
    EXPECT_TRUE(c.ClosedByServer()) << r.head;
  }
  // A body is not read: the answer comes, then the connection ends.
  Client c(server_->Port());
  c.SendRaw(
      "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(c.Receive().result(), http::status::method_not_allowed);
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(MetricsServerTest, ClosesAQuietConnection) {
  HttpLimits limits;
  limits.timeout = std::chrono::milliseconds(100);
  StartServer(limits);
  Client half(server_->Port());
  half.SendRaw("GET /metrics HTTP/1.1\r\nHost:");
  EXPECT_TRUE(half.ClosedByServer());
  Client idle(server_->Port());
  EXPECT_EQ(idle.Ask(http::verb::get, "/metrics").result(), http::status::ok);
  EXPECT_TRUE(idle.ClosedByServer());  // kept alive only as long
}

TEST_F(MetricsServerTest, StopEndsOpenConnections) {
  StartServer();
  Client idle(server_->Port());
  Client half(server_->Port());
  half.SendRaw("GET /met");
  EXPECT_EQ(idle.Ask(http::verb::get, "/metrics").result(), http::status::ok);
  server_->Stop();
  EXPECT_TRUE(idle.ClosedByServer());
  EXPECT_TRUE(half.ClosedByServer());
  server_->Stop();  // again: nothing
}

TEST_F(MetricsServerTest, ReportsBindFaults) {
  StartServer();
  std::unique_ptr<MetricsServer> other;
  auto noop = [](const PageAsk&) { return std::make_shared<const HttpPage>(); };
  base::Status status =
      MetricsServer::Start("127.0.0.1", server_->Port(), noop, &other);
  EXPECT_FALSE(status.Ok());
  EXPECT_FALSE(status.Message().empty());
  EXPECT_EQ(other, nullptr);
  status = MetricsServer::Start("localhost", 0, noop, &other);
  EXPECT_FALSE(status.Ok());
  EXPECT_EQ(status.Message(), "\"localhost\" is not an IP address");
  EXPECT_EQ(other, nullptr);
}

// Raw request heads through the real parser to the answer on the wire.
TEST_F(MetricsServerTest, AnswersHostAndTargetForms) {
  StartServer();
  const struct {
    const char* head;
    http::status status;
  } cases[] = {
      {"GET http://127.0.0.1:9469/metrics HTTP/1.1\r\nHost: 127.0.0.1:9469\r\n",
       http::status::ok},
      {"GET http://other.example/metrics?q HTTP/1.1\r\nHost: x\r\n",
       http::status::ok},
      {"GET /metrics HTTP/1.0\r\n", http::status::ok},
      {"GET /metrics HTTP/1.1\r\n", http::status::bad_request},
      {"GET http://127.0.0.1/metrics HTTP/1.1\r\n", http::status::bad_request},
      {"GET /metrics HTTP/1.1\r\nHost: a\r\nHost: b\r\n",
       http::status::bad_request},
      {"GET /metrics HTTP/1.1\r\nHost: a b\r\n", http::status::bad_request},
      {"GET https://h/metrics HTTP/1.1\r\nHost: h\r\n",
       http::status::not_found},
  };
  for (const auto& c : cases) {
    Client client(server_->Port());
    client.SendRaw(std::string(c.head) + "\r\n");
    const auto res = client.Receive();
    EXPECT_EQ(res.result(), c.status) << c.head;
    if (c.status == http::status::bad_request) {
      EXPECT_TRUE(client.ClosedByServer()) << c.head;
    }
  }
  // A HEAD answer has no body, whatever the status: the kept-alive
  // connection reads the next answer from where it starts.
  Client c(server_->Port());
  auto res = c.Ask(http::verb::head, "/elsewhere");
  EXPECT_EQ(res.result(), http::status::not_found);
  EXPECT_GT(std::stoi(std::string(res[http::field::content_length])), 0);
  res = c.Ask(http::verb::get, "/metrics");
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res.body(), "page for []\n");
}

// What the request asks of the page reaches the handler, and the page's
// encoding its answer, to a GET and a HEAD alike.
TEST_F(MetricsServerTest, TellsTheHandlerTheEncodingAndSendsThePagesOwn) {
  std::atomic<bool> zipped{true};
  make_ = [&zipped] {
    return std::make_shared<const HttpPage>(
        zipped ? HttpPage{"text/plain", "zipped", "gzip", true}
               : HttpPage{"text/plain", "as is", {}, false});
  };
  StartServer();
  const struct {
    const char* fields;
    bool gzip;
  } cases[] = {
      {"", false},
      {"Accept-Encoding: gzip\r\n", true},
      {"Accept-Encoding: gzip;q=0\r\n", false},
      // Two fields are one list.
      {"Accept-Encoding: br\r\naccept-encoding: GZIP\r\n", true},
  };
  for (const auto& c : cases) {
    for (const char* method : {"GET", "HEAD"}) {
      Client client(server_->Port());
      client.SendRaw(std::string(method) +
                     " /metrics HTTP/1.1\r\nHost: x\r\n"
                     "Accept: application/openmetrics-text\r\n" +
                     c.fields + "\r\n");
      const bool head = method[0] == 'H';
      const auto res = client.Receive(head);
      EXPECT_EQ(res.result(), http::status::ok);
      EXPECT_EQ(res[http::field::content_encoding], "gzip");
      EXPECT_EQ(res[http::field::vary], "Accept-Encoding");
      EXPECT_EQ(res[http::field::content_length], "6");
      EXPECT_EQ(res.body(), head ? "" : "zipped");
      const auto asked = Asks();
      ASSERT_FALSE(asked.empty());
      EXPECT_EQ(asked.back().gzip, c.gzip) << c.fields;
      EXPECT_TRUE(asked.back().open_metrics);
      EXPECT_EQ(asked.back().recent.count(), 0);  // no crowd
    }
  }
  // A page as it is says nothing of an encoding.
  zipped = false;
  Client client(server_->Port());
  const auto res = client.Ask(http::verb::get, "/metrics");
  EXPECT_EQ(res.count(http::field::content_encoding), 0u);
  EXPECT_EQ(res.count(http::field::vary), 0u);
}

TEST_F(MetricsServerTest, OutOfMemoryAnswers503) {
  make_ = []() -> std::shared_ptr<const HttpPage> { throw std::bad_alloc(); };
  StartServer();
  Client c(server_->Port());
  const auto res = c.Ask(http::verb::get, "/metrics");
  EXPECT_EQ(res.result(), http::status::service_unavailable);
  EXPECT_EQ(res.body(), "Out of memory.\n");
  EXPECT_TRUE(c.ClosedByServer());
}

// Idle and half-sent connections beyond the limit give up their places to
// newcomers, the longest waiting first: a whole request is still served.
TEST_F(MetricsServerTest, NewcomersTakeThePlacesOfIdleConnections) {
  HttpLimits limits;
  limits.timeout = std::chrono::seconds(60);
  limits.crowded_timeout = std::chrono::seconds(60);
  StartServer(limits);
  ASSERT_EQ(server_->MostServed(), 64u);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<Client>(server_->Port()));
    if (i % 2 == 1) idle.back()->SendRaw("GET /metrics HTTP/1.1\r\nHost:");
  }
  for (int round = 0; round < 3; ++round) {
    Client c(server_->Port());
    EXPECT_EQ(c.Ask(http::verb::get, "/metrics").result(), http::status::ok);
  }
  // The first ones were shed; the latest still hold their places.
  EXPECT_TRUE(idle.front()->ClosedByServer());
  EXPECT_TRUE(idle[1]->ClosedByServer());
}

TEST_F(MetricsServerTest, ACrowdShortensTheWaitForAHead) {
  HttpLimits limits;
  limits.most_connections = 4;
  limits.timeout = std::chrono::seconds(60);
  limits.crowded_timeout = std::chrono::milliseconds(100);
  StartServer(limits);
  Client first(server_->Port());
  Client second(server_->Port());
  // Two of four places: not yet a crowd. The third makes one.
  Client third(server_->Port());
  third.SendRaw("GET /metr");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(third.ClosedByServer());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Clients that ask and never read all hold the one page the handler gave,
// not a copy each.
TEST_F(MetricsServerTest, StalledClientsShareOnePage) {
  const std::shared_ptr<const HttpPage> page = BigPage();
  make_ = [&page] { return page; };
  HttpLimits limits;
  limits.timeout = std::chrono::seconds(60);  // no write ends alone
  StartServer(limits);
  constexpr int kClients = 20;
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < kClients; ++i) {
    stalled.push_back(std::make_unique<Client>(server_->Port(), 4096));
    stalled.back()->Request(http::verb::get, "/metrics");
  }
  // Ours, the server's record of it and one per stalled write.
  long held = 0;
  for (int i = 0; i < 1000 && held != kClients + 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    held = page.use_count();
  }
  EXPECT_EQ(held, kClients + 2);
  server_->Stop();
  EXPECT_EQ(page.use_count(), 1);
}

// A new page each time, as when the counts change between scrapes: the
// writes of older pages give way once the pages held pass the budget.
TEST_F(MetricsServerTest, StalledClientsHoldPagesUpToTheBudget) {
  std::mutex lock;
  std::vector<std::weak_ptr<const HttpPage>> made;
  make_ = [&] {
    auto page = BigPage();
    const std::lock_guard<std::mutex> hold(lock);
    made.push_back(page);
    return page;
  };
  HttpLimits limits;
  limits.most_page_bytes = std::size_t{40} << 20;  // two of them
  limits.timeout = std::chrono::seconds(60);       // no write ends alone
  StartServer(limits);
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 6; ++i) {
    stalled.push_back(std::make_unique<Client>(server_->Port(), 4096));
    stalled.back()->Request(http::verb::get, "/metrics");
  }
  auto alive = [&] {
    const std::lock_guard<std::mutex> hold(lock);
    int n = 0;
    for (const auto& w : made) n += w.expired() ? 0 : 1;
    return std::make_pair(made.size(), n);
  };
  for (int i = 0; i < 1000 && alive() != std::make_pair(std::size_t{6}, 2);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(alive(), std::make_pair(std::size_t{6}, 2));
}

// The probes a handler was given, answered later from another thread as
// the test says.
class Probes {
 public:
  struct Call {
    std::string target;
    std::int64_t timeout_ns;
    ProbeDone done;
  };

  ProbeHandler Handler() {
    return [this](std::string_view target, std::int64_t timeout_ns,
                  ProbeDone done) {
      const std::lock_guard<std::mutex> hold(mutex_);
      calls_.push_back({std::string(target), timeout_ns, std::move(done)});
      changed_.notify_all();
    };
  }

  // Waits until n probes were asked for; false after kWait.
  bool WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return calls_.size() >= n; });
  }

  std::size_t Count() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return calls_.size();
  }

  Call Take(std::size_t i) {
    const std::lock_guard<std::mutex> hold(mutex_);
    return calls_.at(i);
  }

  // Answers probe i on a thread of its own, as a prober would.
  void Answer(std::size_t i, std::shared_ptr<const HttpPage> page) {
    std::thread([done = Take(i).done, page = std::move(page)] {
      done(page);
    }).join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

std::shared_ptr<const HttpPage> ProbePage(bool success) {
  return std::make_shared<const HttpPage>(HttpPage{
      kPrometheusContentType, ProbeText(success, 2'134'000), {}, false});
}

std::string ProbeRequest(const std::string& query,
                         const std::string& more_headers = "") {
  return "GET /probe?" + query + " HTTP/1.1\r\nHost: x\r\n" + more_headers +
         "\r\n";
}

// Every place waits for a probe: a newcomer gets a 503 at once, and the
// places serve again once the probes are answered.
TEST_F(MetricsServerTest, PastTheLimitAnswers503AtOnce) {
  Probes probes;
  HttpLimits limits;
  limits.most_connections = 2;
  StartServer(limits, probes.Handler());
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<Client>(server_->Port()));
    held.back()->SendRaw(ProbeRequest("target=a:" + std::to_string(i + 1)));
  }
  ASSERT_TRUE(probes.WaitFor(2));
  Client third(server_->Port());
  EXPECT_EQ(third.Ask(http::verb::get, "/metrics").result(),
            http::status::service_unavailable);
  EXPECT_TRUE(third.ClosedByServer());
  for (std::size_t i = 0; i < 2; ++i) probes.Answer(i, ProbePage(true));
  bool served = false;
  for (int i = 0; i < 500 && !served; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Client c(server_->Port());
    c.SendRaw("HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    beast::error_code ec;
    const auto res = c.Receive(true, &ec);
    served = !ec && res.result() == http::status::ok;
  }
  EXPECT_TRUE(served);
}

// When every place is busy, a newcomer gets a 503; past the budget of
// those, still a 503, written at once, never a bare close.
TEST_F(MetricsServerTest, BusyPlacesGive503EvenPastTheBudget) {
  Probes probes;
  HttpLimits limits;
  limits.most_connections = 1;
  limits.most_refused = 1;
  StartServer(limits, probes.Handler());
  Client busy(server_->Port());
  busy.SendRaw(ProbeRequest("target=a:1"));
  ASSERT_TRUE(probes.WaitFor(1));
  // The first waits for its request while it lingers on its place; the
  // second finds no place at all.
  Client refused(server_->Port());
  auto res = refused.Receive();
  EXPECT_EQ(res.result(), http::status::service_unavailable);
  EXPECT_EQ(res.body(), "Too many connections; try again.\n");
  for (int i = 0; i < 3; ++i) {
    Client past(server_->Port());
    past.Request(http::verb::get, "/metrics");
    res = past.Receive();
    EXPECT_EQ(res.result(), http::status::service_unavailable) << i;
    EXPECT_EQ(res.body(), "Too many connections; try again.\n") << i;
    EXPECT_TRUE(past.ClosedByServer()) << i;
  }
}

// Places all busy writing to clients that do not read: a newcomer takes
// the place of the one that has taken nothing for longest, and gets the
// whole page.
TEST_F(MetricsServerTest, ClientsThatDoNotReadGiveWayToNewcomers) {
  make_ = [page = BigPage()] { return page; };
  HttpLimits limits;
  limits.most_connections = 2;
  limits.timeout = std::chrono::seconds(60);  // no write ends alone
  StartServer(limits);
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 2; ++i) {
    stalled.push_back(std::make_unique<Client>(server_->Port(), 4096));
    stalled.back()->Request(http::verb::get, "/metrics");
    for (int k = 0; k < 500 && pages_.load() < i + 1; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_EQ(pages_.load(), 2);
  for (int round = 0; round < 3; ++round) {
    Client c(server_->Port());
    const auto res = c.Ask(http::verb::get, "/metrics");
    EXPECT_EQ(res.result(), http::status::ok) << round;
    EXPECT_EQ(res.body().size(), std::size_t{16} << 20) << round;
  }
}

// A probe waits for its answer off the server's thread: /metrics is served
// meanwhile, and the answer, given on another thread, goes to its client.
TEST_F(MetricsServerTest, AnswersAProbeLaterFromAnotherThread) {
  Probes probes;
  StartServer({}, probes.Handler(), 3'000'000'000);
  Client prober(server_->Port());
  prober.SendRaw(ProbeRequest("module=tcp&target=198.18.0.2%3A8080",
                              "X-Prometheus-Scrape-Timeout-Seconds: 2\r\n"));
  ASSERT_TRUE(probes.WaitFor(1));
  EXPECT_EQ(probes.Take(0).target, "198.18.0.2:8080");
  EXPECT_EQ(probes.Take(0).timeout_ns, 1'500'000'000);
  Client scraper(server_->Port());
  EXPECT_EQ(scraper.Ask(http::verb::get, "/metrics").result(),
            http::status::ok);
  probes.Answer(0, ProbePage(true));
  auto res = prober.Receive();
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res[http::field::content_type], kPrometheusContentType);
  EXPECT_EQ(res.body(), ProbeText(true, 2'134'000));
  // Kept alive: the next probe on the same connection, with the default
  // time-out, and a HEAD that probes too.
  prober.SendRaw(ProbeRequest("target=[::1]:22"));
  ASSERT_TRUE(probes.WaitFor(2));
  EXPECT_EQ(probes.Take(1).timeout_ns, 3'000'000'000);
  probes.Answer(1, ProbePage(false));
  EXPECT_EQ(prober.Receive().body(), ProbeText(false, 2'134'000));
  prober.Request(http::verb::head, "/probe?target=a:1");
  ASSERT_TRUE(probes.WaitFor(3));
  probes.Answer(2, ProbePage(true));
  res = prober.Receive(true);
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res[http::field::content_length],
            std::to_string(ProbeText(true, 2'134'000).size()));
  // A bad target never reaches the handler.
  res = prober.Ask(http::verb::get, "/probe?target=nothing");
  EXPECT_EQ(res.result(), http::status::bad_request);
  EXPECT_EQ(res.body(), "The target parameter is missing or invalid.\n");
  EXPECT_EQ(probes.Count(), 3u);
}

// What a handler does with its done, and what the client gets.
TEST_F(MetricsServerTest, ProbeHandlersThatAnswerOddly) {
  struct Case {
    const char* name;
    std::function<void(ProbeDone)> handler;
    http::status status;
    std::string body;
  };
  const Case cases[] = {
      {"at once, inside the call",
       [](ProbeDone done) { done(ProbePage(true)); }, http::status::ok,
       ProbeText(true, 2'134'000)},
      {"twice: the first counts",
       [](ProbeDone done) {
         done(ProbePage(false));
         done(ProbePage(true));
       },
       http::status::ok, ProbeText(false, 2'134'000)},
      {"copied and called from two threads: once",
       [](ProbeDone done) {
         std::thread a([done] { done(ProbePage(true)); });
         std::thread b([done] { done(ProbePage(true)); });
         a.join();
         b.join();
       },
       http::status::ok, ProbeText(true, 2'134'000)},
      {"no page", [](ProbeDone done) { done(nullptr); },
       http::status::service_unavailable, "Cannot probe now; try again.\n"},
      {"out of memory", [](ProbeDone) { throw std::bad_alloc(); },
       http::status::service_unavailable, "Cannot probe now; try again.\n"},
      {"lost: answered as failed once overdue", [](ProbeDone) {},
       http::status::ok, "probe_success 0\n"},
  };
  HttpLimits limits;
  limits.probe_grace = std::chrono::milliseconds(100);
  for (const Case& c : cases) {
    StartServer(
        limits,
        [&c](std::string_view, std::int64_t, ProbeDone done) {
          c.handler(std::move(done));
        },
        100'000'000);
    Client client(server_->Port());
    client.SendRaw(ProbeRequest("target=a:1"));
    const auto res = client.Receive();
    EXPECT_EQ(res.result(), c.status) << c.name;
    EXPECT_NE(res.body().find(c.body), std::string::npos)
        << c.name << ": " << res.body();
    // The server goes on.
    Client next(server_->Port());
    EXPECT_EQ(next.Ask(http::verb::get, "/metrics").result(), http::status::ok)
        << c.name;
    server_->Stop();
  }
}

// A client that leaves while its probe runs: the late answer goes
// nowhere, is let go, and frees the probe's place.
TEST_F(MetricsServerTest, ClientGoneBeforeItsProbeEnds) {
  Probes probes;
  HttpLimits limits;
  limits.most_probes = 1;
  StartServer(limits, probes.Handler());
  {
    Client gone(server_->Port());
    gone.SendRaw(ProbeRequest("target=a:1"));
    ASSERT_TRUE(probes.WaitFor(1));
  }
  // Its place is still taken while the probe runs.
  Client next(server_->Port());
  next.SendRaw(ProbeRequest("target=b:1"));
  auto res = next.Receive();
  EXPECT_EQ(res.result(), http::status::service_unavailable);
  EXPECT_EQ(res.body(), "Too many probes at once; try again.\n");
  const std::shared_ptr<const HttpPage> page = ProbePage(true);
  probes.Answer(0, page);
  bool freed = false;
  for (int i = 0; i < 1000 && !freed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    freed = page.use_count() == 1;
  }
  EXPECT_TRUE(freed) << page.use_count();
  next.SendRaw(ProbeRequest("target=b:1"));
  ASSERT_TRUE(probes.WaitFor(2));
  probes.Answer(1, ProbePage(true));
  EXPECT_EQ(next.Receive().result(), http::status::ok);
}

// Stop does not wait for the probes still running; their answers, later,
// go nowhere and are let go.
TEST_F(MetricsServerTest, StopWhileProbesRun) {
  Probes probes;
  StartServer({}, probes.Handler());
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<Client>(server_->Port()));
    clients.back()->SendRaw(ProbeRequest("target=a:" + std::to_string(i + 1)));
  }
  ASSERT_TRUE(probes.WaitFor(3));
  // One answer on its way as the server stops.
  const std::shared_ptr<const HttpPage> page = ProbePage(true);
  std::thread racing([&] { probes.Take(0).done(page); });
  server_->Stop();
  racing.join();
  // The racing answer may have gone out before the end.
  beast::error_code ec;
  const auto res = clients[0]->Receive(false, &ec);
  if (!ec) {
    EXPECT_EQ(res.body(), page->body);
  }
  for (auto& c : clients) EXPECT_TRUE(c->ClosedByServer());
  for (std::size_t i = 1; i < 3; ++i) probes.Answer(i, page);
  EXPECT_EQ(page.use_count(), 1);
}

// Past most_probes at once, a probe gets a 503 at once; /metrics and the
// probes already running go on.
TEST_F(MetricsServerTest, TheProbePastTheLimitGets503) {
  Probes probes;
  HttpLimits limits;
  limits.most_connections = 100;  // room for the scrapes beside them
  // 65 of 100 places make a crowd; the kept-alive connection must outlast
  // the answers of a slow run (a sanitizer build under load).
  limits.timeout = std::chrono::seconds(60);
  limits.crowded_timeout = std::chrono::seconds(60);
  ASSERT_EQ(limits.most_probes, 64u);
  StartServer(limits, probes.Handler());
  std::vector<std::unique_ptr<Client>> running;
  for (int i = 0; i < 64; ++i) {
    running.push_back(std::make_unique<Client>(server_->Port()));
    running.back()->SendRaw(ProbeRequest("target=a:" + std::to_string(i + 1)));
  }
  ASSERT_TRUE(probes.WaitFor(64));
  Client past(server_->Port());
  past.SendRaw(ProbeRequest("target=b:1"));
  auto res = past.Receive();
  EXPECT_EQ(res.result(), http::status::service_unavailable);
  EXPECT_EQ(res.body(), "Too many probes at once; try again.\n");
  EXPECT_EQ(past.Ask(http::verb::get, "/metrics").result(), http::status::ok);
  for (std::size_t i = 0; i < 64; ++i) probes.Answer(i, ProbePage(true));
  for (auto& c : running) EXPECT_EQ(c->Receive().result(), http::status::ok);
  past.SendRaw(ProbeRequest("target=b:1"));
  ASSERT_TRUE(probes.WaitFor(65));
  probes.Answer(64, ProbePage(true));
  EXPECT_EQ(past.Receive().result(), http::status::ok);
}

}  // namespace
}  // namespace metrics
