/*
 * Checks how ProbeAllow reads a comma-separated list and how the result decides on a probe. Parse
 * turns the text into a list or a message; Ask then gives a verdict on a target key, and Inside
 * tests a plain address against the networks. A host name has no address yet when Ask sees it, so
 * under a list of networks the verdict is kProbeIfInside, and the answer is left to a check of the
 * address.
 */
#include "ferrow_exporter/probe_allow.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrow_exporter {
namespace {

using Verdict = ProbeAllow::Verdict;

// For lists that must parse. A refused one is recorded as a failure with its message, and an open
// list is returned so that the test can go on. EXPECT is used because ASSERT needs a function that
// returns void.
ProbeAllow Parsed(const std::string& list) {
  const base::Result<ProbeAllow> a = ProbeAllow::Parse(list);
  EXPECT_TRUE(a.Ok()) << list << ": " << a.Message();
  return a.Ok() ? *a : ProbeAllow();
}

TEST(ProbeAllowTest, ListsRefused) {
  const struct {
    const char* list;
    const char* error;
  } cases[] = {
      {"", "an empty item"},
      {"10.0.0.0/8,", "an empty item"},
      {"none,targets", "\"none\" goes alone"},
      {"example.org",
       "\"example.org\" is not a network such as 10.0.0.0/8 or "
       "2001:db8::/32, an address, \"targets\" or \"none\""},
      {"10.0.0/8",
       "\"10.0.0/8\" is not a network such as 10.0.0.0/8 or "
       "2001:db8::/32, an address, \"targets\" or \"none\""},
      {"[::1]",
       "\"[::1]\" is not a network such as 10.0.0.0/8 or "
       "2001:db8::/32, an address, \"targets\" or \"none\""},
      {"10.0.0.0/33",
       "the prefix of \"10.0.0.0/33\" is not a length from 0 "
       "to 32"},
      {"10.0.0.0/",
       "the prefix of \"10.0.0.0/\" is not a length from 0 to "
       "32"},
      {"10.0.0.0/08",
       "the prefix of \"10.0.0.0/08\" is not a length from 0 "
       "to 32"},
      {"2001:db8::/129",
       "the prefix of \"2001:db8::/129\" is not a length "
       "from 0 to 128"},
      {"10.1.0.0/8",
       "\"10.1.0.0/8\" has bits set past its prefix: "
       "10.0.0.0/8"},
      {"2001:db8::1/32",
       "\"2001:db8::1/32\" has bits set past its prefix: "
       "2001:db8::/32"},
  };
  for (const auto& c : cases) {
    const base::Result<ProbeAllow> a = ProbeAllow::Parse(c.list);
    EXPECT_FALSE(a.Ok()) << c.list;
    EXPECT_EQ(a.Message(), c.error) << c.list;
  }
}

// What /probe does with each kind of key under each kind of list.
TEST(ProbeAllowTest, Verdicts) {
  const struct {
    const char* list;  // nullptr: none given
    const char* key;
    bool in_fleet;
    Verdict want;
  } cases[] = {
      {nullptr, "192.0.2.1:80", false, Verdict::kProbe},
      {nullptr, "example.org:80", false, Verdict::kProbe},
      {"none", "127.0.0.1:80", true, Verdict::kRefuse},
      {"none", "example.org:80", false, Verdict::kRefuse},
      {"targets", "example.org:80", true, Verdict::kProbe},
      {"targets", "example.org:80", false, Verdict::kRefuse},
      {"targets", "127.0.0.1:80", false, Verdict::kRefuse},
      {"10.0.0.0/8", "10.255.0.1:80", false, Verdict::kProbe},
      {"10.0.0.0/8", "11.0.0.1:80", false, Verdict::kRefuse},
      {"10.0.0.0/8", "[::ffff:10.0.0.1]:80", false, Verdict::kProbe},
      {"10.0.0.0/8", "[2001:db8::1]:80", false, Verdict::kRefuse},
      {"10.0.0.0/8", "example.org:80", false, Verdict::kProbeIfInside},
      {"10.0.0.0/8", "example.org:80", true, Verdict::kProbeIfInside},
      {"10.0.0.0/8,targets", "example.org:80", true, Verdict::kProbe},
      {"10.0.0.0/8,targets", "11.0.0.1:80", false, Verdict::kRefuse},
      {"192.0.2.7", "192.0.2.7:80", false, Verdict::kProbe},
      {"192.0.2.7", "192.0.2.8:80", false, Verdict::kRefuse},
      {"2001:db8::/32", "[2001:db8:ffff::1]:443", false, Verdict::kProbe},
      {"2001:db8::/32", "[2001:db9::1]:443", false, Verdict::kRefuse},
      {"::1", "[::1]:443", false, Verdict::kProbe},
      {"0.0.0.0/0", "198.51.100.1:443", false, Verdict::kProbe},
      {"0.0.0.0/0", "[2001:db8::1]:443", false, Verdict::kRefuse},
  };
  for (const auto& c : cases) {
    // No list has to be a null pointer here, since Parse refuses an empty string.
    const ProbeAllow a = c.list == nullptr ? ProbeAllow() : Parsed(c.list);
    // The parsed key is dereferenced unchecked, so the key of a row must be valid.
    EXPECT_EQ(a.Ask(*probe::ParseTargetKey(c.key).key, c.in_fleet), c.want)
        << (c.list ? c.list : "(open)") << " " << c.key;
  }
}

// The check of a looked-up address, at the edges of the networks.
TEST(ProbeAllowTest, Inside) {
  const ProbeAllow a = Parsed("10.0.0.0/8,192.0.2.128/25,2001:db8::/31");
  const struct {
    inet::Address address;
    bool inside;
  } cases[] = {
      {{10, 0, 0, 0}, true},
      {{10, 255, 255, 255}, true},
      {{9, 255, 255, 255}, false},
      {{192, 0, 2, 128}, true},
      {{192, 0, 2, 127}, false},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3}, true},
      {{0x20, 0x01, 0x0d, 0xb9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
      {{0x20, 0x01, 0x0d, 0xba, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(a.Inside(c.address), c.inside) << inet::AddressText(c.address);
  }
  EXPECT_TRUE(ProbeAllow().Open());
  // A list of none admits nothing, yet it is a list that was given, so it must not look open.
  EXPECT_FALSE(Parsed("none").Open());
  EXPECT_TRUE(Parsed("targets,::1").Targets());
}

}  // namespace
}  // namespace ferrow_exporter
