/*
 * Starts a real MetricsServer on the loopback address and talks to it over TCP, checking statuses,
 * headers and when connections end. The fixture owns the server and counts the pages its callback
 * makes; a test calls StartServer first and then opens Clients on the port the server reports.
 * Client wraps asynchronous Beast operations so that a test can write, read and wait for a close
 * step by step. As a Client blocks the test's thread while it waits, the server has to do its work
 * on another one.
 */
#include "platform/metrics_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// An upper bound for one operation, not an expected duration. It must stay well above the server
// timeouts the tests set, or a late close would look like none.
constexpr auto kWait = std::chrono::seconds(10);

// A client connection to the server under test; every wait is bounded.
class Client {
 public:
  explicit Client(int port) : stream_(ioc_) {
    stream_.expires_after(kWait);
    beast::error_code ec;
    stream_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                  static_cast<unsigned short>(port)),
                    ec);
    // A constructor cannot use ASSERT, which returns from the function; a failed connect is
    // recorded and the object is still built.
    EXPECT_FALSE(ec) << ec.message();
  }

  // Sends the bytes unchecked, which lets a test send broken or unfinished requests. A write error
  // is dropped here and shows up in the read that follows.
  void SendRaw(const std::string& bytes) {
    Run([&](auto done) {
      asio::async_write(stream_, asio::buffer(bytes), done);
    });
  }

  // Reads one response; head_only for the answer to a HEAD.
  // Reads one response; head_only for the answer to a HEAD. A failed read
  // fails the test unless the caller takes the error.
  http::response<http::string_body> Receive(
      bool head_only = false, beast::error_code* error = nullptr) {
    http::response_parser<http::string_body> parser;
    // The answer to a HEAD carries a Content-Length but no body; without the skip the read would
    // wait for bytes that do not come.
    parser.skip(head_only);
    parser.body_limit(16 * 1024 * 1024);
    // The read may take in bytes past the end of this response. They stay in buffer_ for the next
    // Receive, which is why the buffer belongs to the client and not to this call.
    const beast::error_code ec = Run(
        [&](auto done) { http::async_read(stream_, buffer_, parser, done); });
    if (error != nullptr) {
      *error = ec;
    } else {
      EXPECT_FALSE(ec) << ec.message();
    }
    // After a failed read this holds only what was parsed so far, so a caller that takes the error
    // must look at it first.
    return parser.release();
  }

  http::response<http::string_body> Ask(http::verb method,
                                        const std::string& target,
                                        const std::string& accept = "") {
    // 11 is HTTP/1.1, where a connection stays open unless one side says otherwise; the tests that
    // ask repeatedly on one Client rely on it.
    http::request<http::empty_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!accept.empty()) req.set(http::field::accept, accept);
    Run([&](auto done) { http::async_write(stream_, req, done); });
    return Receive(method == http::verb::head);
  }

  // Whether the server closes the connection (reads end) within kWait.
  bool ClosedByServer() {
    // A byte that arrives makes this false, as does running out of time. Any response has to be
    // taken with Receive beforehand.
    char byte = 0;
    stream_.expires_after(kWait);
    const beast::error_code ec = Run([&](auto done) {
      stream_.async_read_some(asio::buffer(&byte, 1), done);
    });
    // A reset counts as well: TCP may send one instead of an orderly end when a socket is closed
    // with received bytes still unread, such as a request body.
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

 private:
  // Makes one asynchronous operation blocking: start launches it with the handler given, and run()
  // returns once that handler has been called. Locals may therefore be captured by reference.
  template <class Start>
  beast::error_code Run(Start start) {
    beast::error_code result;
    // Set before start, since a deadline covers operations begun after it; each operation gets the
    // full kWait.
    stream_.expires_after(kWait);
    start([&](beast::error_code ec, std::size_t) { result = ec; });
    // A context that has run out of work stays stopped, and without this the second and later
    // calls would return at once with an empty error.
    ioc_.restart();
    ioc_.run();
    return result;
  }

  // Declared before stream_, which uses it and so must be destroyed first.
  asio::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

class MetricsServerTest : public ::testing::Test {
 protected:
  void StartServer(HttpLimits limits = {}) {
    std::string error;
    // Port 0 lets the system pick a free port. The page repeats the Accept value it was given, so
    // a test can see from the body what reached the callback.
    server_ = MetricsServer::Start(
        "127.0.0.1", 0,
        [this](std::string_view accept) {
          ++pages_;
          return HttpPage{
              accept == "om" ? "application/openmetrics-text" : "text/plain",
              "page for [" + std::string(accept) + "]\n"};
        },
        &error, limits);
    ASSERT_NE(server_, nullptr) << error;
    ASSERT_GT(server_->Port(), 0);
  }
  // Stops the server while pages_ still exists: members are destroyed in reverse order, so the
  // counter used by the callback would go before server_. The pointer is null if the start failed.
  void TearDown() override {
    if (server_) server_->Stop();
  }

  std::unique_ptr<MetricsServer> server_;
  std::atomic<int> pages_{0};
};

TEST_F(MetricsServerTest, ServesMetricsOnly) {
  StartServer();
  Client c(server_->Port());
  // Each on one kept-alive connection: a refused request does not end it.
  auto res = c.Ask(http::verb::get, "/metrics", "om");
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res[http::field::content_type], "application/openmetrics-text");
  EXPECT_EQ(res.body(), "page for [om]\n");

  res = c.Ask(http::verb::get, "/metrics?x=1");
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res[http::field::content_type], "text/plain");
  EXPECT_EQ(res.body(), "page for []\n");

  res = c.Ask(http::verb::head, "/metrics");
  EXPECT_EQ(res.result(), http::status::ok);
  // "page for []\n" is 12 bytes: a HEAD reports the length of the page a GET would get.
  EXPECT_EQ(res[http::field::content_length], "12");
  EXPECT_EQ(res.body(), "");

  // The path must match exactly, in case and without a trailing slash; only the query is ignored,
  // as shown above.
  for (const char* path : {"/", "/metrics/", "/Metrics", "/favicon.ico"}) {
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
  // Two GETs, the HEAD and this last GET. Refused paths and methods never reach the callback.
  EXPECT_EQ(pages_.load(), 4);
}

TEST_F(MetricsServerTest, RefusesMalformedAndOversizedHeads) {
  StartServer();
  {
    Client c(server_->Port());
    // 9 KiB in one header is too much and 7 KiB below is accepted, so the limit on the head lies
    // between the two.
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
  // A bad request line, an unknown version and a header without a colon. Each needs its own
  // connection, because the server ends it after the 400.
  for (const char* junk : {"GARBAGE\r\n\r\n", "GET /metrics HTTP/9.9\r\n\r\n",
                           "GET /metrics HTTP/1.1\r\nNo colon\r\n\r\n"}) {
    Client c(server_->Port());
    c.SendRaw(junk);
    EXPECT_EQ(c.Receive().result(), http::status::bad_request) << junk;
    EXPECT_TRUE(c.ClosedByServer()) << junk;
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
  // The first read must already find the end: a head that is never finished gets no response, only
  // the close.
  EXPECT_TRUE(half.ClosedByServer());
  Client idle(server_->Port());
  EXPECT_EQ(idle.Ask(http::verb::get, "/metrics").result(), http::status::ok);
  EXPECT_TRUE(idle.ClosedByServer());  // kept alive only as long
}

TEST_F(MetricsServerTest, PastTheLimitAnswers503AtOnce) {
  HttpLimits limits;
  limits.most_connections = 2;
  StartServer(limits);
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<Client>(server_->Port()));
    // The head lacks its final empty line, so the server keeps waiting for the rest and the place
    // stays taken.
    held.back()->SendRaw("GET /metrics HTTP/1.1\r\n");  // and no more
  }
  // Accepted in order: the third finds both places taken.
  Client third(server_->Port());
  EXPECT_EQ(third.Ask(http::verb::get, "/metrics").result(),
            http::status::service_unavailable);
  EXPECT_TRUE(third.ClosedByServer());
  held.clear();
  // A place frees once a connection ends, as soon as the server has seen
  // the end.
  bool served = false;
  // Up to 500 tries with 10 ms before each, so at least 5 seconds in all. A try that comes too
  // early may get a 503 or a read error; taking the error through ec keeps that from failing the
  // test.
  for (int i = 0; i < 500 && !served; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Client c(server_->Port());
    c.SendRaw("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    beast::error_code ec;
    const auto res = c.Receive(false, &ec);
    served = !ec && res.result() == http::status::ok;
  }
  EXPECT_TRUE(served);
}

TEST_F(MetricsServerTest, StopEndsOpenConnections) {
  StartServer();
  Client idle(server_->Port());
  Client half(server_->Port());
  half.SendRaw("GET /met");
  // Leaves this connection open between requests while the other is in the middle of a head, so
  // Stop meets both states.
  EXPECT_EQ(idle.Ask(http::verb::get, "/metrics").result(), http::status::ok);
  server_->Stop();
  EXPECT_TRUE(idle.ClosedByServer());
  EXPECT_TRUE(half.ClosedByServer());
  server_->Stop();  // again: nothing
}

TEST_F(MetricsServerTest, ReportsBindFaults) {
  StartServer();
  std::string error;
  auto noop = [](std::string_view) { return HttpPage{}; };
  // The port is already held by server_, so the bind fails: Start returns null and describes the
  // fault in error.
  EXPECT_EQ(MetricsServer::Start("127.0.0.1", server_->Port(), noop, &error),
            nullptr);
  EXPECT_FALSE(error.empty());
  // Cleared so that the text compared below can only come from the second call. A host name is
  // refused, not resolved.
  error.clear();
  EXPECT_EQ(MetricsServer::Start("localhost", 0, noop, &error), nullptr);
  EXPECT_EQ(error, "\"localhost\" is not an IP address");
}

}  // namespace
}  // namespace platform
