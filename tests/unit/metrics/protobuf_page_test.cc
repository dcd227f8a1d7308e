// The protobuf page, read back with protobuf's own reader.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ferrow_exporter/page.h"
#include "metrics/exposition.h"
#include "metrics/gzip.h"
#include "metrics/metric_family.pb.h"
#include "metrics/page_cache.h"
#include "metrics/shared.h"

namespace metrics {
namespace {

namespace pb = io::prometheus::client;

std::vector<pb::MetricFamily> Parse(const std::string& page) {
  google::protobuf::io::ArrayInputStream in(page.data(),
                                            static_cast<int>(page.size()));
  google::protobuf::io::CodedInputStream coded(&in);
  std::vector<pb::MetricFamily> families;
  for (;;) {
    pb::MetricFamily f;
    bool clean_eof = false;
    if (!google::protobuf::util::ParseDelimitedFromCodedStream(&f, &coded,
                                                               &clean_eof)) {
      EXPECT_TRUE(clean_eof)
          << "a family that does not parse after " << families.size();
      return families;
    }
    families.push_back(f);
  }
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// A label value of the text page, from after its opening quote.
std::string Unquote(const std::string& line, std::size_t* at) {
  std::string value;
  for (; line[*at] != '"'; ++*at) {
    if (line[*at] == '\\') {
      ++*at;
      value += line[*at] == 'n' ? '\n' : line[*at];
    } else {
      value += line[*at];
    }
  }
  ++*at;
  return value;
}

// The text page as lines of one form: "family NAME TYPE HELP" and
// "NAME{a=b,...} VALUE" with the value as a double; the classic
// histogram's samples left out, as the protobuf page has none.
std::vector<std::string> FromText(const std::string& page) {
  std::vector<std::string> out;
  std::string help;
  // A family without samples is left out of the protobuf page.
  bool sampled = true;
  const auto end_family = [&] {
    if (!sampled) out.pop_back();
  };
  std::size_t start = 0;
  for (std::size_t end; (end = page.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = page.substr(start, end - start);
    if (line.rfind("# HELP ", 0) == 0) {
      help = line.substr(line.find(' ', 7) + 1);
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      const std::size_t space = line.find(' ', 7);
      const std::string name = line.substr(7, space - 7);
      std::string type = line.substr(space + 1);
      // The protobuf page's window is a gauge of the same series.
      if (name == "ferrow_reply_window_seconds") type = "gauge";
      end_family();
      out.push_back("family " + name + " " + type + " " + help);
      sampled = false;
      continue;
    }
    sampled = true;
    if (line.rfind("ferrow_reply_seconds_", 0) == 0) continue;
    std::size_t at = line.find_first_of("{ ");
    std::string sample = line.substr(0, at) + "{";
    if (line[at] == '{') {
      ++at;
      while (line[at] != '}') {
        const std::size_t eq = line.find('=', at);
        sample += line.substr(at, eq - at) + "=";
        at = eq + 2;
        sample += Unquote(line, &at) + ",";
        if (line[at] == ',') ++at;
      }
      ++at;
    }
    out.push_back(sample + "} " + Number(std::strtod(&line[at + 1], nullptr)));
  }
  end_family();
  return out;
}

std::vector<std::string> FromProtobuf(
    const std::vector<pb::MetricFamily>& families) {
  static const char* const kTypes[] = {"counter", "gauge", "summary", "untyped",
                                       "histogram"};
  std::vector<std::string> out;
  for (const pb::MetricFamily& f : families) {
    out.push_back("family " + f.name() + " " + kTypes[f.type()] + " " +
                  f.help());
    if (f.type() == pb::HISTOGRAM) continue;
    for (const pb::Metric& m : f.metric()) {
      std::string sample = f.name() + "{";
      for (const pb::LabelPair& l : m.label()) {
        sample += l.name() + "=" + l.value() + ",";
      }
      const double v =
          f.type() == pb::COUNTER ? m.counter().value() : m.gauge().value();
      out.push_back(sample + "} " + Number(v));
    }
  }
  return out;
}

// An exporter's targets: labels that need escaping, replies and failures,
// a name looked up and never probed; the program's own family after them.
MetricsSnapshot Fixture() {
  Metrics m({1'000, 2'500}, kDefaultWindowMs);
  m.Track("198.18.0.2:8080", ",env=\"prod\",team=\"a\\\"b\\\\c\\nd\"");
  m.Track("idle:1", "", true);
  m.Address("198.18.0.2:8080", "198.18.0.2");
  m.Looked("idle:1", false, 2'000'000'000);
  m.Reply("198.18.0.2:8080", 1'000, 1'700'000'000'000);
  m.Failure("198.18.0.2:8080", 1, 1'700'000'001'000, 2);
  m.Reply("198.18.0.2:8080", 2'731, 1'700'000'002'045, 1);
  m.Reply("198.18.0.2:8080", 0, 1'700'000'003'000);
  return m.Snapshot();
}

PageSpec WithTrailer() {
  return ferrow_exporter::MetricsPage([](PageFormat format) {
    PageWriter w(format);
    w.Family("own_targets", "gauge", "Own.");
    w.Count("own_targets", "", 2);
    return w.Take();
  });
}

TEST(ProtobufPageTest, HoldsWhatTheTextPageHolds) {
  ASSERT_TRUE(ProtobufBuilt());
  const MetricsSnapshot s = Fixture();
  const std::vector<pb::MetricFamily> families =
      Parse(PageIn(PageFormat::kProtobuf, s, WithTrailer()));
  EXPECT_EQ(FromProtobuf(families), FromText(PrometheusText(s, WithTrailer())));
  // The histogram: the same count and sum as the text's, no classic
  // buckets.
  for (const pb::MetricFamily& f : families) {
    if (f.name() != "ferrow_reply_seconds") continue;
    ASSERT_EQ(f.metric_size(), 2);
    const pb::Histogram& h = f.metric(0).histogram();
    EXPECT_EQ(f.metric(0).label(2).value(), "a\"b\\c\nd");
    EXPECT_EQ(h.sample_count(), 3u);
    EXPECT_DOUBLE_EQ(h.sample_sum(), 0.003731);
    EXPECT_EQ(h.bucket_size(), 0);
    EXPECT_EQ(f.metric(1).histogram().sample_count(), 0u);
    EXPECT_EQ(f.metric(1).histogram().bucket_size(), 0);
  }
}

// The exponential buckets of one target's replies, as spans of adjacent
// buckets and the deltas of their counts.
TEST(ProtobufPageTest, NativeSpansAndDeltas) {
  ASSERT_TRUE(ProtobufBuilt());
  const struct {
    const char* name;
    std::vector<std::int64_t> replies;
    std::uint64_t zero;
    std::vector<std::pair<int, unsigned>> spans;
    std::vector<std::int64_t> deltas;
    double sum;
  } cases[] = {
      // A span of none marks the histogram as exponential before its first
      // reply.
      {"none", {}, 0, {{0, 0}}, {}, 0},
      {"zero", {0, 0}, 2, {{0, 0}}, {}, 0},
      {"one", {1'000'000}, 0, {{0, 1}}, {1}, 1},
      {"adjacent and apart",
       {1'000'000, 1'000'001, 1'000'001, 2'000'000, 0},
       1,
       {{0, 2}, {14, 1}},
       {1, 1, -1},
       5.000002},
      // Two empty buckets inside a span, three make a new one.
      {"small gaps",
       {1'000'000, 1'100'000, 1'100'000, 1'350'000},
       0,
       {{0, 4}, {3, 1}},
       {1, -1, 0, 2, -1},
       4.55},
      {"far apart",
       {1, 60'000'000},
       0,
       {{-318, 1}, {412, 1}},
       {1, 0},
       60.000001},
      {"very large", {INT64_MAX}, 0, {{690, 1}}, {1}, 9223372036854.775807},
  };
  for (const auto& c : cases) {
    Metrics m({1'000}, kDefaultWindowMs);
    m.Track("t:1", "");
    for (const std::int64_t r : c.replies) m.Reply("t:1", r, 1'000);
    const std::vector<pb::MetricFamily> families = Parse(PageIn(
        PageFormat::kProtobuf, m.Snapshot(), ferrow_exporter::MetricsPage()));
    const pb::MetricFamily* histogram = nullptr;
    for (const pb::MetricFamily& f : families) {
      if (f.name() == "ferrow_reply_seconds") histogram = &f;
    }
    ASSERT_NE(histogram, nullptr) << c.name;
    ASSERT_EQ(histogram->type(), pb::HISTOGRAM) << c.name;
    ASSERT_EQ(histogram->metric_size(), 1) << c.name;
    const pb::Histogram& h = histogram->metric(0).histogram();
    EXPECT_EQ(h.schema(), 4) << c.name;
    EXPECT_GT(h.zero_threshold(), 0) << c.name;
    EXPECT_LT(h.zero_threshold(), 1e-6) << c.name;
    EXPECT_EQ(h.zero_count(), c.zero) << c.name;
    EXPECT_EQ(h.sample_count(), c.replies.size()) << c.name;
    EXPECT_DOUBLE_EQ(h.sample_sum(), c.sum) << c.name;
    std::vector<std::pair<int, unsigned>> spans;
    for (const pb::BucketSpan& s : h.positive_span()) {
      spans.emplace_back(s.offset(), s.length());
    }
    EXPECT_EQ(spans, c.spans) << c.name;
    EXPECT_EQ(std::vector<std::int64_t>(h.positive_delta().begin(),
                                        h.positive_delta().end()),
              c.deltas)
        << c.name;
    EXPECT_EQ(h.bucket_size(), 0) << c.name;
    EXPECT_EQ(h.negative_span_size(), 0) << c.name;
  }
}

// A fleet's page in protobuf is at most a quarter of its text: 1,000
// targets with labels, an address each, replies spread from 30 to 100 us
// and a few failures.
TEST(ProtobufPageTest, AQuarterOfTheText) {
  ASSERT_TRUE(ProtobufBuilt());
  Metrics m(FleetBuckets(), kDefaultWindowMs);
  std::uint32_t seed = 1;
  for (int t = 0; t < 1000; ++t) {
    const std::string target = "10.0." + std::to_string(t / 250) + "." +
                               std::to_string(t % 250) + ":443";
    m.Track(target, ",env=\"prod\",rack=\"r" + std::to_string(t % 40) + "\"");
    m.Address(target, target.substr(0, target.find(':')));
    for (int p = 0; p < 300; ++p) {
      seed = seed * 1'103'515'245u + 12'345u;
      const std::int64_t ms = 1'700'000'000'000 + p * 1000;
      if (seed % 100 == 0) {
        m.Failure(target, seed % 3, ms);
      } else {
        m.Reply(target, 30 + (seed >> 16) % 71, ms);
      }
    }
  }
  const MetricsSnapshot s = m.Snapshot();
  const PageSpec spec = ferrow_exporter::MetricsPage();
  const std::size_t text = PrometheusText(s, spec).size();
  const std::size_t protobuf = PageIn(PageFormat::kProtobuf, s, spec).size();
  RecordProperty("text_bytes", std::to_string(text));
  RecordProperty("protobuf_bytes", std::to_string(protobuf));
  EXPECT_LE(protobuf * 4, text) << protobuf << " of " << text;
}

// A scraper that asks for protobuf gets it from the cache, in gzip too,
// with the program's own families after the targets'.
TEST(ProtobufPageTest, ServedWithItsTypeAndGzip) {
  ASSERT_TRUE(ProtobufBuilt());
  SharedMetrics metrics{Metrics({1'000}, kDefaultWindowMs)};
  metrics.Track("a:1", "");
  metrics.Reply("a:1", 700, 1'000);
  PageCache pages(metrics, WithTrailer(), PageCache::kWithProcess);
  PageAsk ask;
  ask.protobuf = true;
  const auto page = pages.Serve(ask);
  EXPECT_EQ(page->content_type, kProtobufContentType);
  EXPECT_EQ(page->content_encoding, "");
  std::vector<std::string> names;
  for (const pb::MetricFamily& f : Parse(page->body)) names.push_back(f.name());
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names.front(), "ferrow_probes_total");
  EXPECT_NE(std::find(names.begin(), names.end(), "own_targets"), names.end());
#ifdef __linux__
  EXPECT_EQ(names.back(), "process_start_time_seconds");
#endif
  ask.gzip = true;
  const auto gzip = pages.Serve(ask);
  EXPECT_EQ(gzip->content_type, kProtobufContentType);
  EXPECT_EQ(gzip->content_encoding, GzipBuilt() ? "gzip" : "");
  // Text is as before for everyone else.
  EXPECT_EQ(pages.Serve({})->content_type, kPrometheusContentType);
}

}  // namespace
}  // namespace metrics
