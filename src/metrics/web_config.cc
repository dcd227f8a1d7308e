/*
 * Turns the YAML text of a web configuration into a WebConfig, or into an Invalid status that
 * tells where it went wrong. ParseWebConfig walks the top-level keys and hands each section to Tls
 * or Users, which throw a Fault at the first thing they cannot accept; it catches the Fault and
 * puts the section's name in front. Unknown and repeated keys are refused at both levels. File
 * names are only joined to a directory here, and no certificate or key is opened.
 */
#include "metrics/web_config.h"

#include <yaml-cpp/yaml.h>

#include <array>
#include <set>
#include <string>
#include <utility>

namespace metrics {
namespace {

// The value is a plain int so that one Pick serves both enums; its callers cast it back.
struct Named {
  std::string_view name;
  int value;
};

// The rows must stay in the order of ClientAuth's values: Tls indexes this table by the enum to
// name the type in a message. kVersions is only searched by name.
constexpr std::array<Named, 5> kClientAuth = {{
    {"NoClientCert", static_cast<int>(ClientAuth::kNone)},
    {"RequestClientCert", static_cast<int>(ClientAuth::kRequest)},
    {"RequireAnyClientCert", static_cast<int>(ClientAuth::kRequireAny)},
    {"VerifyClientCertIfGiven", static_cast<int>(ClientAuth::kVerifyIfGiven)},
    {"RequireAndVerifyClientCert",
     static_cast<int>(ClientAuth::kRequireAndVerify)},
}};

constexpr std::array<Named, 4> kVersions = {{
    {"TLS10", static_cast<int>(TlsVersion::k10)},
    {"TLS11", static_cast<int>(TlsVersion::k11)},
    {"TLS12", static_cast<int>(TlsVersion::k12)},
    {"TLS13", static_cast<int>(TlsVersion::k13)},
}};

std::string Quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  out.append(s);
  out.push_back('"');
  return out;
}

// A failure while reading a section, told by the caller with its place.
struct Fault {
  std::string reason;
};

// Numbers and booleans are scalars too and come back as written. A key with no value is null, not
// a scalar, so it faults here.
std::string Text(const YAML::Node& node, std::string_view what) {
  if (!node.IsScalar()) throw Fault{std::string(what) + " is not a string"};
  return node.Scalar();
}

// A relative name is taken from dir: "web.crt" in "/etc/m" gives "/etc/m/web.crt". An empty name
// stays empty, which the checks in Tls rely on to see a file as not given.
std::string InDir(const std::string& dir, std::string file) {
  if (file.empty() || file.front() == '/' || dir.empty()) return file;
  return dir + "/" + file;
}

template <std::size_t N>
int Pick(const std::array<Named, N>& names, const YAML::Node& node,
         std::string_view what) {
  const std::string text = Text(node, what);
  for (const Named& n : names) {
    if (n.name == text) return n.value;
  }
  throw Fault{"unknown " + std::string(what) + " " + Quoted(text)};
}

// A section that is present but empty is null, not a map, and so faults, whereas Users takes the
// same as no users.
TlsServerConfig Tls(const YAML::Node& node, const std::string& dir) {
  if (!node.IsMap()) throw Fault{"not a map"};
  TlsServerConfig tls;
  bool has_cert = false;
  bool has_key = false;
  std::set<std::string> seen;
  for (const auto& entry : node) {
    const std::string key = entry.first.Scalar();
    const YAML::Node& value = entry.second;
    if (!seen.insert(key).second) throw Fault{Quoted(key) + " given twice"};
    if (key == "cert_file") {
      tls.cert_file = InDir(dir, Text(value, key));
      has_cert = !tls.cert_file.empty();
    } else if (key == "key_file") {
      tls.key_file = InDir(dir, Text(value, key));
      has_key = !tls.key_file.empty();
    } else if (key == "client_ca_file") {
      tls.client_ca_file = InDir(dir, Text(value, key));
    } else if (key == "client_auth_type") {
      tls.client_auth = static_cast<ClientAuth>(Pick(kClientAuth, value, key));
    } else if (key == "min_version") {
      tls.min_version = static_cast<TlsVersion>(Pick(kVersions, value, key));
    } else {
      throw Fault{"unknown key " + Quoted(key)};
    }
  }
  // The checks across keys wait until the loop is done, as the keys may come in any order. An
  // empty quoted name counts as missing.
  if (!has_cert) throw Fault{"cert_file is missing"};
  if (!has_key) throw Fault{"key_file is missing"};
  // Only the two verifying types need authorities to check against; kRequest and kRequireAny pass
  // without a client_ca_file.
  const bool verifies = tls.client_auth == ClientAuth::kVerifyIfGiven ||
                        tls.client_auth == ClientAuth::kRequireAndVerify;
  if (verifies && tls.client_ca_file.empty()) {
    throw Fault{
        "client_auth_type " +
        std::string(kClientAuth[static_cast<int>(tls.client_auth)].name) +
        " needs client_ca_file"};
  }
  // Certificates to check against, and nobody asked for one: a mistake.
  if (!tls.client_ca_file.empty() && tls.client_auth == ClientAuth::kNone) {
    throw Fault{"client_ca_file needs a client_auth_type"};
  }
  return tls;
}

// The faults name the user but never quote the hash, so it stays out of error messages.
// std::less<> lets a user be looked up by string_view without building a string.
std::map<std::string, std::string, std::less<>> Users(const YAML::Node& node) {
  std::map<std::string, std::string, std::less<>> users;
  if (node.IsNull()) return users;
  if (!node.IsMap()) throw Fault{"not a map of user to bcrypt hash"};
  for (const auto& entry : node) {
    const std::string user = Text(entry.first, "a user");
    if (user.empty()) throw Fault{"a user name is empty"};
    // Basic authentication ends the name at its first colon.
    if (user.find(':') != std::string::npos) {
      throw Fault{"user " + Quoted(user) + " has a colon"};
    }
    const std::string hash = Text(entry.second, "the hash of " + Quoted(user));
    if (!IsBcryptHash(hash)) {
      throw Fault{"the hash of " + Quoted(user) +
                  " is not bcrypt ($2y$, $2b$ or $2a$, 60 characters)"};
    }
    if (!users.emplace(user, hash).second) {
      throw Fault{"user " + Quoted(user) + " given twice"};
    }
  }
  return users;
}

}  // namespace

// Judges the form alone, by length and prefix; no hash is computed.
bool IsBcryptHash(std::string_view hash) {
  constexpr std::size_t kLength = 60;
  return hash.size() == kLength &&
         (hash.starts_with("$2y$") || hash.starts_with("$2b$") ||
          hash.starts_with("$2a$"));
}

base::Result<WebConfig> ParseWebConfig(std::string_view text,
                                       const std::string& dir) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return base::Status::Invalid(
        "line " + std::to_string(e.mark.line + 1) + ", column " +
        std::to_string(e.mark.column + 1) + ": " + e.msg);
  }
  WebConfig config;
  std::set<std::string> seen;
  // An empty file: plain HTTP, nobody asked for a password.
  if (root.IsNull()) return config;
  if (!root.IsMap()) return base::Status::Invalid("not a map of settings");
  for (const auto& entry : root) {
    if (!entry.first.IsScalar())
      return base::Status::Invalid("a key is not a string");
    const std::string key = entry.first.Scalar();
    if (!seen.insert(key).second) {
      return base::Status::Invalid(Quoted(key) + " given twice");
    }
    try {
      if (key == "tls_server_config") {
        config.tls = Tls(entry.second, dir);
      } else if (key == "basic_auth_users") {
        config.users = Users(entry.second);
      } else {
        return base::Status::Invalid("unknown key " + Quoted(key));
      }
    } catch (const Fault& f) {
      // A Fault knows only its reason, so the key gives the place, as in "tls_server_config:
      // cert_file is missing". Returning here also drops the half-filled config.
      return base::Status::Invalid(key + ": " + f.reason);
    } catch (const YAML::Exception& e) {
      return base::Status::Invalid(key + ": " + e.msg);
    }
  }
  return config;
}

}  // namespace metrics
