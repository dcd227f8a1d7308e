#include "probe/resolve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace probe {
namespace {

using inet::Address;
using inet::ParseLiteral;

Address A(const char* literal) { return *ParseLiteral(literal); }

// A resolver that answers from a table and counts its calls.
struct FakeResolver {
  std::vector<inet::Address> answer;
  bool fail = false;
  int calls = 0;
  LookupFn Fn() {
    return [this](const std::string& host)
               -> base::Result<std::vector<inet::Address>> {
      ++calls;
      if (fail) {
        return base::Status::Unavailable("lookup " + host + ": no such host");
      }
      return answer;
    };
  }
};

TEST(ResolveTargetTest, LiteralsAreUsedAsTypedWithoutLookup) {
  for (const char* lit :
       {"192.0.2.1", "2001:DB8:0:0:0:0:0:1", "::ffff:192.0.2.1", "0000::1"}) {
    SCOPED_TRACE(lit);
    for (bool ipv6 : {false, true}) {
      FakeResolver r;
      const base::Result<Resolved> t = ResolveTarget(lit, ipv6, r.Fn());
      ASSERT_TRUE(t.Ok()) << t.Message();
      EXPECT_EQ(t->host_part, lit);
      EXPECT_EQ(t->announce, "");
      EXPECT_EQ(t->address, *inet::ParseLiteral(lit));
      EXPECT_EQ(r.calls, 0);
    }
  }
}

TEST(ResolveTargetTest, NamesAreLookedUpOnceAndAnnounced) {
  const inet::Address v4 = *inet::ParseLiteral("192.0.2.9");
  const inet::Address v6 = *inet::ParseLiteral("2001:db8:0:0:0:0:0:1");
  const inet::Address mapped = *inet::ParseLiteral("::ffff:192.0.2.7");
  const struct {
    const char* name;
    const char* host;
    std::vector<inet::Address> answer = {};
    bool fail = false;  // the lookup itself fails
    bool ipv6 = false;
    bool ok = false;
    const char* host_part = "";
    const char* message;  // the announcement, or the failure's
  } cases[] = {
      {.name = "v4",
       .host = "h.test",
       .answer = {v6, v4},
       .ok = true,
       .host_part = "192.0.2.9",
       .message = "Using h.test A record: 192.0.2.9\n"},
      {.name = "v6",
       .host = "h.test",
       .answer = {v4, v6},
       .ipv6 = true,
       .ok = true,
       .host_part = "2001:db8::1",
       .message = "Using h.test AAAA record: 2001:db8::1\n"},
      {.name = "mapped",
       .host = "m.test",
       .answer = {mapped},
       .ok = true,
       .host_part = "192.0.2.7",
       .message = "Using m.test A record: 192.0.2.7\n"},
      {.name = "no A",
       .host = "six.test",
       .answer = {v6},
       .message = "No A record found for six.test\n"},
      {.name = "no AAAA",
       .host = "four.test",
       .answer = {v4, mapped},
       .ipv6 = true,
       .message = "No AAAA record found for four.test\n"},
      {.name = "empty answer",
       .host = "e.test",
       .message = "No A record found for e.test\n"},
      {.name = "failure",
       .host = "x.invalid",
       .fail = true,
       .message =
           "Failed to resolve x.invalid: lookup x.invalid: no such host\n"},
      {.name = "zone",
       .host = "fe80::1%1",
       .answer = {*inet::ParseLiteral("fe80::1")},
       .ipv6 = true,
       .ok = true,
       .host_part = "fe80::1",
       .message = "Using fe80::1%1 AAAA record: fe80::1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeResolver r;
    r.answer = c.answer;
    r.fail = c.fail;
    const base::Result<Resolved> t = ResolveTarget(c.host, c.ipv6, r.Fn());
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(t.Ok(), c.ok);
    if (t.Ok()) {
      EXPECT_EQ(t->host_part, c.host_part);
      EXPECT_EQ(t->announce, c.message);
      EXPECT_EQ(inet::AddressText(t->address), c.host_part);
    } else {
      EXPECT_EQ(t.Message(), c.message);
    }
  }
}

// Resolvers differ on these (the machine's own name for "", an address with
// its port dropped for "[::1]:8080"), so they must never reach one.
TEST(ResolveTargetTest, EmptyAndBracketedNamesFailWithoutLookup) {
  const LookupFn must_not_be_called =
      [](const std::string& host) -> base::Result<std::vector<inet::Address>> {
    ADD_FAILURE() << "looked up \"" << host << "\"";
    return base::Status::Unavailable("looked up");
  };
  for (const char* host : {"", "[2001:db8::1]", "[::1]:8080", "[::1]",
                           "[fe80::1%1]", "a]b", "x["}) {
    SCOPED_TRACE(host);
    for (bool ipv6 : {false, true}) {
      const base::Result<Resolved> t =
          ResolveTarget(host, ipv6, must_not_be_called);
      EXPECT_FALSE(t.Ok());
      EXPECT_EQ(t.Message(), std::string("Failed to resolve ") + host +
                                 ": lookup " + host + ": no such host\n");
    }
  }
}

TEST(DialAddressTest, BracketsWhenTheHostPartHasAColon) {
  EXPECT_EQ(DialAddress("192.0.2.1", 80), "192.0.2.1:80");
  EXPECT_EQ(DialAddress("2001:DB8:0:0:0:0:0:1", 443),
            "[2001:DB8:0:0:0:0:0:1]:443");
  EXPECT_EQ(DialAddress("::ffff:192.0.2.1", 80), "[::ffff:192.0.2.1]:80");
  EXPECT_EQ(DialAddress("fe80::1", 65535), "[fe80::1]:65535");
}

TEST(ChooseAddressTest, FirstOfTheWantedFamily) {
  const Address v4a = A("192.0.2.1");
  const Address v4b = A("192.0.2.2");
  const Address v6a = A("2001:db8::1");
  const Address v6b = A("2001:db8::2");
  const Address mapped = A("::ffff:198.51.100.7");
  const Address near_mapped = A("::1:ffff:198.51.100.7");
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
    const AddressChoice got = ChooseAddress(c.list, c.ipv6);
    if (c.want == nullptr) {
      ASSERT_TRUE(got.err.has_value());
      EXPECT_EQ(*got.err, "no suitable IP address found");
      EXPECT_EQ(got.text, "");
    } else {
      EXPECT_FALSE(got.err.has_value());
      EXPECT_EQ(got.text, c.want);
      EXPECT_EQ(got.address, A(c.want));
    }
  }
}

}  // namespace
}  // namespace probe
