#include "ferrow_exporter/log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ferrow_exporter/fleet.h"

namespace ferrow_exporter {
namespace {

TEST(LogfmtTest, Values) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"192.0.2.1:443", "192.0.2.1:443"},
      {"[2001:db8::1]:443", "[2001:db8::1]:443"},
      {"/tmp/t:3", "/tmp/t:3"},
      {"two words", "\"two words\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      // A backslash alone needs no quotes; in quotes it is escaped.
      {"a\\b", "a\\b"},
      {"a \\b", "\"a \\\\b\""},
      {"line\nnext", "\"line\\nnext\""},
      {"cr\rtab\t", "\"cr\\rtab\\t\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"bell\x07", "\"bell\\u0007\""},
      {"del\x7f", "\"del\\u007f\""},
      {"esc\x1b[0m", "\"esc\\u001b[0m\""},
      // UTF-8 passes as it is; a byte that is not UTF-8 is U+FFFD.
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xe2\x82\xac 5", "\"\xe2\x82\xac 5\""},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
      {"cut\xc3", "\"cut\xef\xbf\xbd\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // overlong
      {"\xed\xa0\x80",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogfmtValue(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(LogfmtTest, Times) {
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1, "1970-01-01T00:00:00.001Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {1798947600123, "2027-01-03T03:40:00.123Z"},
      {4107542399999, "2100-02-28T23:59:59.999Z"},
      {4107542400000, "2100-03-01T00:00:00.000Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rfc3339Ms(c.ms), c.text) << c.ms;
}

TEST(LogfmtTest, Lines) {
  EXPECT_EQ(LogfmtLine(1798947600123, LogLevel::kWarn, "lookup failed",
                       {{"target", "a.test:443"}, {"err", "no such host"}}),
            "ts=2027-01-03T03:40:00.123Z level=warn msg=\"lookup failed\" "
            "target=a.test:443 err=\"no such host\"\n");
  EXPECT_EQ(LogfmtLine(0, LogLevel::kInfo, "started", {}),
            "ts=1970-01-01T00:00:00.000Z level=info msg=started\n");
}

TEST(LogfmtTest, Levels) {
  for (const LogLevel l :
       {LogLevel::kDebug, LogLevel::kInfo, LogLevel::kWarn, LogLevel::kError}) {
    EXPECT_EQ(ParseLogLevel(LevelName(l)), l);
  }
  for (const char* word : {"", "INFO", "warning", "err", "info "}) {
    EXPECT_EQ(ParseLogLevel(word), std::nullopt) << word;
  }
  const Logger warn(LogLevel::kWarn);
  EXPECT_FALSE(warn.Enabled(LogLevel::kInfo));
  EXPECT_TRUE(warn.Enabled(LogLevel::kWarn));
  EXPECT_TRUE(warn.Enabled(LogLevel::kError));
}

AddressReport Found(inet::Address a) {
  AddressReport r;
  r.named = true;
  r.address = std::move(a);
  return r;
}

AddressReport Failed(inet::Address kept) {
  AddressReport r = Found(std::move(kept));
  r.ok = false;
  r.error = "Failed to resolve a.test: lookup a.test: no such host";
  return r;
}

// What a run of lookups of one name logs: one line a change.
TEST(LookupLogTest, OnlyChanges) {
  const inet::Address one = {192, 0, 2, 1}, two = {192, 0, 2, 2};
  const struct {
    const char* what;
    std::vector<AddressReport> reports;
    std::vector<std::string> said;  // "level msg key=value..."
  } cases[] = {
      {"found, again and again",
       {Found(one), Found(one), Found(one)},
       {"debug lookup resolved target=a.test:443 address=192.0.2.1"}},
      {"a new address",
       {Found(one), Found(two), Found(two)},
       {"debug lookup resolved target=a.test:443 address=192.0.2.1",
        "info address changed target=a.test:443 address=192.0.2.2 "
        "previous=192.0.2.1"}},
      {"failing, then mended",
       {Found(one), Failed(one), Failed(one), Failed(one), Found(one),
        Found(one)},
       {"debug lookup resolved target=a.test:443 address=192.0.2.1",
        "warn lookup failed target=a.test:443 err=Failed to resolve a.test: "
        "lookup a.test: no such host",
        "info lookup recovered target=a.test:443 address=192.0.2.1"}},
      {"mended at another address",
       {Found(one), Failed(one), Found(two)},
       {"debug lookup resolved target=a.test:443 address=192.0.2.1",
        "warn lookup failed target=a.test:443 err=Failed to resolve a.test: "
        "lookup a.test: no such host",
        "info lookup recovered target=a.test:443 address=192.0.2.2"}},
      {"failing from the first",
       {Failed({}), Failed({}), Found(one)},
       {"warn lookup failed target=a.test:443 err=Failed to resolve a.test: "
        "lookup a.test: no such host",
        "info lookup recovered target=a.test:443 address=192.0.2.1"}},
      {"a literal's address", {AddressReport{false, true, 0, one, ""}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LookupState state;
    std::vector<std::string> said;
    for (const AddressReport& r : c.reports) {
      const std::optional<LogEvent> e = NoteLookup(state, "a.test:443", r);
      if (!e) continue;
      std::string line(LevelName(e->level));
      line.append(" ").append(e->msg);
      for (const LogField& f : e->fields) {
        line.append(" ").append(f.first).append("=").append(f.second);
      }
      said.push_back(line);
    }
    EXPECT_EQ(said, c.said);
  }
}

}  // namespace
}  // namespace ferrow_exporter
