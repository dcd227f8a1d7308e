#include "metrics/web_gate.h"

#include <openssl/ssl.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include "metrics/web_settings.h"
#include "platform/error_text.h"

namespace metrics {
namespace {

namespace ssl = boost::asio::ssl;

// A web configuration is a few lines: a larger file is not one.
constexpr std::size_t kLargestFile = std::size_t{1} << 20;

struct Stamp {
  std::filesystem::file_time_type mtime{};
  std::uintmax_t size = 0;
  bool exists = false;
  bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const std::string& path) {
  std::error_code ec;
  Stamp s;
  s.mtime = std::filesystem::last_write_time(path, ec);
  if (ec) return {};
  s.size = std::filesystem::file_size(path, ec);
  if (ec) return {};
  s.exists = true;
  return s;
}

// The whole file, or the system's reason.
base::Result<std::string> ReadAll(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return base::Status::Io(platform::ErrorText(errno));
  std::string out;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    out.append(chunk, n);
    if (out.size() > kLargestFile) {
      std::fclose(f);
      return base::Status::Io("larger than 1 MiB");
    }
  }
  const bool failed = std::ferror(f) != 0;
  const int code = errno;
  std::fclose(f);
  if (failed) return base::Status::Io(platform::ErrorText(code));
  return out;
}

std::string Why(const boost::system::error_code& ec) {
  return platform::LowerFirst(ec.message());
}

// A file the context is to load: one that cannot be opened is told with
// the system's reason, which OpenSSL's own errors do not give.
base::Status Readable(const std::string& path, const char* what) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return base::Status::Io(std::string(what) + " " + path + ": " +
                            platform::ErrorText(errno));
  }
  std::fclose(f);
  return {};
}

int ProtocolOf(TlsVersion v) {
  switch (v) {
    case TlsVersion::k10:
      return TLS1_VERSION;
    case TlsVersion::k11:
      return TLS1_1_VERSION;
    case TlsVersion::k12:
      return TLS1_2_VERSION;
    case TlsVersion::k13:
      return TLS1_3_VERSION;
  }
  return TLS1_2_VERSION;
}

using Context = std::shared_ptr<ssl::context>;

base::Result<Context> MakeTls(const TlsServerConfig& t) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  boost::system::error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::single_dh_use,
                   ec);
  if (SSL_CTX_set_min_proto_version(native, ProtocolOf(t.min_version)) != 1) {
    return base::Status::Invalid(
        "tls_server_config: min_version not available");
  }
  // OpenSSL 3 refuses TLS 1.0 and 1.1 above security level 0: a file that
  // asks for them gets them.
  if (t.min_version == TlsVersion::k10 || t.min_version == TlsVersion::k11) {
    SSL_CTX_set_security_level(native, 0);
  }
  // No session kept on the server for each client (tickets resume them),
  // so that memory does not grow with clients; the context named, so that
  // a resumption with a client certificate is not refused.
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
  static constexpr unsigned char kContext[] = "ferrow";
  SSL_CTX_set_session_id_context(native, kContext, sizeof kContext - 1);
  if (base::Status s = Readable(t.cert_file, "cert_file"); !s.Ok()) return s;
  ctx->use_certificate_chain_file(t.cert_file, ec);
  if (ec) {
    return base::Status::Invalid("cert_file " + t.cert_file + ": " + Why(ec));
  }
  if (base::Status s = Readable(t.key_file, "key_file"); !s.Ok()) return s;
  ctx->use_private_key_file(t.key_file, ssl::context::pem, ec);
  if (ec) {
    return base::Status::Invalid("key_file " + t.key_file + ": " + Why(ec));
  }
  if (SSL_CTX_check_private_key(native) != 1) {
    return base::Status::Invalid("key_file " + t.key_file +
                                 " is not the key of cert_file " + t.cert_file);
  }
  if (!t.client_ca_file.empty()) {
    if (base::Status s = Readable(t.client_ca_file, "client_ca_file"); !s.Ok())
      return s;
    ctx->load_verify_file(t.client_ca_file, ec);
    if (ec) {
      return base::Status::Invalid("client_ca_file " + t.client_ca_file + ": " +
                                   Why(ec));
    }
    // The CAs named in the request, so that a client picks its
    // certificate by them.
    STACK_OF(X509_NAME)* names =
        SSL_load_client_CA_file(t.client_ca_file.c_str());
    if (names != nullptr) SSL_CTX_set_client_CA_list(native, names);
  }
  ssl::verify_mode mode = ssl::verify_none;
  bool checked = true;
  switch (t.client_auth) {
    case ClientAuth::kNone:
      break;
    case ClientAuth::kRequest:
      mode = ssl::verify_peer;
      checked = false;
      break;
    case ClientAuth::kRequireAny:
      mode = ssl::verify_peer | ssl::verify_fail_if_no_peer_cert;
      checked = false;
      break;
    case ClientAuth::kVerifyIfGiven:
      mode = ssl::verify_peer;
      break;
    case ClientAuth::kRequireAndVerify:
      mode = ssl::verify_peer | ssl::verify_fail_if_no_peer_cert;
      break;
  }
  ctx->set_verify_mode(mode, ec);
  if (!checked) {
    // Asked for, but any certificate will do.
    ctx->set_verify_callback([](bool, ssl::verify_context&) { return true; },
                             ec);
  }
  return ctx;
}

std::string DirOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

}  // namespace

struct WebGate::Impl {
  std::string path;
  Warn warn;
  Stamp stamp;  // of the file last read, good or bad
  std::shared_ptr<const WebSettings> current;
  std::shared_ptr<PasswordCache> cache = std::make_shared<PasswordCache>();

  // The settings the file holds now, or the reason, "FILE: REASON".
  base::Result<std::shared_ptr<const WebSettings>> Load() {
    stamp = StampOf(path);
    base::Result<std::string> text = ReadAll(path);
    if (!text.Ok()) return text.Error().Within(path);
    base::Result<WebConfig> config = ParseWebConfig(*text, DirOf(path));
    if (!config.Ok()) return config.Error().Within(path);
    auto settings = std::make_shared<WebSettings>();
    settings->config = std::move(*config);
    settings->cache = cache;
    if (settings->config.tls) {
      base::Result<Context> tls = MakeTls(*settings->config.tls);
      if (!tls.Ok()) return tls.Error().Within(path);
      settings->tls = std::move(*tls);
    }
    return std::shared_ptr<const WebSettings>(std::move(settings));
  }
};

WebGate::WebGate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebGate::~WebGate() = default;

base::Result<std::shared_ptr<WebGate>> WebGate::Open(const std::string& path,
                                                     Warn warn) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->warn = std::move(warn);
  base::Result<std::shared_ptr<const WebSettings>> first = impl->Load();
  if (!first.Ok()) return first.Error();
  impl->current = std::move(*first);
  return std::shared_ptr<WebGate>(new WebGate(std::move(impl)));
}

std::shared_ptr<const WebSettings> WebGate::Current() {
  Impl& g = *impl_;
  if (StampOf(g.path) == g.stamp) return g.current;
  base::Result<std::shared_ptr<const WebSettings>> next = g.Load();
  if (next.Ok()) {
    g.current = std::move(*next);
  } else if (g.warn) {
    g.warn(next.Message() + "\n");
  }
  return g.current;
}

}  // namespace metrics
