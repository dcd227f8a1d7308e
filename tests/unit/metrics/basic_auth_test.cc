/*
 * Runs the password code against real bcrypt hashes, from a bare match up to a whole Authorization
 * field. The field goes through a table of users and a PasswordCache, which keeps outcomes so that
 * a repeated question costs no second hash. One test swaps the cache's checker for a counting one,
 * since a hit and a fresh check give the same answer. The last takes the path in its two halves,
 * ReadCredentials and then LetIn, to see what an unknown user is checked against.
 */
#include "metrics/basic_auth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/bcrypt.h"

namespace metrics {
namespace {

// EVP_EncodeBlock writes four characters for each group of three bytes begun, then a NUL, hence
// the + 1: the 8 bytes of "alice:pw" need 12 + 1. It returns the length without the NUL.
std::string Base64(const std::string& text) {
  std::vector<unsigned char> out(4 * ((text.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(
      out.data(), reinterpret_cast<const unsigned char*>(text.data()),
      static_cast<int>(text.size()));
  return {reinterpret_cast<const char*>(out.data()),
          static_cast<std::size_t>(n)};
}

// A real hash, at bcrypt's least cost to keep the tests quick.
std::string HashOf(const std::string& password) {
  const std::optional<std::string> salt = platform::BcryptSalt(4);
  // An ASSERT returns without a value, which a function with a result cannot do. So a failure is
  // only noted here, and value_or goes on with an empty string.
  EXPECT_TRUE(salt.has_value());
  const std::optional<std::string> hash =
      platform::BcryptHash(password, salt.value_or(""));
  EXPECT_TRUE(hash.has_value());
  return hash.value_or("");
}

TEST(BcryptTest, MatchesOnlyItsPassword) {
  const std::string hash = HashOf("s3cret");
  ASSERT_TRUE(hash.starts_with("$2b$04$")) << hash;
  EXPECT_TRUE(BcryptMatches("s3cret", hash));
  EXPECT_FALSE(BcryptMatches("s3cre", hash));
  EXPECT_FALSE(BcryptMatches("s3cret ", hash));
  EXPECT_FALSE(BcryptMatches("", hash));
  // crypt(3) would stop at the NUL and take "s3cret" for it.
  EXPECT_FALSE(BcryptMatches(std::string("s3cret\0x", 8), hash));
  // The prefix, cost and salt take 29 characters, so a cut at 20 falls inside the salt.
  EXPECT_FALSE(BcryptMatches("s3cret", hash.substr(0, 20)));
  EXPECT_FALSE(BcryptMatches("s3cret", "not a hash"));
  // The other prefixes are the same hash for a password like this one.
  EXPECT_TRUE(BcryptMatches("s3cret", "$2y$" + hash.substr(4)));
  EXPECT_TRUE(BcryptMatches("s3cret", "$2a$" + hash.substr(4)));
}

TEST(BasicAuthTest, TheFieldNamesAUserWithItsPassword) {
  PasswordCache cache;
  const Users users = {{"alice", HashOf("pw")}, {"bob", HashOf("b:c")}};
  const struct {
    std::string field;
    bool ok;
  } cases[] = {
      {"Basic " + Base64("alice:pw"), true},
      {"basic " + Base64("alice:pw"), true},
      {"BASIC   " + Base64("alice:pw") + " ", true},
      {"Basic " + Base64("bob:b:c"), true},  // the name ends at the first colon
      {"Basic " + Base64("alice:pw2"), false},
      {"Basic " + Base64("alice:"), false},
      {"Basic " + Base64("Alice:pw"), false},
      {"Basic " + Base64("carol:pw"), false},
      {"Basic " + Base64("alicepw"), false},
      {"Basic " + Base64("bob:b"), false},
      {"Basic " + Base64("alice:pw").substr(1), false},
      {"Basic !!!!", false},
      {"Basic ", false},
      {"Basic", false},
      {"Bearer " + Base64("alice:pw"), false},
      {"", false},
  };
  // The cases share one cache, so an outcome kept for alice's right password must not answer for a
  // wrong one.
  for (const auto& c : cases) {
    EXPECT_EQ(Authorized(users, c.field, cache), c.ok) << c.field;
  }
}

// The cache holds two outcomes here, few enough that the third one drives the first out.
TEST(PasswordCacheTest, EachTripleCheckedOnce) {
  std::vector<std::string> checked;
  PasswordCache cache(
      2, [&](const std::string& password, const std::string& hash) {
        checked.push_back(password);
        return BcryptMatches(password, hash);
      });
  const std::string hash = HashOf("pw");
  // nullopt means not known yet, which is different from a kept false.
  EXPECT_EQ(cache.Cached("alice", "pw", hash), std::nullopt);
  EXPECT_TRUE(cache.Matches("alice", "pw", hash));
  EXPECT_EQ(cache.Cached("alice", "pw", hash), true);
  EXPECT_TRUE(cache.Matches("alice", "pw", hash));
  EXPECT_FALSE(cache.Matches("alice", "no", hash));
  EXPECT_FALSE(cache.Matches("alice", "no", hash));
  // Four calls made two checks: a refusal is kept just as a match is.
  EXPECT_EQ(checked, (std::vector<std::string>{"pw", "no"}));
  // A new stored hash (the file changed) is checked again, whatever the
  // old one said.
  const std::string other = HashOf("no");
  EXPECT_TRUE(cache.Matches("alice", "no", other));
  EXPECT_EQ(checked.size(), 3U);
  // The user is part of the key.
  EXPECT_TRUE(cache.Matches("bob", "no", other));
  EXPECT_EQ(checked.size(), 4U);
  // Bounded: the oldest went to make room.
  EXPECT_EQ(cache.Size(), 2U);
  // The entries for other, first alice's and then bob's, pushed out both older ones, so this known
  // refusal has to be worked out again.
  EXPECT_FALSE(cache.Matches("alice", "no", hash));
  EXPECT_EQ(checked.size(), 5U);
  // Only asked: nothing checked.
  EXPECT_EQ(cache.Cached("carol", "no", hash), std::nullopt);
  EXPECT_EQ(checked.size(), 5U);
}

TEST(BasicAuthTest, AnUnknownUserIsCheckedAndNeverLetIn) {
  PasswordCache cache;
  const Users users = {{"alice", HashOf("pw")}};
  const auto c = ReadCredentials(users, "Basic " + Base64("carol:pw"));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->user, "carol");
  EXPECT_FALSE(c->known);
  EXPECT_TRUE(c->hash.starts_with("$2b$10$")) << c->hash;
  EXPECT_FALSE(LetIn(*c, cache));
  EXPECT_EQ(cache.Size(), 1U);
}

}  // namespace
}  // namespace metrics
