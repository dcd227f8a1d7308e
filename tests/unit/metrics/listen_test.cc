#include "metrics/listen.h"

#include <gtest/gtest.h>

namespace metrics {
namespace {

TEST(ListenTest, TakesPortAndOptionalAddress) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  };
  // Covers both ends of the port range, 1 and 65535. In "[fe80::1:2]:8" the bracket decides where
  // the address ends, so 2 stays in the host and 8 is the port.
  const Case cases[] = {
      {"9469", "127.0.0.1", 9469},
      {"1", "127.0.0.1", 1},
      {"65535", "127.0.0.1", 65535},
      {"0.0.0.0:9469", "0.0.0.0", 9469},
      {"198.18.0.1:80", "198.18.0.1", 80},
      {"[::]:9469", "::", 9469},
      {"[::1]:9469", "::1", 9469},
      {"[fe80::1:2]:8", "fe80::1:2", 8},
      {"[1:2:3:4:5:6:7:8]:8", "1:2:3:4:5:6:7:8", 8},
      {"[::ffff:127.0.0.1]:8", "::ffff:127.0.0.1", 8},
  };
  for (const Case& c : cases) {
    const base::Result<ListenAddress> a = ParseListenAddress(c.text);
    // Stops the test at the first refused text, since the lines below read the value.
    ASSERT_TRUE(a.Ok()) << c.text << a.Message();
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
  }
}

TEST(ListenTest, RejectsWithAMessage) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A text without a colon is taken as a port, hence the port message for "". "::1:80" could be an
  // address with a port or an address alone, so brackets are required. Seven groups without "::"
  // are too few, while "1:2:3:4:5:6:7::8" already has eight and leaves "::" nothing to stand for.
  const Case cases[] = {
      {"", "port \"\" is not in 1..65535"},
      {"0", "port \"0\" is not in 1..65535"},
      {"65536", "port \"65536\" is not in 1..65535"},
      {"-1", "port \"-1\" is not in 1..65535"},
      {"+80", "port \"+80\" is not in 1..65535"},
      {"127.0.0.1:", "port \"\" is not in 1..65535"},
      {"127.0.0.1:http", "port \"http\" is not in 1..65535"},
      {"localhost:9469",
       "\"localhost\" is not an IPv4 address (names are not taken)"},
      {":9469", "\"\" is not an IPv4 address (names are not taken)"},
      {"256.0.0.1:80",
       "\"256.0.0.1\" is not an IPv4 address (names are not taken)"},
      {"01.2.3.4:80",
       "\"01.2.3.4\" is not an IPv4 address (names are not taken)"},
      {"1.2.3:80", "\"1.2.3\" is not an IPv4 address (names are not taken)"},
      {"::1:80", "an IPv6 address needs brackets: [ADDRESS]:PORT"},
      {"[::1]", "missing \":PORT\" after the IPv6 address"},
      {"[::1]80", "missing \":PORT\" after the IPv6 address"},
      {"[::1:80", "missing \"]\" after the IPv6 address"},
      {"[]:80", "\"\" is not an IPv6 address"},
      {"[1::2::3]:80", "\"1::2::3\" is not an IPv6 address"},
      {"[12345::]:80", "\"12345::\" is not an IPv6 address"},
      {"[1:2:3:4:5:6:7]:80", "\"1:2:3:4:5:6:7\" is not an IPv6 address"},
      {"[1:2:3:4:5:6:7::8]:80", "\"1:2:3:4:5:6:7::8\" is not an IPv6 address"},
      {"[g::]:80", "\"g::\" is not an IPv6 address"},
      {"[127.0.0.1]:80", "\"127.0.0.1\" is not an IPv6 address"},
  };
  for (const Case& c : cases) {
    const base::Result<ListenAddress> a = ParseListenAddress(c.text);
    EXPECT_FALSE(a.Ok()) << c.text;
    EXPECT_EQ(a.Message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace metrics
