/*
 * Feeds small YAML texts to ParseWebConfig and compares the whole outcome: the parsed WebConfig
 * where the text is accepted, the exact message where it is refused. Tls builds the expected TLS
 * part, and kHash serves wherever a well-formed bcrypt hash is needed. The texts are passed in as
 * strings with a directory beside them, so file names are checked only as the strings they turn
 * into. A last test checks IsBcryptHash by itself, with hashes cut and joined from kHash.
 */
#include "metrics/web_config.h"

#include <gtest/gtest.h>

#include <string>

namespace metrics {
namespace {

// Exactly 60 characters, the length the parser's message asks for. The tests below cut it at fixed
// offsets (3 and 4), so a replacement must keep a four-character prefix such as "$2b$".
constexpr char kHash[] =
    "$2b$04$j84mfafYLrn/.yYBOaAYuurbuSdyyWrbJsaz/0vNz/OBtqOzdfJyW";

// The defaults are what the parser must give for keys left out of the text: no client CA, no
// client certificates asked for, TLS 1.2 as the minimum. Paths are given as they should come out,
// already joined to the directory.
TlsServerConfig Tls(std::string cert, std::string key, std::string ca = "",
                    ClientAuth auth = ClientAuth::kNone,
                    TlsVersion min = TlsVersion::k12) {
  // Filled by position, so the order here has to follow the order of TlsServerConfig's fields;
  // cert, key and ca are all strings, and a swap among them would still compile.
  return {std::move(cert), std::move(key), std::move(ca), auth, min};
}

TEST(WebConfigTest, FilesAccepted) {
  // One hash is in quotes and the other plain: both YAML forms must give the same string.
  const std::string users = std::string("basic_auth_users:\n  alice: '") +
                            kHash + "'\n  bob: " + kHash + "\n";
  // In want the TLS part comes first, then the users; {} means neither is set. With the directory
  // "/etc/w", "s.pem" becomes "/etc/w/s.pem", while the absolute "/k/s.key" stays as it is.
  // RequireAnyClientCert and RequestClientCert are accepted without a client_ca_file.
  const struct {
    std::string text;
    WebConfig want;
  } cases[] = {
      {"", {}},
      {"# nothing asked\n", {}},
      {"basic_auth_users:\n", {}},
      {"tls_server_config:\n  cert_file: s.pem\n  key_file: /k/s.key\n",
       {Tls("/etc/w/s.pem", "/k/s.key"), {}}},
      {"tls_server_config:\n  cert_file: s.pem\n  key_file: s.key\n"
       "  client_auth_type: RequireAndVerifyClientCert\n"
       "  client_ca_file: ca.pem\n  min_version: TLS13\n",
       {Tls("/etc/w/s.pem", "/etc/w/s.key", "/etc/w/ca.pem",
            ClientAuth::kRequireAndVerify, TlsVersion::k13),
        {}}},
      {"tls_server_config:\n  cert_file: c\n  key_file: k\n"
       "  client_auth_type: RequireAnyClientCert\n  min_version: TLS10\n",
       {Tls("/etc/w/c", "/etc/w/k", "", ClientAuth::kRequireAny,
            TlsVersion::k10),
        {}}},
      {"tls_server_config:\n  cert_file: c\n  key_file: k\n"
       "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: /ca\n",
       {Tls("/etc/w/c", "/etc/w/k", "/ca", ClientAuth::kVerifyIfGiven), {}}},
      {"tls_server_config:\n  cert_file: c\n  key_file: k\n"
       "  client_auth_type: RequestClientCert\n",
       {Tls("/etc/w/c", "/etc/w/k", "", ClientAuth::kRequest), {}}},
      {users, {std::nullopt, {{"alice", kHash}, {"bob", kHash}}}},
  };
  for (const auto& c : cases) {
    const base::Result<WebConfig> got = ParseWebConfig(c.text, "/etc/w");
    // Has to stop the test on failure, as the next line reads the value.
    ASSERT_TRUE(got.Ok()) << c.text << ": " << got.Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // Without a directory the names stay as written.
  const base::Result<WebConfig> bare =
      ParseWebConfig("tls_server_config: {cert_file: c, key_file: k}", "");
  ASSERT_TRUE(bare.Ok()) << bare.Message();
  EXPECT_EQ(bare->tls, Tls("c", "k"));
}

TEST(WebConfigTest, FilesRefusedWithTheReason) {
  // A valid section that rows extend by one line. The added line needs the two-space indent to
  // land inside this map, and it is then the only fault the parser can report.
  const std::string tls = "tls_server_config:\n  cert_file: c\n  key_file: k\n";
  // Messages are matched in full, with the section name in front for faults inside a section. An
  // empty cert_file counts as missing. In the "$1$" row, kHash + 3 leaves 57 characters, so the
  // hash is again 60 long and is refused for its prefix alone.
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"foo: 1\n", "unknown key \"foo\""},
      {"http_server_config:\n  http2: false\n",
       "unknown key \"http_server_config\""},
      {"- a\n- b\n", "not a map of settings"},
      {"just words\n", "not a map of settings"},
      {"tls_server_config: [\n",
       "line 2, column 1: end of sequence flow not found"},
      {"tls_server_config: 3\n", "tls_server_config: not a map"},
      {tls + "  bogus: 1\n", "tls_server_config: unknown key \"bogus\""},
      {"tls_server_config:\n  key_file: k\n",
       "tls_server_config: cert_file is missing"},
      {"tls_server_config:\n  cert_file: c\n",
       "tls_server_config: key_file is missing"},
      {"tls_server_config:\n  cert_file: ''\n  key_file: k\n",
       "tls_server_config: cert_file is missing"},
      {"tls_server_config:\n  cert_file: [c]\n  key_file: k\n",
       "tls_server_config: cert_file is not a string"},
      {tls + "  client_auth_type: Sometimes\n",
       "tls_server_config: unknown client_auth_type \"Sometimes\""},
      {tls + "  min_version: TLS14\n",
       "tls_server_config: unknown min_version \"TLS14\""},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n",
       "tls_server_config: client_auth_type RequireAndVerifyClientCert needs "
       "client_ca_file"},
      {tls + "  client_auth_type: VerifyClientCertIfGiven\n",
       "tls_server_config: client_auth_type VerifyClientCertIfGiven needs "
       "client_ca_file"},
      {tls + "  client_ca_file: ca\n",
       "tls_server_config: client_ca_file needs a client_auth_type"},
      {"basic_auth_users: [alice]\n",
       "basic_auth_users: not a map of user to bcrypt hash"},
      {"basic_auth_users:\n  alice: secret\n",
       "basic_auth_users: the hash of \"alice\" is not bcrypt ($2y$, $2b$ or "
       "$2a$, 60 characters)"},
      {std::string("basic_auth_users:\n  alice: '$1$") + (kHash + 3) + "'\n",
       "basic_auth_users: the hash of \"alice\" is not bcrypt ($2y$, $2b$ or "
       "$2a$, 60 characters)"},
      {std::string("basic_auth_users:\n  'a:b': '") + kHash + "'\n",
       "basic_auth_users: user \"a:b\" has a colon"},
      {std::string("basic_auth_users:\n  '': '") + kHash + "'\n",
       "basic_auth_users: a user name is empty"},
      {"basic_auth_users:\n  alice: [x]\n",
       "basic_auth_users: the hash of \"alice\" is not a string"},
      {std::string("basic_auth_users:\n  alice: '") + kHash + "'\n  alice: '" +
           kHash + "'\n",
       "basic_auth_users: user \"alice\" given twice"},
      {"basic_auth_users:\nbasic_auth_users:\n",
       "\"basic_auth_users\" given twice"},
      {tls + "  key_file: k2\n", "tls_server_config: \"key_file\" given twice"},
  };
  for (const auto& c : cases) {
    const base::Result<WebConfig> got = ParseWebConfig(c.text, "/etc/w");
    EXPECT_FALSE(got.Ok()) << c.text;
    EXPECT_EQ(got.Message(), c.error) << c.text;
  }
}

TEST(WebConfigTest, BcryptHashesKnownByTheirPrefix) {
  // Without its "$2b$" the hash leaves 56 characters, so a four-character prefix brings it back to
  // 60. The "$2x$" case thus fails on the prefix only, and the one with "x" added fails on its
  // length, 61.
  const std::string tail(kHash + 4);
  EXPECT_TRUE(IsBcryptHash(kHash));
  EXPECT_TRUE(IsBcryptHash("$2y$" + tail));
  EXPECT_TRUE(IsBcryptHash("$2a$" + tail));
  EXPECT_FALSE(IsBcryptHash("$2x$" + tail));
  EXPECT_FALSE(IsBcryptHash("$2b$" + tail + "x"));
  EXPECT_FALSE(IsBcryptHash(""));
}

}  // namespace
}  // namespace metrics
