/*
 * Checks the parsing, comparing and printing of IP addresses held as raw bytes, four for IPv4 and
 * sixteen for IPv6 in network order. ParseLiteral feeds the other tests, so a fault in it can show
 * up as failures in them too. IPv4-mapped addresses are the recurring special case: parsing keeps
 * their sixteen bytes, while Unmapped, SameEndpoint and AddressText treat them as IPv4.
 */
#include "inet/address.h"

#include <gtest/gtest.h>

#include <string>

namespace inet {
namespace {

// A literal is the bare address: ports, brackets, zones and spaces are refused. IPv4 parts take no
// leading zeros, but IPv6 groups do. A dotted tail fills two of the eight groups, so six groups
// may precede it and seven are too many.
TEST(ParseLiteralTest, WhatIsALiteral) {
  const struct {
    const char* text;
    bool literal;
  } cases[] = {
      {"192.0.2.1", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"127.0.0.1", true},
      {"256.0.0.1", false},
      {"01.2.3.4", false},
      {"1.2.3.00", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"1..2.3", false},
      {"1.2.3.4.", false},
      {".1.2.3.4", false},
      {"0x1.2.3.4", false},
      {"1.2.3.4:80", false},
      {" 1.2.3.4", false},
      {"1.2.3.4 ", false},
      {"9999999999.1.1.1", false},
      {"", false},
      {"localhost", false},
      {"::", true},
      {"::1", true},
      {"1::", true},
      {"2001:db8::1", true},
      {"2001:DB8:0:0:0:0:0:1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"1:2:3:4:5:6:7:8", true},
      {"00000000000001::", true},  // leading zeros beyond four digits
      {"::ffff:192.0.2.1", true},
      {"::1.2.3.4", true},
      {"1:2:3:4:5:6:1.2.3.4", true},
      {"1:2:3:4:5::1.2.3.4", true},
      {"fe80::1", true},
      {"1:2:3:4:5:6:7::", true},
      {"::2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6:7:8::", false},  // "::" must stand for a group
      {"::1:2:3:4:5:6:7:8", false},
      {"1:2:3:4::5:6:7:8", false},
      {"1:2:3:4:5:6:7", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7:1.2.3.4", false},
      {"1::2::3", false},
      {":::", false},
      {":1::", false},
      {"1::2:", false},
      {":", false},
      {"1:", false},
      {"10000::", false},
      {"g::", false},
      {"::1.2.3", false},
      {"::01.2.3.4", false},
      {"1.2.3.4::", false},
      {"::1.2.3.4:1", false},
      {"fe80::1%12", false},
      {"fe80::1%eth0", false},
      {"[2001:db8::1]", false},
      {"[::1]:80", false},
      {"::1 ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsLiteral(c.text), c.literal);
  }
}

TEST(ParseLiteralTest, Bytes) {
  EXPECT_EQ(*ParseLiteral("192.0.2.1"), (Address{192, 0, 2, 1}));
  EXPECT_EQ(*ParseLiteral("::ffff:1.2.3.4"),
            (Address{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}));
  // Three groups are written, so "::" stands for the other five, ten zero bytes; the last group
  // gives 0 and ff.
  EXPECT_EQ(*ParseLiteral("1:0203::00ff"),
            (Address{0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff}));
}

TEST(UnmappedTest, OnlyMappedAddressesShrink) {
  EXPECT_EQ(Unmapped(*ParseLiteral("::ffff:192.0.2.1")),
            (Address{192, 0, 2, 1}));
  for (const char* same : {"192.0.2.1", "::1", "::1:ffff:192.0.2.1"}) {
    SCOPED_TRACE(same);
    EXPECT_EQ(Unmapped(*ParseLiteral(same)), *ParseLiteral(same));
  }
}

TEST(SameEndpointTest, AddressAndPortBothMatch) {
  // The literal must be valid, as the result is dereferenced unchecked.
  const auto at = [](const char* literal, std::uint16_t port) {
    return Endpoint{*ParseLiteral(literal), port};
  };
  const struct {
    const char* name;
    Endpoint a, b;
    bool same;
  } cases[] = {
      {"a socket connected to itself", at("127.0.0.1", 40000),
       at("127.0.0.1", 40000), true},
      {"IPv6", at("::1", 443), at("::1", 443), true},
      {"a mapped address is its IPv4 form", at("::ffff:127.0.0.1", 80),
       at("127.0.0.1", 80), true},
      {"both mapped", at("::ffff:10.0.0.1", 80), at("::ffff:10.0.0.1", 80),
       true},
      {"an ordinary connection: another port", at("127.0.0.1", 40001),
       at("127.0.0.1", 40000), false},
      {"another address", at("127.0.0.2", 80), at("127.0.0.1", 80), false},
      {"the same port bytes swapped", at("127.0.0.1", 0x0102),
       at("127.0.0.1", 0x0201), false},
      {"IPv4 against an IPv6 address with the same last bytes",
       at("::7f00:1", 80), at("127.0.0.1", 80), false},
      {"the lowest port", at("127.0.0.1", 0), at("127.0.0.1", 0), true},
      {"the highest port", at("::1", 65535), at("::1", 65535), true},
      {"no address is nothing's", Endpoint{{}, 80}, Endpoint{{}, 80}, false},
      {"nor a short one", Endpoint{{127, 0, 0}, 80}, Endpoint{{127, 0, 0}, 80},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameEndpoint(c.a, c.b), c.same);
    // The answer must not depend on the order of the arguments.
    EXPECT_EQ(SameEndpoint(c.b, c.a), c.same);
  }
}

TEST(AddressTextTest, Rfc5952AndDottedDecimal) {
  const struct {
    const char* literal;
    const char* want;
  } cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"::", "::"},
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:0db8::0001", "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"::1.2.3.4", "::102:304"},
      {"::ffff:0:1.2.3.4", "::ffff:0:102:304"},
      {"::1:ffff:192.0.2.1", "::1:ffff:c000:201"},  // not IPv4-mapped
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"fe80::1", "fe80::1"},
      {"0:1:0:1:0:1:0:1", "0:1:0:1:0:1:0:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(AddressText(*ParseLiteral(c.literal)), c.want);
  }
  // Three bytes are no address, and the text is empty rather than an error.
  EXPECT_EQ(AddressText(Address{1, 2, 3}), "");
}

}  // namespace
}  // namespace inet
