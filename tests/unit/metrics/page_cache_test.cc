#include "metrics/page_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ferrow_exporter/page.h"
#include "ferrow_stats/page.h"
#include "metrics/exposition.h"
#include "metrics/gzip.h"
#include "metrics/route.h"

namespace metrics {
namespace {

PageSpec LinesRead() { return ferrow_stats::MetricsPage(); }

TEST(PageCacheTest, RendersOncePerChangeAndFormat) {
  metrics::SharedMetrics metrics{metrics::Metrics()};
  PageCache pages(metrics, LinesRead());
  const auto text = pages.Page(PageCache::kPrometheus);
  const auto open = pages.Page(PageCache::kOpenMetrics);
  EXPECT_EQ(text->content_type, metrics::kPrometheusContentType);
  EXPECT_EQ(text->body,
            metrics::PrometheusText(metrics.Snapshot(), LinesRead()));
  EXPECT_EQ(open->content_type, metrics::kOpenMetricsContentType);
  EXPECT_EQ(open->body,
            metrics::OpenMetricsText(metrics.Snapshot(), LinesRead()));
  EXPECT_EQ(pages.Page(PageCache::kPrometheus), text);
  EXPECT_EQ(pages.Page(PageCache::kOpenMetrics), open);

  // Each kind of change gives new pages, which then stay.
  const std::function<void()> changes[] = {
      [&] { metrics.Probe("a:1", true, 1500, 1000); },
      [&] { metrics.Probe("a:1", false, 0, 2000); },
      [&] { metrics.RunDone("a:1"); },
  };
  auto last_text = text, last_open = open;
  for (const auto& change : changes) {
    change();
    const auto t = pages.Page(PageCache::kPrometheus);
    const auto o = pages.Page(PageCache::kOpenMetrics);
    EXPECT_NE(t, last_text);
    EXPECT_NE(o, last_open);
    EXPECT_EQ(t->body,
              metrics::PrometheusText(metrics.Snapshot(), LinesRead()));
    EXPECT_EQ(o->body,
              metrics::OpenMetricsText(metrics.Snapshot(), LinesRead()));
    EXPECT_EQ(pages.Page(PageCache::kPrometheus), t);
    last_text = t;
    last_open = o;
  }
}

// An exporter's pages: its PageSpec, and its trailer's changes seen once the
// cache is told of them.
TEST(PageCacheTest, InvalidateRendersTheTrailerAnew) {
  metrics::SharedMetrics metrics{metrics::Metrics()};
  metrics.Track("a:1", ",k=\"v\"");
  std::atomic<int> reloads{0};
  const PageSpec style = ferrow_exporter::MetricsPage([&](PageFormat format) {
    return std::string(format == PageFormat::kOpenMetrics ? "# TYPE r gauge\n"
                                                          : "# HELP r R.\n") +
           "r " + std::to_string(reloads.load()) + "\n";
  });
  PageCache pages(metrics, style);
  const auto text = pages.Page(PageCache::kPrometheus);
  const auto open = pages.Page(PageCache::kOpenMetrics);
  EXPECT_EQ(text->body, PrometheusText(metrics.Snapshot(), style));
  EXPECT_EQ(open->body, OpenMetricsText(metrics.Snapshot(), style));
  EXPECT_NE(text->body.find("reason=\"refused\"} 0\nferrow_failures_total"),
            std::string::npos);
  ++reloads;
  // Not told: the page of this version stays.
  EXPECT_EQ(pages.Page(PageCache::kPrometheus), text);
  pages.Invalidate();
  for (const auto format : {PageCache::kPrometheus, PageCache::kOpenMetrics}) {
    const auto page = pages.Page(format);
    EXPECT_NE(page, format == PageCache::kPrometheus ? text : open);
    EXPECT_NE(page->body.find("r 1\n"), std::string::npos) << page->body;
    EXPECT_EQ(pages.Page(format), page);
  }
}

// The gzip form is made once per page and kept beside it; a scraper that
// does not take gzip, or a build without zlib, gets the page as it is.
TEST(PageCacheTest, KeepsTheGzipFormBesideThePage) {
  metrics::SharedMetrics metrics{metrics::Metrics()};
  for (int i = 0; i < 50; ++i) {
    metrics.Probe(std::to_string(i) + ".test:1", true, 1000 + i, i);
  }
  PageCache pages(metrics, LinesRead());
  const auto plain = pages.Serve({});
  EXPECT_EQ(plain, pages.Page(PageCache::kPrometheus));
  EXPECT_EQ(plain->content_encoding, "");
  EXPECT_EQ(plain->varies_by_encoding, GzipBuilt());
  const auto zipped = pages.Serve({false, true, {}});
  if (!GzipBuilt()) {
    EXPECT_EQ(zipped, plain);
    return;
  }
  EXPECT_EQ(zipped->content_encoding, "gzip");
  EXPECT_TRUE(zipped->varies_by_encoding);
  EXPECT_EQ(zipped->content_type, plain->content_type);
  EXPECT_LT(zipped->body.size(), plain->body.size() / 5);
  // gzip's magic, deflate, and the length of the text at its end.
  ASSERT_GT(zipped->body.size(), 18u);
  EXPECT_EQ(zipped->body.substr(0, 3), std::string("\x1f\x8b\x08"));
  const auto* end = reinterpret_cast<const unsigned char*>(
      zipped->body.data() + zipped->body.size() - 4);
  const std::size_t length =
      end[0] | (end[1] << 8) | (end[2] << 16) | (std::size_t{end[3]} << 24);
  EXPECT_EQ(length, plain->body.size());
  EXPECT_EQ(pages.Serve({false, true, {}}), zipped);
  // OpenMetrics has its own.
  const auto open = pages.Serve({true, true, {}});
  EXPECT_NE(open, zipped);
  EXPECT_EQ(open->content_type, kOpenMetricsContentType);
  metrics.Probe("0.test:1", true, 9000, 100);
  const auto next = pages.Serve({false, true, {}});
  EXPECT_NE(next, zipped);
  EXPECT_EQ(next->content_encoding, "gzip");
}

// The format the route chose from the Accept header is the page's, and
// the content type the route gave it.
TEST(PageCacheTest, ServesTheFormatTheRouteChose) {
  metrics::SharedMetrics metrics{metrics::Metrics()};
  PageCache pages(metrics, LinesRead());
  const struct {
    const char* accept;
    const char* type;
  } cases[] = {
      {"application/openmetrics-text", kOpenMetricsContentType},
      {"*/*", kPrometheusContentType},
  };
  for (const auto& c : cases) {
    const HttpRoute route =
        RouteRequest({"GET", "/metrics", 11, 1, "x"}, c.accept);
    ASSERT_TRUE(route.page) << c.accept;
    const auto page = pages.Serve({route.open_metrics, false, {}});
    EXPECT_EQ(page->content_type, c.type) << c.accept;
    EXPECT_EQ(page->content_type, route.type) << c.accept;
    const std::string& b = page->body;
    EXPECT_EQ(b.size() >= 6 && b.compare(b.size() - 6, 6, "# EOF\n") == 0,
              route.open_metrics)
        << c.accept;
    EXPECT_EQ(b.find("# EOF") != std::string::npos, route.open_metrics)
        << c.accept;
  }
}

// Under a crowd a recent page is served again though the metrics moved
// on; the file and a scrape without a crowd get the metrics as they are.
TEST(PageCacheTest, ACrowdSharesARecentPage) {
  metrics::SharedMetrics metrics{metrics::Metrics()};
  PageCache pages(metrics, LinesRead());
  const auto first = pages.Serve({});
  metrics.Probe("a:1", true, 1000, 1);
  const PageAsk crowd{false, false, std::chrono::hours(1)};
  EXPECT_EQ(pages.Serve(crowd), first);
  const auto now = pages.Serve({});
  EXPECT_NE(now, first);
  EXPECT_EQ(now->body, PrometheusText(metrics.Snapshot(), LinesRead()));
  metrics.Probe("a:1", true, 2000, 2);
  EXPECT_EQ(pages.Serve(crowd), now);
  EXPECT_EQ(pages.FileText()->data(),
            pages.Page(PageCache::kPrometheus)->body.data());
  EXPECT_EQ(*pages.FileText(), PrometheusText(metrics.Snapshot(), LinesRead()));
  // What the style's trailer renders changed: not even a crowd gets the
  // old page.
  const auto fresh = pages.Serve(crowd);
  pages.Invalidate();
  EXPECT_NE(pages.Serve(crowd), fresh);
}

// A page replaced while no reader holds it gives its memory to the next
// one; one still being read keeps it, and gives it up once let go.
TEST(PageCacheTest, ANewPageTakesTheMemoryOfOneNoReaderHolds) {
  metrics::SharedMetrics metrics{metrics::Metrics()};
  for (int i = 0; i < 30; ++i) {
    metrics.Probe(std::to_string(i) + ".test:1", true, 1000 + i, i);
  }
  PageCache pages(metrics, LinesRead());
  int change = 0;
  const auto next = [&] {
    metrics.Probe("0.test:1", true, 5000 + change, 100 + change);
    ++change;
    const auto page = pages.Page(PageCache::kPrometheus);
    EXPECT_EQ(page->body, PrometheusText(metrics.Snapshot(), LinesRead()))
        << change;
    return page;
  };
  const char* first = next()->body.data();
  auto second = next();
  EXPECT_EQ(second->body.data(), first);
  const auto third = next();  // while the second is read
  EXPECT_NE(third->body.data(), second->body.data());
  const char* freed = second->body.data();
  second.reset();
  const auto fourth = next();  // the third is still read
  EXPECT_EQ(fourth->body.data(), freed);
}

// A page of many targets is the system's memory again once its last reader
// lets go; a small one stays for the next scrape. Held, either is served
// again while the figures are the same.
TEST(PageCacheTest, ABigPageIsKeptOnlyWhileAReaderHoldsIt) {
  struct Case {
    std::size_t targets;
    bool kept;
  };
  for (const Case c :
       {Case{30, true}, Case{PageCache::kTrimAfterTargets, false}}) {
    MetricsLimits limits;
    limits.most_targets = c.targets;
    limits.most_name_bytes = std::size_t{1} << 20;
    metrics::SharedMetrics metrics{
        metrics::Metrics(DefaultBuckets(), kDefaultWindowMs, limits)};
    for (std::size_t i = 0; i < c.targets; ++i) {
      metrics.Probe(std::to_string(i) + ".test:1", true, 1000, 1);
    }
    PageCache pages(metrics, LinesRead());
    for (const bool served : {false, true}) {
      auto page =
          served ? pages.Serve(PageAsk{}) : pages.Page(PageCache::kPrometheus);
      EXPECT_EQ(
          served ? pages.Serve(PageAsk{}) : pages.Page(PageCache::kPrometheus),
          page)
          << c.targets;
      const std::string body = page->body;
      const std::weak_ptr<const HttpPage> held = page;
      page.reset();
      EXPECT_EQ(!held.expired(), c.kept) << c.targets << " " << served;
      EXPECT_EQ(pages.Page(PageCache::kPrometheus)->body, body) << c.targets;
    }
  }
}

// Scrapes on several threads while lines arrive: each page is whole, and
// the last one shows everything fed.
TEST(PageCacheTest, ServesThreadsWhileFed) {
  metrics::SharedMetrics metrics{metrics::Metrics()};
  PageCache pages(metrics, LinesRead());
  std::atomic<bool> fed{false};
  std::atomic<int> cut{0};
  std::vector<std::thread> scrapers;
  for (int i = 0; i < 3; ++i) {
    scrapers.emplace_back([&, i] {
      const auto format =
          i % 2 ? PageCache::kOpenMetrics : PageCache::kPrometheus;
      while (!fed) {
        const auto page = pages.Page(format);
        const std::string& b = page->body;
        if (format == PageCache::kOpenMetrics &&
            b.compare(b.size() - 6, 6, "# EOF\n") != 0) {
          ++cut;
        }
      }
    });
  }
  std::vector<std::string> targets;
  for (int i = 0; i < 30; ++i) targets.push_back(std::to_string(i) + ".test:1");
  for (int i = 0; i < 3000; ++i) metrics.Probe(targets[i % 30], true, i, i);
  fed = true;
  for (auto& t : scrapers) t.join();
  EXPECT_EQ(cut.load(), 0);
  EXPECT_EQ(pages.Page(PageCache::kPrometheus)->body,
            metrics::PrometheusText(metrics.Snapshot(), LinesRead()));
}

}  // namespace
}  // namespace metrics
