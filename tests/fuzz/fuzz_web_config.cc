// The web configuration's parser, and the Authorization field's reading,
// given any bytes (the first byte picks which). Whatever comes in: no
// crash; a file either fails with a reason or holds only what the server
// can use (bcrypt hashes, user names Basic can send, the files TLS needs);
// a field is never let in without a user's own password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "metrics/basic_auth.h"
#include "metrics/web_config.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void ParseFile(std::string_view text) {
  const base::Result<metrics::WebConfig> got =
      metrics::ParseWebConfig(text, "/d");
  if (!got.Ok()) {
    Check(!got.Message().empty());
    return;
  }
  for (const auto& [user, hash] : got->users) {
    Check(!user.empty() && user.find(':') == std::string::npos);
    Check(metrics::IsBcryptHash(hash));
  }
  if (got->tls) {
    Check(!got->tls->cert_file.empty());
    Check(!got->tls->key_file.empty());
  }
}

void ReadField(std::string_view field) {
  // No bcrypt here: the stand-in knows one password, and tells when it
  // was the one given.
  bool right = false;
  metrics::PasswordCache cache(
      4, [&right](const std::string& password, const std::string&) {
        right = password == "right";
        return right;
      });
  const metrics::Users users = {
      {"u", "$2b$04$j84mfafYLrn/.yYBOaAYuurbuSdyyWrbJsaz/0vNz/OBtqOzdfJyW"}};
  if (metrics::Authorized(users, field, cache)) Check(right);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1,
                              size - 1);
  if (data[0] % 2 == 0) {
    ParseFile(rest);
  } else {
    ReadField(rest);
  }
  return 0;
}
