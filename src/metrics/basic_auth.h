#ifndef FERROW_METRICS_BASIC_AUTH_H_
#define FERROW_METRICS_BASIC_AUTH_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Basic authentication against the web configuration's bcrypt hashes.
namespace metrics {

// Whether password hashes to hash (the stored one): bcrypt by default.
using PasswordCheck =
    std::function<bool(const std::string& password, const std::string& hash)>;

// bcrypt's answer, the hashes compared in constant time.
bool BcryptMatches(const std::string& password, const std::string& hash);

// What each (user, password, stored hash) checked to, so that a scraper's
// every request does not pay bcrypt's cost again (tens of milliseconds at
// cost 10). Keyed by a SHA-256 of the three, so that no password is kept;
// at most capacity entries, the oldest going first. Thread-safe; the
// check itself runs outside the lock.
class PasswordCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 1024;

  explicit PasswordCache(std::size_t capacity = kDefaultCapacity,
                         PasswordCheck check = BcryptMatches);

  bool Matches(std::string_view user, std::string_view password,
               const std::string& hash);
  // The answer kept for the three, if there is one: no check made.
  std::optional<bool> Cached(std::string_view user, std::string_view password,
                             const std::string& hash) const;

  std::size_t Size() const;

 private:
  const std::size_t capacity_;
  const PasswordCheck check_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, bool> seen_;
  std::deque<std::string> order_;  // the keys, oldest first
};

using Users = std::map<std::string, std::string, std::less<>>;

// What an Authorization field asks to be checked: its user and password,
// and the stored hash of that user or, for one unknown, a hash nobody's
// password matches, so that the time taken does not tell which users
// exist.
struct Credentials {
  std::string user;
  std::string password;
  std::string hash;
  bool known = false;  // a user of the configuration

  Credentials() = default;
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  Credentials(Credentials&&) = default;
  Credentials& operator=(Credentials&&) = default;
  ~Credentials();
};

// The field's credentials ("Basic " and the base64 of user:password);
// none when it holds none.
std::optional<Credentials> ReadCredentials(const Users& users,
                                           std::string_view authorization);

// Whether they let their user in: checked through the cache.
bool LetIn(const Credentials& c, PasswordCache& cache);

// Whether the value of a request's Authorization field ("Basic " and the
// base64 of user:password) names one of users with its password: the two
// above in one.
bool Authorized(const Users& users, std::string_view authorization,
                PasswordCache& cache);

}  // namespace metrics

#endif  // FERROW_METRICS_BASIC_AUTH_H_
