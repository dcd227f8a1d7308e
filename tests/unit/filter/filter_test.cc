/*
 * Runs IP over small address lists and checks which address it picks. The pick is the first entry
 * of the wanted family in list order, with no sorting, and an IPv4-mapped IPv6 address stands for
 * its IPv4 form. When nothing fits, the result carries an error and an empty text.
 */
#include "filter/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace filter {
namespace {

using inet::Address;
using inet::ParseLiteral;

// Dereferences the parse result unchecked, so the literal must be valid.
Address A(const char* literal) { return *ParseLiteral(literal); }

TEST(IPTest, FirstOfTheWantedFamily) {
  const Address v4a = A("192.0.2.1");
  const Address v4b = A("192.0.2.2");
  const Address v6a = A("2001:db8::1");
  const Address v6b = A("2001:db8::2");
  const Address mapped = A("::ffff:198.51.100.7");
  // The group before ffff is 1, so this is plain IPv6 and the tail prints as c633:6407 (198 is c6,
  // 51 is 33).
  const Address near_mapped = A("::1:ffff:198.51.100.7");
  // Three bytes fit neither family.
  const Address odd = {1, 2, 3};
  const struct {
    const char* name;
    std::vector<Address> list;
    bool ipv6;
    const char* want;  // nullptr: the error
  } cases[] = {
      {"v4 only", {v4a, v4b}, false, "192.0.2.1"},
      {"v4 only, v6 wanted", {v4a, v4b}, true, nullptr},
      {"v6 only", {v6a, v6b}, true, "2001:db8::1"},
      {"v6 only, v4 wanted", {v6a}, false, nullptr},
      {"v6 first then v4", {v6a, v6b, v4b, v4a}, false, "192.0.2.2"},
      {"v6 first then v4, v6 wanted", {v6b, v4a, v6a}, true, "2001:db8::2"},
      {"mapped counts as v4", {v6a, mapped, v4a}, false, "198.51.100.7"},
      {"mapped passed over for v6", {mapped, v6b}, true, "2001:db8::2"},
      {"mapped alone, v6 wanted", {mapped}, true, nullptr},
      {"ffff after a non-zero group is v6", {near_mapped}, false, nullptr},
      {"ffff after a non-zero group, v6 wanted",
       {near_mapped},
       true,
       "::1:ffff:c633:6407"},
      {"other lengths passed over", {odd, v4b}, false, "192.0.2.2"},
      {"other lengths, v6", {odd, v6a}, true, "2001:db8::1"},
      {"empty", {}, false, nullptr},
      {"empty, v6", {}, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Choice got = IP(c.list, c.ipv6);
    if (c.want == nullptr) {
      ASSERT_TRUE(got.err.has_value());
      EXPECT_EQ(*got.err, "no suitable IP address found");
      EXPECT_EQ(got.text, "");
    } else {
      EXPECT_FALSE(got.err.has_value());
      EXPECT_EQ(got.text, c.want);
      // For the mapped entry this demands the four-byte address, not just matching text.
      EXPECT_EQ(got.address, A(c.want));
    }
  }
}

}  // namespace
}  // namespace filter
