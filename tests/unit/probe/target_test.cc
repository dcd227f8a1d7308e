#include "probe/target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "strings/host_port.h"

namespace probe {
namespace {

bool Takes(const std::string& text) {
  return ParseTargetKey(text).key.has_value();
}

TEST(TargetKeyTest, AsFerrowPrintsThem) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"example.org:443", true},
      {"198.18.0.2:8080", true},
      {"[2001:db8::1]:443", true},
      {"[::ffff:192.0.2.1]:80", true},
      {"localhost:1", true},
      {"a_b-c.d:65535", true},
      {"example.org:65536", false},
      {"example.org:0", false},
      {"example.org:080", false},
      {"example.org:+80", false},
      {"example.org:", false},
      {"example.org", false},
      {":80", false},
      {"x:y", false},
      {"2001:db8::1:443", false},   // a bare IPv6 address
      {"[2001:db8::1]443", false},  // no colon after the bracket
      {"[example.org]:443", false},
      {"[192.0.2.1]:443", false},  // brackets only for IPv6
      {"[fe80::1%eth0]:443", false},
      {"999.1.1.1:80", false},  // digits and dots: an address or nothing
      {"1.2.3:80", false},
      {"exa mple.org:80", false},
      {"ex\"ample:80", false},
      {"b\xc3\xa4r.example:80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Takes(c.text), c.ok) << c.text;
  }
  EXPECT_TRUE(Takes(std::string(253, 'a') + ":1"));
  EXPECT_FALSE(Takes(std::string(254, 'a') + ":1"));
}

// What a key comes to: the host without its brackets, the port, and the
// address when the host is a literal. Its text is ferrow's HOST:PORT of
// them, so that a key and the lines that name it agree.
TEST(TargetKeyTest, Parts) {
  struct Case {
    const char* key;
    bool ok;
    const char* host;
    int port;
    bool literal;
  };
  const std::vector<Case> cases = {
      {"example.org:443", true, "example.org", 443, false},
      {"198.18.0.2:8080", true, "198.18.0.2", 8080, true},
      {"[2001:db8::1]:443", true, "2001:db8::1", 443, true},
      {"[::ffff:192.0.2.1]:1", true, "::ffff:192.0.2.1", 1, true},
      {"localhost:65535", true, "localhost", 65535, false},
      {"h:0", false, "", 0, false},
      {"h:65536", false, "", 0, false},
      {"h:", false, "", 0, false},
      {":80", false, "", 0, false},
      {"h:8o", false, "", 0, false},
      {"h:+80", false, "", 0, false},
      {"h", false, "", 0, false},
      {"2001:db8::1:443", false, "", 0, false},
      {"[2001:db8::1]443", false, "", 0, false},
      {"[2001:db8::1:443", false, "", 0, false},
      {"[example.org]:443", false, "", 0, false},
      {"[192.0.2.1]:443", false, "", 0, false},
      {"", false, "", 0, false},
  };
  for (const Case& c : cases) {
    const KeyReading r = ParseTargetKey(c.key);
    ASSERT_EQ(r.key.has_value(), c.ok) << c.key;
    EXPECT_EQ(r.fault == KeyFault::kNone, c.ok) << c.key;
    if (!c.ok) continue;
    const TargetKey& k = *r.key;
    EXPECT_EQ(k.Text(), c.key);
    EXPECT_EQ(k.Host(), c.host) << c.key;
    EXPECT_EQ(k.Port(), c.port) << c.key;
    EXPECT_EQ(k.Literal().has_value(), c.literal) << c.key;
    if (c.literal) {
      EXPECT_EQ(*k.Literal(), *inet::ParseLiteral(c.host)) << c.key;
    }
    EXPECT_EQ(strings::HostPort(k.Host(), k.Port()), c.key);
  }
}

// Hosts the system's lookup would read as an address in an old form are
// no names: refused with their reason, as the dotted quad and the
// bracketed IPv6 address are the only numeric hosts.
TEST(TargetKeyTest, NumericHosts) {
  const struct {
    const char* text;
    KeyFault fault;
  } cases[] = {
      {"127.0.0.1:80", KeyFault::kNone},
      {"0.0.0.0:80", KeyFault::kNone},
      {"[::ffff:127.0.0.1]:80", KeyFault::kNone},
      {"2130706433:80", KeyFault::kNumericHost},
      {"0x7f000001:80", KeyFault::kNumericHost},
      {"0X7F000001:80", KeyFault::kNumericHost},
      {"0x:80", KeyFault::kNumericHost},
      {"0177.0.0.1:80", KeyFault::kNumericHost},
      {"0x7f.0.0.1:80", KeyFault::kNumericHost},
      {"127.1:80", KeyFault::kNumericHost},
      {"127.0.1:80", KeyFault::kNumericHost},
      {"0:80", KeyFault::kNumericHost},
      {"127.0.0.1.:80", KeyFault::kNumericHost},
      {"1.2.3.4.5:80", KeyFault::kNumericHost},
      {"1..2:80", KeyFault::kNumericHost},
      {"999.1.1.1:80", KeyFault::kNumericHost},
      // Names, however numeric they look in part.
      {"0x7f000001.example:80", KeyFault::kNone},
      {"example.0x1z:80", KeyFault::kNone},
      {"1e100:80", KeyFault::kNone},
      {"deadbeef:80", KeyFault::kNone},
      {"127.0.0.1.example:80", KeyFault::kNone},
      {"0x7f000001", KeyFault::kBad},
      {"0x7f000001:0", KeyFault::kBad},
  };
  for (const auto& c : cases) {
    const KeyReading r = ParseTargetKey(c.text);
    EXPECT_EQ(r.fault, c.fault) << c.text;
    EXPECT_EQ(r.key.has_value(), c.fault == KeyFault::kNone) << c.text;
  }
}

// Where the exporter's engine once split keys by a looser rule of its own
// than the one its files and command line were read with: a host of digits
// alone was a name to look up there, a port with a leading 0 the same
// port, any bytes a name, and the host unbounded. The reader's rule holds
// for both now.
TEST(TargetKeyTest, TheRuleTheTwoReadingsDisagreedOn) {
  const struct {
    const char* text;
    KeyFault fault;
    const char* host;  // when taken
  } cases[] = {
      // Digits alone: the lookup makes an address of them that the key
      // does not show (198.0.0.18, 0.0.48.57).
      {"198.18:80", KeyFault::kNumericHost, ""},
      {"12345:80", KeyFault::kNumericHost, ""},
      {"198.18.0.1:80", KeyFault::kNone, "198.18.0.1"},
      // Brackets: an IPv6 address and nothing else, the port after "]:".
      {"[::1]:80", KeyFault::kNone, "::1"},
      {"[name]:80", KeyFault::kBad, ""},
      {"[198.18.0.1]:80", KeyFault::kBad, ""},
      {"[::1]]:80", KeyFault::kBad, ""},
      {"[[::1]]:80", KeyFault::kBad, ""},
      {"[::1]:[80]", KeyFault::kBad, ""},
      {"[]:80", KeyFault::kBad, ""},
      // IPv6 without brackets: which colon ends the host is a guess.
      {"::1:80", KeyFault::kBad, ""},
      {"2001:db8::1:80", KeyFault::kBad, ""},
      // The port as ferrow prints it, or no key.
      {"example.org:080", KeyFault::kBad, ""},
      {"example.org:00080", KeyFault::kBad, ""},
      // A name's bytes and length.
      {"ex%61mple.org:80", KeyFault::kBad, ""},
      {"example.org/x:80", KeyFault::kBad, ""},
  };
  for (const auto& c : cases) {
    const KeyReading r = ParseTargetKey(c.text);
    EXPECT_EQ(r.fault, c.fault) << c.text;
    ASSERT_EQ(r.key.has_value(), c.fault == KeyFault::kNone) << c.text;
    if (r.key) {
      EXPECT_EQ(r.key->Host(), c.host) << c.text;
    }
  }
  EXPECT_EQ(ParseTargetKey(std::string(254, 'a') + ":80").fault,
            KeyFault::kBad);
}

}  // namespace
}  // namespace probe
