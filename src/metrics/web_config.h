#ifndef FERROW_METRICS_WEB_CONFIG_H_
#define FERROW_METRICS_WEB_CONFIG_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

// The endpoint's web configuration (--web-config FILE), in the YAML the
// Prometheus exporters share: TLS for the listening socket and the users
// that basic authentication lets in.
namespace metrics {

enum class ClientAuth {
  kNone,              // NoClientCert
  kRequest,           // RequestClientCert: asked for, not checked
  kRequireAny,        // RequireAnyClientCert: one needed, not checked
  kVerifyIfGiven,     // VerifyClientCertIfGiven
  kRequireAndVerify,  // RequireAndVerifyClientCert
};

enum class TlsVersion { k10, k11, k12, k13 };

struct TlsServerConfig {
  // As written, or made absolute against the file's directory.
  std::string cert_file;
  std::string key_file;
  std::string client_ca_file;  // empty: none
  ClientAuth client_auth = ClientAuth::kNone;
  TlsVersion min_version = TlsVersion::k12;

  bool operator==(const TlsServerConfig&) const = default;
};

struct WebConfig {
  std::optional<TlsServerConfig> tls;  // none: plain HTTP
  // User to bcrypt hash; empty: no authentication.
  std::map<std::string, std::string, std::less<>> users;

  bool operator==(const WebConfig&) const = default;
};

// Parses the file's text. Relative file names are taken from dir (the
// file's directory; empty: as they are). Unknown keys are refused by name.
// A bad file gives an invalid Status: why, in lower case.
base::Result<WebConfig> ParseWebConfig(std::string_view text,
                                       const std::string& dir);

// Whether hash looks like one bcrypt makes ($2y$, $2b$ or $2a$, 60
// characters), so that a copying mistake is told at load, not as a 401.
bool IsBcryptHash(std::string_view hash);

}  // namespace metrics

#endif  // FERROW_METRICS_WEB_CONFIG_H_
