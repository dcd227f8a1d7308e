#include <crypt.h>

#include <array>
#include <memory>

#include "platform/bcrypt.h"

namespace platform {

std::optional<std::string> BcryptHash(const std::string& password,
                                      const std::string& setting) {
  if (password.find('\0') != std::string::npos) return std::nullopt;
  // About 32 KiB: on the heap, and zeroed as crypt_r asks on first use.
  const auto data = std::make_unique<crypt_data>();
  const char* out = crypt_r(password.c_str(), setting.c_str(), data.get());
  // A failure is null or a string starting with '*', never a hash.
  if (out == nullptr || out[0] != '$') return std::nullopt;
  return std::string(out);
}

std::optional<std::string> BcryptSalt(int cost) {
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0,
                       salt.data(), static_cast<int>(salt.size())) == nullptr) {
    return std::nullopt;
  }
  return std::string(salt.data());
}

}  // namespace platform
