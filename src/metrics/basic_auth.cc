/*
 * Decides whether an HTTP Authorization header of the Basic scheme names a known user with the
 * right password. The header is decoded into credentials, paired with the user's stored bcrypt
 * hash, and checked through a cache that remembers both matches and mismatches, so that a repeated
 * login need not pay for bcrypt again. The cache is shared between threads under one mutex and
 * holds digests of its inputs rather than the passwords.
 */
#include "metrics/basic_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "platform/bcrypt.h"
#include "strings/ascii.h"

namespace metrics {
namespace {

// Checked against when the user is unknown: a cost-10 hash of a password
// nobody is given.
constexpr char kNobodysHash[] =
    "$2b$10$X1JI629wYAvR2pht13D7eebFoTXqwCjbFNDaoevMsEJvK3FI9Xy6q";

// Writes the length first, as eight bytes with the lowest first: "abc" becomes 3, seven zero
// bytes, then the text.
void AppendSized(std::string& out, std::string_view part) {
  const std::size_t n = part.size();
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  }
  out.append(part);
}

// The cache's key: the parts with their lengths, so that no two triples
// run together into the same bytes.
std::string Key(std::string_view user, std::string_view password,
                std::string_view hash) {
  std::string in;
  AppendSized(in, user);
  AppendSized(in, password);
  AppendSized(in, hash);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(in.data(), in.size(), digest.data(), &size, EVP_sha256(),
                 nullptr) != 1) {
    size = 0;
  }
  OPENSSL_cleanse(in.data(), in.size());
  return {reinterpret_cast<const char*>(digest.data()), size};
}

// Four characters give three bytes, less one per "=": "YTo=" decodes to three bytes, of which the
// two of "a:" are kept.
std::optional<std::string> Base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(
      out.data(), reinterpret_cast<const unsigned char*>(text.data()),
      static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // The padding decodes as zero bytes that are not the text's.
  std::size_t size = static_cast<std::size_t>(n);
  if (text.ends_with("==")) {
    size -= 2;
  } else if (text.ends_with('=')) {
    size -= 1;
  }
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

}  // namespace

// A bcrypt hash carries its own cost and salt, so hashing the password with the stored hash as the
// setting must reproduce it. A failed hashing counts as no match, and the sizes are compared first
// so that the comparison stays within both strings.
bool BcryptMatches(const std::string& password, const std::string& hash) {
  const std::optional<std::string> made = platform::BcryptHash(password, hash);
  return made && made->size() == hash.size() &&
         CRYPTO_memcmp(made->data(), hash.data(), hash.size()) == 0;
}

PasswordCache::PasswordCache(std::size_t capacity, PasswordCheck check)
    : capacity_(capacity == 0 ? 1 : capacity), check_(std::move(check)) {}

bool PasswordCache::Matches(std::string_view user, std::string_view password,
                            const std::string& hash) {
  std::string key = Key(user, password, hash);
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto at = seen_.find(key);
    if (at != seen_.end()) return at->second;
  }
  // Runs without the mutex, so a slow check doesn't hold up other lookups. Two threads may
  // therefore check the same key at once.
  const bool match = check_(std::string(password), hash);
  const std::lock_guard<std::mutex> hold(mutex_);
  // Only the thread that inserted the key queues it, which keeps one entry in order_ for each in
  // seen_. Eviction goes by insertion, not by use: with a capacity of 2, a third key drops the
  // first.
  if (seen_.emplace(key, match).second) {
    order_.push_back(std::move(key));
    if (order_.size() > capacity_) {
      seen_.erase(order_.front());
      order_.pop_front();
    }
  }
  return match;
}

// Never runs the check: an empty result means the answer isn't cached, while false means a
// remembered mismatch.
std::optional<bool> PasswordCache::Cached(std::string_view user,
                                          std::string_view password,
                                          const std::string& hash) const {
  const std::string key = Key(user, password, hash);
  const std::lock_guard<std::mutex> hold(mutex_);
  const auto at = seen_.find(key);
  if (at == seen_.end()) return std::nullopt;
  return at->second;
}

std::size_t PasswordCache::Size() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return seen_.size();
}

Credentials::~Credentials() {
  OPENSSL_cleanse(password.data(), password.size());
}

std::optional<Credentials> ReadCredentials(const Users& users,
                                           std::string_view authorization) {
  const std::size_t space = authorization.find(' ');
  if (space == std::string_view::npos ||
      !strings::SameAsciiLetters(authorization.substr(0, space), "basic")) {
    return std::nullopt;
  }
  std::string_view encoded = authorization.substr(space + 1);
  while (encoded.starts_with(' ')) encoded.remove_prefix(1);
  while (encoded.ends_with(' ')) encoded.remove_suffix(1);
  std::optional<std::string> pair = Base64(encoded);
  if (!pair) return std::nullopt;
  std::optional<Credentials> c;
  // The first colon separates the two, so a password may hold colons itself: "a:b:c" is user "a"
  // with password "b:c".
  const std::size_t colon = pair->find(':');
  if (colon != std::string::npos) {
    c.emplace();
    c->user = pair->substr(0, colon);
    c->password = pair->substr(colon + 1);
    const auto known = users.find(c->user);
    c->known = known != users.end();
    c->hash = c->known ? known->second : kNobodysHash;
  }
  OPENSSL_cleanse(pair->data(), pair->size());
  return c;
}

bool LetIn(const Credentials& c, PasswordCache& cache) {
  // The match comes first on purpose: testing known first would skip the hashing for unknown
  // users, and the quicker answer would tell which names exist.
  return cache.Matches(c.user, c.password, c.hash) && c.known;
}

bool Authorized(const Users& users, std::string_view authorization,
                PasswordCache& cache) {
  const std::optional<Credentials> c = ReadCredentials(users, authorization);
  return c && LetIn(*c, cache);
}

}  // namespace metrics
