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
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "metrics/exposition.h"
#include "metrics/negotiate.h"
#include "metrics/route.h"
#include "metrics/server_policy.h"
#include "platform/descriptors.h"
#include "platform/error_text.h"
#include "platform/unsent.h"

#ifdef FERROW_HAVE_TLS
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <system_error>

#include "metrics/basic_auth.h"
#include "metrics/web_settings.h"
#endif

namespace metrics {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

#ifdef FERROW_HAVE_TLS
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
#endif

// A connection's stream, over TLS when the web configuration says so: the
// reads and writes go through the TLS layer, the time-outs and the socket
// are the TCP stream's beneath.
class SessionStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;

  explicit SessionStream(tcp::socket socket)
      : stream_(std::in_place_type<beast::tcp_stream>, std::move(socket)) {}
#ifdef FERROW_HAVE_TLS
  SessionStream(tcp::socket socket, asio::ssl::context& tls)
      : stream_(std::in_place_type<TlsStream>, std::move(socket), tls) {}
  TlsStream* Tls() { return std::get_if<TlsStream>(&stream_); }
#endif

  // The names of Beast's TCP stream, which the session and Beast's reads
  // and writes call.
  // NOLINTBEGIN(readability-identifier-naming)
  executor_type get_executor() { return Tcp().get_executor(); }
  tcp::socket& socket() { return Tcp().socket(); }
  void close() { Tcp().close(); }
  template <class Duration>
  void expires_after(Duration d) {
    Tcp().expires_after(d);
  }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    std::visit(
        [&](auto& s) {
          s.async_read_some(buffers, std::forward<Handler>(handler));
        },
        stream_);
  }
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    std::visit(
        [&](auto& s) {
          s.async_write_some(buffers, std::forward<Handler>(handler));
        },
        stream_);
  }
  // NOLINTEND(readability-identifier-naming)

 private:
  beast::tcp_stream& Tcp() {
    return std::visit(
        [](auto& s) -> beast::tcp_stream& {
          return beast::get_lowest_layer(s);
        },
        stream_);
  }

#ifdef FERROW_HAVE_TLS
  std::variant<beast::tcp_stream, TlsStream> stream_;
#else
  std::variant<beast::tcp_stream> stream_;
#endif
};

// After the last response, what the client still sends is read and
// dropped for a moment, so that closing with unread bytes does not reset
// the connection before the client has read the response.
constexpr std::chrono::milliseconds kLinger{1000};
constexpr std::size_t kMostLingerBytes = std::size_t{64} * 1024;
// Rounds of the handler queue a new page waits for the shed writes' pages
// to be freed, should a platform be slow to end them.
constexpr int kMostDeferrals = 1000;
// Of an answer, what the kernel holds unsent: enough to keep a fast link
// busy between two writes, little for a client that does not read.
constexpr std::size_t kMostUnsent = std::size_t{128} * 1024;
// After a failed accept (out of descriptors), before the next.
constexpr std::chrono::milliseconds kAcceptPause{50};

constexpr std::string_view kProbesBusyText =
    "Too many probes at once; try again.\n";
constexpr std::string_view kNoProbeText = "Cannot probe now; try again.\n";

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

// Whether the server still takes the answers of probes: shared by the
// server and every probe's done, which may outlive it.
struct ProbeGate {
  std::mutex mutex;
  asio::io_context* ioc = nullptr;  // null once the server has stopped
};

// One probe's way back to its session, held by the handler's done.
struct ProbeCall {
  std::shared_ptr<ProbeGate> gate;
  std::weak_ptr<Session> session;
  std::uint64_t serial = 0;  // which probe of the session
  std::atomic<bool> called{false};

  void Done(std::shared_ptr<const HttpPage> page);
};

#ifdef FERROW_HAVE_TLS
// At most this many passwords are being checked or wait for it; past them
// a request gets a 503, so that a crowd of guesses holds no memory.
constexpr std::size_t kMostChecks = 16;
// A check not answered in this time gets a 503 (a hash of a cost beyond
// reason, or a queue of slow ones).
constexpr std::chrono::seconds kCheckTimeout{10};
constexpr std::string_view kChecksBusyText =
    "Too many password checks at once; try again.\n";

// The password checks, bcrypt's tens of milliseconds each, on a thread of
// their own (started with the first), so that the server's thread goes on
// serving meanwhile.
class PasswordChecks {
 public:
  PasswordChecks() = default;
  PasswordChecks(const PasswordChecks&) = delete;
  PasswordChecks& operator=(const PasswordChecks&) = delete;
  ~PasswordChecks() { Stop(); }

  // False when kMostChecks are waiting or running already, after the
  // stop, or when the thread cannot start.
  bool Post(std::function<void()> job) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (stopped_ || jobs_.size() + running_ >= kMostChecks) return false;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
  }

  // Drops the checks waiting; waits for the one running.
  void Stop() {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      stopped_ = true;
      jobs_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
      if (stopped_) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      --running_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t running_ = 0;
  bool stopped_ = false;
  std::thread thread_;
};
#endif

}  // namespace

struct MetricsServer::State {
  Handler handler;
  ProbeHandler probe;
  std::int64_t probe_timeout_ns = kDefaultProbeTimeoutNs;
  std::size_t probing = 0;  // probes whose answer is awaited
  std::shared_ptr<ProbeGate> gate = std::make_shared<ProbeGate>();
  // Made once the listening socket is open, so that the descriptor room
  // counts it as used.
  std::optional<ServerPolicy> policy;
  std::list<Session*> sessions;  // every one, for Stop
  std::shared_ptr<WebGate> web;  // null: plain HTTP, no authentication
#ifdef FERROW_HAVE_TLS
  PasswordChecks checks;
#endif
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
  Session(MetricsServer::State& state, tcp::socket socket, bool reject,
          std::shared_ptr<const WebSettings> web)
      : state_(state),
        policy_(*state.policy),
        web_(std::move(web)),
        stream_(MakeStream(std::move(socket), web_.get())),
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

  // On the server's thread: the answer of probe serial, if it is still
  // awaited.
  void ProbeAnswered(std::uint64_t serial,
                     std::shared_ptr<const HttpPage> page) {
    if (call_ == nullptr || serial != probe_serial_) return;
    EndProbe();
    if (!open_) return;
    if (page == nullptr) {
      SendText(http::status::service_unavailable, probe_version_, kNoProbeText,
               {}, probe_head_, probe_again_);
      return;
    }
    SendPage(std::move(page), probe_version_, probe_head_, probe_again_, false);
  }

  void Begin() {
#ifdef FERROW_HAVE_TLS
    if (TlsStream* tls = stream_.Tls()) {
      // The handshake counts within the first head's time: one that never
      // ends is shed as a slow head is.
      if (!reject_) Wait();
      stream_.expires_after(policy_.HeadTimeout());
      head_timed_ = true;
      tls->async_handshake(asio::ssl::stream_base::server,
                           [self = shared_from_this()](beast::error_code ec) {
                             if (!self->open_) return;
                             self->head_timed_ = !ec;
                             if (ec) {
                               self->Close();
                             } else {
                               self->Greet();
                             }
                           });
      return;
    }
#endif
    Greet();
  }

  // Gives up this connection's place to a newcomer or its page to a new
  // one, or ends it at Stop.
  void Shed() override { Close(); }

 private:
  static SessionStream MakeStream(tcp::socket socket,
                                  [[maybe_unused]] const WebSettings* web) {
#ifdef FERROW_HAVE_TLS
    if (web != nullptr && web->tls != nullptr) {
      return SessionStream(std::move(socket), *web->tls);
    }
#endif
    return SessionStream(std::move(socket));
  }

  void Greet() {
    if (reject_) {
      // Not even the request is read: the answer is the same for all.
      SendText(http::status::service_unavailable, 11, kBusyText, {}, false,
               false);
      return;
    }
    Read();
  }

  template <class Body>
  static void Describe(http::response<Body>& res, std::string_view type,
                       std::size_t length) {
    res.set(http::field::content_type, type);
    res.content_length(length);
  }

  template <class Body>
  static void DescribePage(http::response<Body>& res, const HttpPage& page) {
    Describe(res, page.content_type, page.body.size());
    if (!page.content_encoding.empty()) {
      res.set(http::field::content_encoding, page.content_encoding);
    }
    if (page.varies_by_encoding) res.set(http::field::vary, "Accept-Encoding");
  }

  void SendText(http::status status, unsigned version, std::string_view text,
                std::string_view allow, bool head, bool again,
                std::string_view type = kRouteTextType) {
    if (head) {
      http::response<http::empty_body> res{status, version};
      if (!allow.empty()) res.set(http::field::allow, allow);
      Describe(res, type, text.size());
      Send(std::move(res), again, nullptr);
      return;
    }
    http::response<http::span_body<const char>> res{status, version};
    if (!allow.empty()) res.set(http::field::allow, allow);
    res.body() = {text.data(), text.size()};
    Describe(res, type, text.size());
    Send(std::move(res), again, nullptr);
  }

  void Read() {
    Wait();
    parser_.emplace();
    parser_->header_limit(policy_.Limits().head_bytes);
    // Under a crowd, a slow head gives up its place sooner. The first
    // one's time began with the TLS handshake.
    if (!head_timed_) stream_.expires_after(policy_.HeadTimeout());
    head_timed_ = false;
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
    } else if (ec == http::error::bad_version) {
      // The parser takes 1.0 and 1.1 alone: another version, well formed,
      // is told apart from a malformed one by the head it left unread.
      const auto data = buffer_.cdata();
      const HttpRoute route = RouteBadVersion(
          std::string_view(static_cast<const char*>(data.data()), data.size()));
      SendText(static_cast<http::status>(route.status), 11, route.text, {},
               false, false);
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
    // Every Accept-Encoding field, as one list.
    accept_encoding_.clear();
    const auto codings = req.equal_range(http::field::accept_encoding);
    for (auto f = codings.first; f != codings.second; ++f) {
      if (!accept_encoding_.empty()) accept_encoding_ += ',';
      accept_encoding_ += f->value();
    }
    const HttpRoute route = RouteRequest(head, req[http::field::accept],
                                         static_cast<bool>(state_.probe));

    const unsigned version = req.version() == 10 ? 10 : 11;
    // A body is never read, so the connection cannot carry another
    // request after it.
    const bool again = !route.close && req.keep_alive() &&
                       !parser_->chunked() &&
                       parser_->content_length().value_or(0) == 0;
#ifdef FERROW_HAVE_TLS
    // Every path behind the same gate, and the users as the file has them
    // now: a kept-alive scraper does not keep a password taken away. A
    // password not checked before is checked off this thread, and the
    // request answered again once it has been.
    const std::shared_ptr<const WebSettings> gate =
        state_.web != nullptr ? state_.web->Current() : nullptr;
    if (gate != nullptr && !gate->config.users.empty() && !let_in_) {
      std::optional<Credentials> c =
          ReadCredentials(gate->config.users, req[http::field::authorization]);
      const std::optional<bool> cached =
          c ? gate->cache->Cached(c->user, c->password, c->hash) : false;
      if (!cached) {
        CheckPassword(gate->cache, std::move(*c), version, route.head, again);
        return;
      }
      if (!*cached || !c->known) {
        SendUnauthorized(version, route.head, again);
        return;
      }
    }
    let_in_ = false;
#endif
    if (route.probe) {
      StartProbe(route.probe_target, req["X-Prometheus-Scrape-Timeout-Seconds"],
                 version, route.head, again);
      return;
    }
    if (!route.page) {
      SendText(static_cast<http::status>(route.status), version, route.text,
               route.allow, route.head, again, route.type);
      return;
    }
    ServePage(route.open_metrics, route.protobuf, version, route.head, again);
  }

#ifdef FERROW_HAVE_TLS
  void CheckPassword(std::shared_ptr<PasswordCache> cache, Credentials c,
                     unsigned version, bool head, bool again) {
    const std::uint64_t serial = ++check_serial_;
    auto job = [cache = std::move(cache),
                c = std::make_shared<Credentials>(std::move(c)),
                gate = state_.gate, session = weak_from_this(), serial] {
      const bool ok = LetIn(*c, *cache);
      const std::lock_guard<std::mutex> hold(gate->mutex);
      if (gate->ioc == nullptr) return;
      try {
        asio::post(*gate->ioc, [session, serial, ok] {
          if (const auto s = session.lock()) s->PasswordChecked(serial, ok);
        });
      } catch (const std::bad_alloc&) {
        // The session answers once the check is overdue.
      }
    };
    if (!state_.checks.Post(std::move(job))) {
      SendText(http::status::service_unavailable, version, kChecksBusyText, {},
               head, false);
      return;
    }
    checking_ = true;
    check_version_ = version;
    check_head_ = head;
    check_again_ = again;
    // Holds the session until the answer or the time-out.
    check_timer_.expires_after(kCheckTimeout);
    check_timer_.async_wait(
        [self = shared_from_this(), serial](beast::error_code ec) {
          if (!ec) self->CheckOverdue(serial);
        });
  }

  void PasswordChecked(std::uint64_t serial, bool ok) {
    if (!checking_ || serial != check_serial_) return;
    EndCheck();
    if (!open_) return;
    if (!ok) {
      SendUnauthorized(check_version_, check_head_, check_again_);
      return;
    }
    let_in_ = true;
    Respond(parser_->get());
  }

  void CheckOverdue(std::uint64_t serial) {
    if (!checking_ || serial != check_serial_) return;
    EndCheck();
    if (!open_) return;
    SendText(http::status::service_unavailable, check_version_, kChecksBusyText,
             {}, check_head_, false);
  }

  void EndCheck() {
    if (!checking_) return;
    checking_ = false;
    try {
      check_timer_.cancel();
    } catch (...) {  // NOLINT(bugprone-empty-catch)
      // Its wait then ends when it is due, and finds the check over.
    }
  }
#endif

  void SendUnauthorized(unsigned version, bool head, bool again) {
    constexpr std::string_view kText = "Unauthorized.\n";
    http::response<http::span_body<const char>> res{http::status::unauthorized,
                                                    version};
    res.set(http::field::www_authenticate, "Basic");
    if (!head) res.body() = {kText.data(), kText.size()};
    Describe(res, kRouteTextType, kText.size());
    Send(std::move(res), again, nullptr);
  }

  // Hands the probe to the handler; its answer comes back through the
  // server's queue, so that the thread goes on serving meanwhile.
  void StartProbe(const std::string& target, std::string_view scrape_timeout,
                  unsigned version, bool head, bool again) {
    if (state_.probing >= policy_.Limits().most_probes) {
      SendText(http::status::service_unavailable, version, kProbesBusyText, {},
               head, again);
      return;
    }
    const std::int64_t timeout_ns =
        ProbeTimeoutNs(scrape_timeout, state_.probe_timeout_ns);
    std::shared_ptr<ProbeCall> call;
    try {
      call = std::make_shared<ProbeCall>();
    } catch (const std::bad_alloc&) {
      SendText(http::status::service_unavailable, version, kNoProbeText, {},
               head, false);
      return;
    }
    call->gate = state_.gate;
    call->session = weak_from_this();
    call->serial = ++probe_serial_;
    ++state_.probing;
    call_ = call;
    probe_version_ = version;
    probe_head_ = head;
    probe_again_ = again;
    probe_start_ = std::chrono::steady_clock::now();
    // Past the grace, a handler that lost the probe no longer holds the
    // connection and its place among the probes.
    probe_timer_.expires_after(std::chrono::nanoseconds(timeout_ns) +
                               policy_.Limits().probe_grace);
    probe_timer_.async_wait([self = shared_from_this(),
                             serial = call->serial](beast::error_code ec) {
      if (!ec) self->ProbeOverdue(serial);
    });
    try {
      state_.probe(target, timeout_ns,
                   [call](std::shared_ptr<const HttpPage> page) {
                     call->Done(std::move(page));
                   });
    } catch (const std::exception&) {
      EndProbe();
      SendText(http::status::service_unavailable, version, kNoProbeText, {},
               head, false);
    }
  }

  void ProbeOverdue(std::uint64_t serial) {
    if (call_ == nullptr || serial != probe_serial_) return;
    EndProbe();
    if (!open_) return;
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - probe_start_);
    std::shared_ptr<const HttpPage> page;
    try {
      page = std::make_shared<const HttpPage>(HttpPage{
          kPrometheusContentType, ProbeText(false, took.count()), {}, false});
    } catch (const std::bad_alloc&) {
      SendText(http::status::service_unavailable, probe_version_, kNoProbeText,
               {}, probe_head_, false);
      return;
    }
    SendPage(std::move(page), probe_version_, probe_head_, probe_again_, false);
  }

  // The probe is no longer awaited: its place is free, and a late answer
  // goes nowhere.
  void EndProbe() {
    if (call_ == nullptr) return;
    --state_.probing;
    call_->called = true;
    call_.reset();
    try {
      probe_timer_.cancel();
    } catch (...) {  // NOLINT(bugprone-empty-catch)
      // Its wait then ends when it is due, and finds the probe over.
    }
  }

  // The page in the format the route chose (open_metrics, protobuf).
  void ServePage(bool open_metrics, bool protobuf, unsigned version, bool head,
                 bool again) {
    if (!open_) return;
    if (policy_.Releasing() && deferrals_ < kMostDeferrals) {
      // The pages of the writes just shed are freed once their handlers,
      // queued already, have run: only then a new page is made.
      ++deferrals_;
      asio::post(
          stream_.get_executor(), [self = shared_from_this(), open_metrics,
                                   protobuf, version, head, again] {
            self->ServePage(open_metrics, protobuf, version, head, again);
          });
      return;
    }
    deferrals_ = 0;
    PageAsk ask;
    ask.open_metrics = open_metrics;
    ask.protobuf = protobuf;
    ask.gzip = WantsGzip(accept_encoding_);
    if (policy_.ShareRecentPage()) {
      ask.recent = policy_.Limits().crowded_page_age;
    }
    std::shared_ptr<const HttpPage> page;
    try {
      page = state_.handler(ask);
    } catch (const std::bad_alloc&) {
      page = nullptr;
    }
    if (page == nullptr) {
      SendText(http::status::service_unavailable, version, "Out of memory.\n",
               {}, head, false);
      return;
    }
    SendPage(std::move(page), version, head, again, true);
  }

  // The page with its status; a held page counts in the page budget.
  void SendPage(std::shared_ptr<const HttpPage> page, unsigned version,
                bool head, bool again, bool held) {
    const auto status = static_cast<http::status>(page->status);
    if (head) {
      http::response<http::empty_body> res{status, version};
      DescribePage(res, *page);
      Send(std::move(res), again, nullptr);
      return;
    }
    // The body refers to the shared page, which the write holds on to.
    if (held) holding_ = policy_.Hold(page, this);
    http::response<http::span_body<const char>> res{status, version};
    res.body() = {page->body.data(), page->body.size()};
    DescribePage(res, *page);
    Send(std::move(res), again, std::move(page));
  }

  template <class Body>
  void Send(http::response<Body>&& res, bool again,
            std::shared_ptr<const HttpPage> page) {
    res.keep_alive(again);
    auto out = std::make_shared<Outgoing<Body>>(std::move(res));
    // One time-out for the whole answer, however many pieces it takes.
    stream_.expires_after(policy_.Limits().timeout);
    if (!reject_) writing_ = policy_.StartWriting(this);
    WriteSome(std::move(out), again, std::move(page));
  }

  // A response and its serializer, which refers to it.
  template <class Body>
  struct Outgoing {
    explicit Outgoing(http::response<Body>&& r) : res(std::move(r)), sr(res) {}
    http::response<Body> res;
    http::response_serializer<Body> sr;
  };

  // The answer piece by piece, as the client takes it: each piece written
  // tells the policy that this client still reads.
  template <class Body>
  void WriteSome(std::shared_ptr<Outgoing<Body>> out, bool again,
                 std::shared_ptr<const HttpPage> page) {
    Outgoing<Body>& o = *out;
    http::async_write_some(stream_, o.sr,
                           [self = shared_from_this(), out = std::move(out),
                            page = std::move(page),
                            again](beast::error_code ec, std::size_t) mutable {
                             self->Wrote(ec, std::move(out), again,
                                         std::move(page));
                           });
  }

  template <class Body>
  void Wrote(beast::error_code ec, std::shared_ptr<Outgoing<Body>> out,
             bool again, std::shared_ptr<const HttpPage> page) {
    if (!ec && open_ && !out->sr.is_done()) {
      if (writing_) policy_.Wrote(*writing_);
      WriteSome(std::move(out), again, std::move(page));
      return;
    }
    StopWriting();
    page.reset();
    if (releasing_) {
      releasing_ = false;
      policy_.ReleaseDone();
    }
    Release();
    if (ec || !open_) {
      Close();
    } else if (again) {
      Read();
    } else {
      Linger();
    }
  }

  void Linger() {
#ifdef FERROW_HAVE_TLS
    if (TlsStream* tls = stream_.Tls()) {
      // The close_notify, and the client's, within the linger's time.
      stream_.expires_after(kLinger);
      if (!reject_) Wait();
      tls->async_shutdown(
          [self = shared_from_this()](beast::error_code) { self->Close(); });
      return;
    }
#endif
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

  void StopWriting() {
    if (writing_) {
      policy_.StopWriting(*writing_);
      writing_.reset();
    }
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
    EndProbe();
#ifdef FERROW_HAVE_TLS
    EndCheck();
#endif
    Busy();
    StopWriting();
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
  // The settings at the accept, whose TLS context the stream uses.
  std::shared_ptr<const WebSettings> web_;
  SessionStream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::optional<ServerPolicy::Place> place_;
  std::optional<ServerPolicy::Place> writing_;  // among the answers written
  std::optional<ServerPolicy::Held> holding_;
  std::array<char, 1024> scratch_{};
  std::size_t drained_ = 0;
  std::string accept_encoding_;
  bool reject_;
  std::list<Session*>::iterator where_;
  bool open_ = true;
  bool releasing_ = false;
  bool head_timed_ = false;  // the next head's time is running already
#ifdef FERROW_HAVE_TLS
  bool checking_ = false;  // a password check's answer is awaited
  bool let_in_ = false;    // the request's password was found good
  std::uint64_t check_serial_ = 0;
  asio::steady_timer check_timer_{stream_.get_executor()};
  unsigned check_version_ = 11;
  bool check_head_ = false;
  bool check_again_ = false;
#endif
  int deferrals_ = 0;
  std::uint64_t probe_serial_ = 0;
  std::shared_ptr<ProbeCall> call_;  // the probe awaited, if any
  asio::steady_timer probe_timer_{stream_.get_executor()};
  std::chrono::steady_clock::time_point probe_start_;
  unsigned probe_version_ = 11;
  bool probe_head_ = false;
  bool probe_again_ = false;
};

void ProbeCall::Done(std::shared_ptr<const HttpPage> page) {
  if (called.exchange(true)) return;
  const std::lock_guard<std::mutex> hold(gate->mutex);
  if (gate->ioc == nullptr) return;
  try {
    asio::post(*gate->ioc, [session = session, serial = serial,
                            page = std::move(page)]() mutable {
      if (const auto s = session.lock()) {
        s->ProbeAnswered(serial, std::move(page));
      }
    });
  } catch (const std::bad_alloc&) {
    // The session answers once the probe is overdue.
  }
}

// Past every budget: the fixed 503 as far as the socket takes it without
// waiting, then the end. What the client sent already is read first, so
// that the close does not reset the connection over unread bytes.
// A TLS client would take the plain bytes for a broken handshake: it gets
// the end alone.
bool IsTls([[maybe_unused]] const WebSettings* settings) {
#ifdef FERROW_HAVE_TLS
  return settings != nullptr && settings->tls != nullptr;
#else
  return false;
#endif
}

void RefuseNow(tcp::socket& socket, bool tls) {
  beast::error_code ec;
  socket.non_blocking(true, ec);
  std::array<char, 1024> sink{};
  socket.read_some(asio::buffer(sink), ec);
  if (!tls) {
    socket.write_some(asio::buffer(kBusyResponse.data(), kBusyResponse.size()),
                      ec);
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

}  // namespace

void MetricsServer::State::Admit(tcp::socket socket) {
  // The settings in force as the connection comes, for all of its life.
  std::shared_ptr<const WebSettings> settings =
      web != nullptr ? web->Current() : nullptr;
  switch (policy->Admit()) {
    case ServerPolicy::Admission::kServe:
      platform::LimitUnsent(static_cast<std::intptr_t>(socket.native_handle()),
                            kMostUnsent);
      std::make_shared<Session>(*this, std::move(socket), false,
                                std::move(settings))
          ->Begin();
      break;
    case ServerPolicy::Admission::kRefuse:
      std::make_shared<Session>(*this, std::move(socket), true,
                                std::move(settings))
          ->Begin();
      break;
    case ServerPolicy::Admission::kRefuseNow:
      RefuseNow(socket, IsTls(settings.get()));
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

base::Status MetricsServer::Start(const std::string& host, int port,
                                  Handler handler,
                                  std::unique_ptr<MetricsServer>* server,
                                  HttpLimits limits, ProbeHandler probe,
                                  std::int64_t probe_timeout_ns,
                                  std::shared_ptr<WebGate> web) {
  auto state = std::make_unique<State>();
  state->web = std::move(web);
  state->handler = std::move(handler);
  state->probe = std::move(probe);
  state->probe_timeout_ns = probe_timeout_ns;
  state->gate->ioc = &state->ioc;
  beast::error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (ec) {
    return base::Status::Unavailable("\"" + host + "\" is not an IP address");
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  tcp::acceptor& a = state->acceptor;
  a.open(endpoint.protocol(), ec);
  if (ec) return base::Status::Unavailable(Reason(ec));
#ifndef _WIN32
  // A restart may bind while the last run's connections linger. Not on
  // Windows, where the option lets another program take the port too.
  a.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  a.bind(endpoint, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Status::Unavailable(Reason(ec));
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
    return base::Status::Unavailable("cannot start the server thread");
  }
  server->reset(new MetricsServer(std::move(state)));
  return {};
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
#ifdef FERROW_HAVE_TLS
  // The check running ends; its answer finds the server's loop stopped.
  state_->checks.Stop();
#endif
  {
    // Answers of probes still running go nowhere from now on.
    const std::lock_guard<std::mutex> hold(state_->gate->mutex);
    state_->gate->ioc = nullptr;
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
