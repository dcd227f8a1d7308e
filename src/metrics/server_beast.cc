// The --listen endpoint's transport, on Boost.Beast over Boost.Asio; whom
// it serves and sheds is decided in server_policy, what it answers in
// route. Of the HTTP libraries Debian ships, Beast is the one that is
// header-only, so it builds into the static MinGW .exe as well (with
// ws2_32 and mswsock), and it leaves every policy to us: the parser takes
// a header limit, each read and write has its own time-out, and the
// accept loop decides what happens past the connection limit (shedding
// idle connections, then a 503 at once, never a queue).
// cpp-httplib queues accepted connections for a thread pool and is a
// shared library in Debian; libmicrohttpd has no MinGW build in Debian.
#include "metrics/server.h"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <iterator>
#include <list>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "metrics/route.h"
#include "metrics/server_policy.h"
#include "platform/descriptors.h"
#include "platform/error_text.h"

namespace metrics {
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
// Rounds of the handler queue a new page waits for the shed writes' pages
// to be freed, should a platform be slow to end them.
constexpr int kMostDeferrals = 1000;
// After a failed accept (out of descriptors), before the next.
constexpr std::chrono::milliseconds kAcceptPause{50};

constexpr std::string_view kBusyText = "Too many connections; try again.\n";
// The same answer as bytes, for the connections past every budget: it is
// written once without waiting, so it needs no session.
constexpr std::string_view kBusyResponse =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 33\r\n"
    "Connection: close\r\n"
    "\r\n"
    "Too many connections; try again.\n";
static_assert(kBusyText.size() == 33);

std::string Reason(const boost::system::error_code& ec) {
#ifdef _WIN32
  // The system's texts come in the user's language: ours read as on POSIX.
  if (ec.category() == boost::system::system_category()) {
    return platform::ErrorText(ec.value());
  }
#endif
  return platform::LowerFirst(ec.message());
}

class Session;

}  // namespace

struct MetricsServer::State {
  Handler handler;
  // Made once the listening socket is open, so that the descriptor room
  // counts it as used.
  std::optional<ServerPolicy> policy;
  std::list<Session*> sessions;  // every one, for Stop
  int port = 0;
  // Destroyed before the members above: its pending handlers own the
  // sessions, whose ends update the counts.
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer pause{ioc};
  std::thread thread;

  void Accept();
  void Admit(tcp::socket socket);
  void CloseAll();
};

namespace {

class Session final : public std::enable_shared_from_this<Session>,
                      public Connection {
 public:
  Session(MetricsServer::State& state, tcp::socket socket, bool reject)
      : state_(state),
        policy_(*state.policy),
        stream_(std::move(socket)),
        // Room for a head at the limit: the parser's limit is met first.
        buffer_(policy_.Limits().head_bytes + 1024),
        reject_(reject),
        where_(state_.sessions.insert(state_.sessions.end(), this)) {
    policy_.Opened(reject_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    Close();
    state_.sessions.erase(where_);
  }

  void Begin() {
    if (reject_) {
      // Not even the request is read: the answer is the same for all.
      SendText(http::status::service_unavailable, 11, kBusyText, {}, false,
               false);
      return;
    }
    Read();
  }

  // Gives up this connection's place to a newcomer or its page to a new
  // one, or ends it at Stop.
  void Shed() override { Close(); }

 private:
  template <class Body>
  static void Describe(http::response<Body>& res, std::string_view type,
                       std::size_t length) {
    res.set(http::field::content_type, type);
    res.content_length(length);
  }

  void SendText(http::status status, unsigned version, std::string_view text,
                std::string_view allow, bool head, bool again) {
    if (head) {
      http::response<http::empty_body> res{status, version};
      if (!allow.empty()) res.set(http::field::allow, allow);
      Describe(res, kRouteTextType, text.size());
      Send(std::move(res), again, nullptr);
      return;
    }
    http::response<http::span_body<const char>> res{status, version};
    if (!allow.empty()) res.set(http::field::allow, allow);
    res.body() = {text.data(), text.size()};
    Describe(res, kRouteTextType, text.size());
    Send(std::move(res), again, nullptr);
  }

  void Read() {
    Wait();
    parser_.emplace();
    parser_->header_limit(policy_.Limits().head_bytes);
    // Under a crowd, a slow head gives up its place sooner.
    stream_.expires_after(policy_.HeadTimeout());
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) {
          self->OnRead(ec);
        });
  }

  void OnRead(beast::error_code ec) {
    if (!open_) return;
    Busy();
    if (!ec) {
      Respond(parser_->get());
    } else if (ec == http::error::header_limit ||
               ec == http::error::buffer_overflow) {
      SendText(http::status::request_header_fields_too_large, 11,
               "Request head too large.\n", {}, false, false);
    } else if (ec.category() ==
                   beast::error_code(http::error::bad_target).category() &&
               ec != http::error::end_of_stream &&
               ec != http::error::partial_message) {
      SendText(http::status::bad_request, 11, "Bad request.\n", {}, false,
               false);
    } else {
      // The client left or went quiet, or the socket failed: nothing to
      // answer.
      Close();
    }
  }

  void Respond(const http::request<http::empty_body>& req) {
    HttpRequestHead head;
    head.method = req.method_string();
    head.target = req.target();
    head.version = req.version();
    const auto hosts = req.equal_range(http::field::host);
    head.host_fields =
        static_cast<int>(std::distance(hosts.first, hosts.second));
    if (head.host_fields > 0) head.host = hosts.first->value();
    accept_ = req[http::field::accept];
    const HttpRoute route = RouteRequest(head, accept_);

    const unsigned version = req.version() == 10 ? 10 : 11;
    // A body is never read, so the connection cannot carry another
    // request after it.
    const bool again = !route.close && req.keep_alive() &&
                       !parser_->chunked() &&
                       parser_->content_length().value_or(0) == 0;
    if (!route.page) {
      SendText(static_cast<http::status>(route.status), version, route.text,
               route.allow, route.head, again);
      return;
    }
    ServePage(version, route.head, again);
  }

  void ServePage(unsigned version, bool head, bool again) {
    if (!open_) return;
    if (policy_.Releasing() && deferrals_ < kMostDeferrals) {
      // The pages of the writes just shed are freed once their handlers,
      // queued already, have run: only then a new page is made.
      ++deferrals_;
      asio::post(stream_.get_executor(),
                 [self = shared_from_this(), version, head, again] {
                   self->ServePage(version, head, again);
                 });
      return;
    }
    deferrals_ = 0;
    std::shared_ptr<const HttpPage> page;
    try {
      page = state_.handler(accept_);
    } catch (const std::bad_alloc&) {
      page = nullptr;
    }
    if (page == nullptr) {
      SendText(http::status::service_unavailable, version, "Out of memory.\n",
               {}, head, false);
      return;
    }
    if (head) {
      http::response<http::empty_body> res{http::status::ok, version};
      Describe(res, page->content_type, page->body.size());
      Send(std::move(res), again, nullptr);
      return;
    }
    // The body refers to the shared page, which the write holds on to.
    holding_ = policy_.Hold(page, this);
    http::response<http::span_body<const char>> res{http::status::ok, version};
    res.body() = {page->body.data(), page->body.size()};
    Describe(res, page->content_type, page->body.size());
    Send(std::move(res), again, std::move(page));
  }

  template <class Body>
  void Send(http::response<Body>&& res, bool again,
            std::shared_ptr<const HttpPage> page) {
    res.keep_alive(again);
    auto held = std::make_shared<http::response<Body>>(std::move(res));
    stream_.expires_after(policy_.Limits().timeout);
    http::async_write(stream_, *held,
                      [self = shared_from_this(), held, page = std::move(page),
                       again](beast::error_code ec, std::size_t) mutable {
                        page.reset();
                        if (self->releasing_) {
                          self->releasing_ = false;
                          self->policy_.ReleaseDone();
                        }
                        self->Release();
                        if (ec || !self->open_) {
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
    if (!reject_) Wait();
    Drain();
  }

  void Drain() {
    stream_.async_read_some(
        asio::buffer(scratch_),
        [self = shared_from_this()](beast::error_code ec, std::size_t n) {
          self->drained_ += n;
          if (ec || !self->open_ || self->drained_ > kMostLingerBytes) {
            self->Close();
          } else {
            self->Drain();
          }
        });
  }

  // Into the waiting list, at its end.
  void Wait() {
    Busy();
    place_ = policy_.StartWaiting(this);
  }

  void Busy() {
    if (place_) {
      policy_.StopWaiting(*place_);
      place_.reset();
    }
  }

  // Done with the page this connection was writing.
  void Release() {
    if (!holding_) return;
    const auto at = *holding_;
    holding_.reset();
    policy_.Release(at, this);
  }

  void Close() {
    if (!open_) return;
    open_ = false;
    Busy();
    if (holding_) {
      // Its write still holds the page until its handler runs.
      releasing_ = true;
      policy_.ReleaseBegun();
    }
    Release();
    policy_.Closed(reject_);
    // Shut down before the close: Wine completes a send that the client
    // does not take only then, and Windows waits for every pending
    // operation when the io_context ends.
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().cancel(ignored);
    stream_.close();
  }

  MetricsServer::State& state_;
  ServerPolicy& policy_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::optional<ServerPolicy::Place> place_;
  std::optional<ServerPolicy::Held> holding_;
  std::array<char, 1024> scratch_{};
  std::size_t drained_ = 0;
  std::string accept_;
  bool reject_;
  std::list<Session*>::iterator where_;
  bool open_ = true;
  bool releasing_ = false;
  int deferrals_ = 0;
};

// Past every budget: the fixed 503 as far as the socket takes it without
// waiting, then the end. What the client sent already is read first, so
// that the close does not reset the connection over unread bytes.
void RefuseNow(tcp::socket& socket) {
  beast::error_code ec;
  socket.non_blocking(true, ec);
  std::array<char, 1024> sink{};
  socket.read_some(asio::buffer(sink), ec);
  socket.write_some(asio::buffer(kBusyResponse.data(), kBusyResponse.size()),
                    ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

}  // namespace

void MetricsServer::State::Admit(tcp::socket socket) {
  switch (policy->Admit()) {
    case ServerPolicy::Admission::kServe:
      std::make_shared<Session>(*this, std::move(socket), false)->Begin();
      break;
    case ServerPolicy::Admission::kRefuse:
      std::make_shared<Session>(*this, std::move(socket), true)->Begin();
      break;
    case ServerPolicy::Admission::kRefuseNow:
      RefuseNow(socket);
      break;
  }
}

void MetricsServer::State::CloseAll() {
  beast::error_code ignored;
  acceptor.close(ignored);
  pause.cancel();
  for (Session* s : sessions) s->Shed();
}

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
    Admit(std::move(socket));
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
  // Every connection is a descriptor: those served and those refused
  // while they linger share what the limit leaves.
  state->policy.emplace(limits,
                        platform::DescriptorRoom(limits.spare_descriptors));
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
  if (state_->thread.joinable()) {
    // Every socket closed on the server's thread first, so that a write
    // that a client does not take ends before the io_context does.
    State* s = state_.get();
    asio::post(s->ioc, [s] {
      s->CloseAll();
      s->ioc.stop();
    });
    state_->thread.join();
  }
  // The sessions end with the io_context's pending handlers, here.
  state_.reset();
}

int MetricsServer::Port() const { return state_ ? state_->port : 0; }

std::size_t MetricsServer::MostServed() const {
  return state_ ? state_->policy->MostServed() : 0;
}

std::size_t MetricsServer::MostRefused() const {
  return state_ ? state_->policy->MostRefused() : 0;
}

}  // namespace metrics
