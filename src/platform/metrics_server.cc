// The --listen endpoint, on Boost.Beast over Boost.Asio. Of the HTTP
// libraries Debian ships, Beast is the one that is header-only, so it
// builds into the static MinGW .exe as well (with ws2_32 and mswsock),
// and it leaves every policy to us: the parser takes a header limit, each
// read and write has its own time-out, and the accept loop decides what
// happens past the connection limit (a 503 at once, never a queue).
// cpp-httplib queues accepted connections for a thread pool and is a
// shared library in Debian; libmicrohttpd has no MinGW build in Debian.
#include "platform/metrics_server.h"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "platform/error_text.h"

namespace platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// After the last response, what the client still sends is read and
// dropped for a moment, so that closing with unread bytes does not reset
// the connection before the client has read the response.
constexpr std::chrono::milliseconds kLinger{1000};
constexpr std::size_t kMostLingerBytes = std::size_t{64} * 1024;
// After a failed accept (out of descriptors), before the next.
constexpr std::chrono::milliseconds kAcceptPause{50};

std::string Reason(const boost::system::error_code& ec) {
#ifdef _WIN32
  // The system's texts come in the user's language: ours read as on POSIX.
  if (ec.category() == boost::system::system_category()) {
    return ErrorText(ec.value());
  }
#endif
  std::string r = ec.message();
  if (!r.empty()) r[0] = static_cast<char>(std::tolower(r[0]));
  return r;
}

}  // namespace

struct MetricsServer::State {
  Handler handler;
  HttpLimits limits;
  std::size_t serving = 0;    // connections being served
  std::size_t rejecting = 0;  // connections getting a 503
  int port = 0;
  // Destroyed before the members above: its pending handlers own the
  // sessions, whose ends update the counts.
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer pause{ioc};
  std::thread thread;

  void Accept();
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(MetricsServer::State& state, tcp::socket socket, bool reject)
      : state_(state),
        stream_(std::move(socket)),
        // Room for a head at the limit: the parser's limit is met first.
        buffer_(state.limits.head_bytes + 1024),
        reject_(reject) {
    ++(reject_ ? state_.rejecting : state_.serving);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { --(reject_ ? state_.rejecting : state_.serving); }

  void Begin() {
    if (reject_) {
      // Not even the request is read: the answer is the same for all.
      Send(Plain(http::status::service_unavailable, 11,
                 "Too many connections; try again.\n"),
           false);
      return;
    }
    Read();
  }

 private:
  static http::response<http::string_body> Plain(http::status status,
                                                 unsigned version,
                                                 std::string text) {
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(text);
    res.prepare_payload();
    return res;
  }

  void Read() {
    parser_.emplace();
    parser_->header_limit(state_.limits.head_bytes);
    stream_.expires_after(state_.limits.timeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) {
          self->OnRead(ec);
        });
  }

  void OnRead(beast::error_code ec) {
    if (!ec) {
      Respond(parser_->get());
    } else if (ec == http::error::header_limit ||
               ec == http::error::buffer_overflow) {
      Send(Plain(http::status::request_header_fields_too_large, 11,
                 "Request head too large.\n"),
           false);
    } else if (ec.category() ==
                   beast::error_code(http::error::bad_target).category() &&
               ec != http::error::end_of_stream &&
               ec != http::error::partial_message) {
      Send(Plain(http::status::bad_request, 11, "Bad request.\n"), false);
    } else {
      // The client left or went quiet, or the socket failed: nothing to
      // answer.
      Close();
    }
  }

  void Respond(const http::request<http::empty_body>& req) {
    const unsigned version = req.version();
    // A body is never read, so the connection cannot carry another
    // request after it.
    const bool again = req.keep_alive() && !parser_->chunked() &&
                       parser_->content_length().value_or(0) == 0;
    const std::string_view target = req.target();
    const std::string_view path = target.substr(0, target.find('?'));
    if (path != "/metrics") {
      Send(Plain(http::status::not_found, version,
                 "Not found: the metrics are at /metrics.\n"),
           again);
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      auto res = Plain(http::status::method_not_allowed, version,
                       "Only GET and HEAD.\n");
      res.set(http::field::allow, "GET, HEAD");
      Send(std::move(res), again);
      return;
    }
    HttpPage page;
    try {
      page = state_.handler(req[http::field::accept]);
    } catch (const std::bad_alloc&) {
      Send(
          Plain(http::status::service_unavailable, version, "Out of memory.\n"),
          false);
      return;
    }
    if (req.method() == http::verb::head) {
      http::response<http::empty_body> res{http::status::ok, version};
      res.set(http::field::content_type, page.content_type);
      res.content_length(page.body.size());
      Send(std::move(res), again);
      return;
    }
    http::response<http::string_body> res{http::status::ok, version};
    res.set(http::field::content_type, page.content_type);
    res.body() = std::move(page.body);
    res.prepare_payload();
    Send(std::move(res), again);
  }

  template <class Body>
  void Send(http::response<Body>&& res, bool again) {
    res.keep_alive(again);
    auto held = std::make_shared<http::response<Body>>(std::move(res));
    stream_.expires_after(state_.limits.timeout);
    http::async_write(stream_, *held,
                      [self = shared_from_this(), held, again](
                          beast::error_code ec, std::size_t) {
                        if (ec) {
                          self->Close();
                        } else if (again) {
                          self->Read();
                        } else {
                          self->Linger();
                        }
                      });
  }

  void Linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLinger);
    Drain();
  }

  void Drain() {
    stream_.async_read_some(
        asio::buffer(scratch_),
        [self = shared_from_this()](beast::error_code ec, std::size_t n) {
          self->drained_ += n;
          if (ec || self->drained_ > kMostLingerBytes) {
            self->Close();
          } else {
            self->Drain();
          }
        });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  MetricsServer::State& state_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::array<char, 4096> scratch_{};
  std::size_t drained_ = 0;
  bool reject_;
};

}  // namespace

void MetricsServer::State::Accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, say: try again shortly rather than spin.
      pause.expires_after(kAcceptPause);
      pause.async_wait([this](beast::error_code e) {
        if (!e) Accept();
      });
      return;
    }
    if (serving < limits.most_connections) {
      std::make_shared<Session>(*this, std::move(socket), false)->Begin();
    } else if (rejecting < limits.most_refused) {
      std::make_shared<Session>(*this, std::move(socket), true)->Begin();
    } else {
      beast::error_code ignored;
      socket.close(ignored);
    }
    Accept();
  });
}

MetricsServer::MetricsServer(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

MetricsServer::~MetricsServer() { Stop(); }

std::unique_ptr<MetricsServer> MetricsServer::Start(const std::string& host,
                                                    int port, Handler handler,
                                                    std::string* error,
                                                    HttpLimits limits) {
  auto state = std::make_unique<State>();
  state->handler = std::move(handler);
  state->limits = limits;
  beast::error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (ec) {
    *error = "\"" + host + "\" is not an IP address";
    return nullptr;
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  tcp::acceptor& a = state->acceptor;
  a.open(endpoint.protocol(), ec);
  if (ec) {
    *error = Reason(ec);
    return nullptr;
  }
#ifndef _WIN32
  // A restart may bind while the last run's connections linger. Not on
  // Windows, where the option lets another program take the port too.
  a.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  a.bind(endpoint, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = Reason(ec);
    return nullptr;
  }
  state->port = a.local_endpoint(ec).port();
  state->Accept();
  State* s = state.get();
  try {
    state->thread = std::thread([s] {
      // A page that could not be made ends that response only.
      for (;;) {
        try {
          s->ioc.run();
          return;
        } catch (const std::exception&) {
          continue;
        }
      }
    });
  } catch (const std::exception&) {
    *error = "cannot start the server thread";
    return nullptr;
  }
  return std::unique_ptr<MetricsServer>(new MetricsServer(std::move(state)));
}

void MetricsServer::Stop() {
  if (state_ == nullptr) return;
  state_->ioc.stop();
  if (state_->thread.joinable()) state_->thread.join();
  // The sessions end with the io_context's pending handlers, here.
  state_.reset();
}

int MetricsServer::Port() const { return state_ ? state_->port : 0; }

}  // namespace platform
