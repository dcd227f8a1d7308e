/*
 * Checks how a process's own figures are written as metrics text and where they turn up in pages.
 * Fixed ProcessStats go through ProcessText and are compared with whole expected pages in both
 * text formats. The page tests build a PageCache over SharedMetrics with kWithProcess, then set
 * what Serve returns, which carries the figures, against FileText and Page, which do not. Those
 * tests read the live process, so they look for names and order, not values.
 */
#include "metrics/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ferrow_exporter/page.h"
#include "ferrow_stats/page.h"
#include "metrics/page_cache.h"

namespace metrics {
namespace {

using platform::ProcessStats;

// Sets all six figures the expected pages print. Times are in microseconds and come out as seconds
// with six decimals: 1'230'000 becomes 1.230000, and the start time keeps its .570000.
ProcessStats Linux() {
  ProcessStats s;
  s.cpu_us = 1'230'000;
  s.resident_bytes = 5'918'720;
  s.virtual_bytes = 87'986'176;
  s.open_fds = 12;
  s.max_fds = 1024;
  s.start_unix_us = 1'700'000'000'570'000;
  return s;
}

// What Windows gives: no limit of handles.
ProcessStats Windows() {
  ProcessStats s = Linux();
  // An unset figure must take its whole family with it, HELP and TYPE lines included, rather than
  // print a zero.
  s.max_fds.reset();
  return s;
}

// A system that gives the limit alone.
ProcessStats LimitOnly() {
  ProcessStats s;
  s.max_fds = 1024;
  return s;
}

TEST(ProcessTextTest, RendersTheFiguresGiven) {
  // The rows below hold references to these, so they are named here and outlive the loop.
  const ProcessStats all = Linux(), windows = Windows(), limit = LimitOnly(),
                     none;
  const struct {
    const char* name;
    const ProcessStats& stats;
    bool open_metrics;
    const char* text;
  } cases[] = {
      {"all, Prometheus", all, false,
       R"(# HELP process_cpu_seconds_total Total user and system CPU time spent in seconds.
# TYPE process_cpu_seconds_total counter
process_cpu_seconds_total 1.230000
# HELP process_open_fds Number of open file descriptors.
# TYPE process_open_fds gauge
process_open_fds 12
# HELP process_max_fds Maximum number of open file descriptors.
# TYPE process_max_fds gauge
process_max_fds 1024
# HELP process_virtual_memory_bytes Virtual memory size in bytes.
# TYPE process_virtual_memory_bytes gauge
process_virtual_memory_bytes 87986176
# HELP process_resident_memory_bytes Resident memory size in bytes.
# TYPE process_resident_memory_bytes gauge
process_resident_memory_bytes 5918720
# HELP process_start_time_seconds Start time of the process since unix epoch in seconds.
# TYPE process_start_time_seconds gauge
process_start_time_seconds 1700000000.570000
)"},
      // A counter's family drops _total; seconds have their unit.
      {"all, OpenMetrics", all, true,
       R"(# TYPE process_cpu_seconds counter
# UNIT process_cpu_seconds seconds
# HELP process_cpu_seconds Total user and system CPU time spent in seconds.
process_cpu_seconds_total 1.230000
# TYPE process_open_fds gauge
# HELP process_open_fds Number of open file descriptors.
process_open_fds 12
# TYPE process_max_fds gauge
# HELP process_max_fds Maximum number of open file descriptors.
process_max_fds 1024
# TYPE process_virtual_memory_bytes gauge
# HELP process_virtual_memory_bytes Virtual memory size in bytes.
process_virtual_memory_bytes 87986176
# TYPE process_resident_memory_bytes gauge
# HELP process_resident_memory_bytes Resident memory size in bytes.
process_resident_memory_bytes 5918720
# TYPE process_start_time_seconds gauge
# UNIT process_start_time_seconds seconds
# HELP process_start_time_seconds Start time of the process since unix epoch in seconds.
process_start_time_seconds 1700000000.570000
)"},
      {"no limit, Prometheus", windows, false,
       R"(# HELP process_cpu_seconds_total Total user and system CPU time spent in seconds.
# TYPE process_cpu_seconds_total counter
process_cpu_seconds_total 1.230000
# HELP process_open_fds Number of open file descriptors.
# TYPE process_open_fds gauge
process_open_fds 12
# HELP process_virtual_memory_bytes Virtual memory size in bytes.
# TYPE process_virtual_memory_bytes gauge
process_virtual_memory_bytes 87986176
# HELP process_resident_memory_bytes Resident memory size in bytes.
# TYPE process_resident_memory_bytes gauge
process_resident_memory_bytes 5918720
# HELP process_start_time_seconds Start time of the process since unix epoch in seconds.
# TYPE process_start_time_seconds gauge
process_start_time_seconds 1700000000.570000
)"},
      {"limit only, OpenMetrics", limit, true,
       R"(# TYPE process_max_fds gauge
# HELP process_max_fds Maximum number of open file descriptors.
process_max_fds 1024
)"},
      {"none, Prometheus", none, false, ""},
      // Nothing, not even the end: the page around it has "# EOF".
      {"none, OpenMetrics", none, true, ""},
  };
  for (const auto& c : cases) {
    // The whole text is compared, so the order of families, the order of their comment lines (HELP
    // first for Prometheus, TYPE first for OpenMetrics) and the last newline all count.
    EXPECT_EQ(ProcessText(c.stats, c.open_metrics), c.text) << c.name;
  }
}

// The newline before the name and the space after it match a sample line, not "# HELP" or "#
// TYPE". It works for both text formats, since the sample keeps _total in OpenMetrics too; comment
// lines come before it, so there is a newline to find.
bool HasProcess(const HttpPage& page) {
  return page.body.find("\nprocess_cpu_seconds_total ") != std::string::npos;
}

// The families follow the program's own (the trailer), before "# EOF", on
// the pages served; the file's page, for a textfile collector that has its
// own, has none.
TEST(ProcessPageTest, ServedPagesEndWithTheProcess) {
  SharedMetrics metrics{Metrics()};
  metrics.Track("a:1", "");
  // The trailer is asked for its text in the page's format. Both variants put a comment line
  // before the sample, which the search for "\nown 1\n" relies on.
  PageCache pages(metrics, ferrow_exporter::MetricsPage([](PageFormat format) {
                    return std::string(format == PageFormat::kOpenMetrics
                                           ? "# TYPE own gauge\n"
                                           : "# HELP own Own.\n") +
                           "own 1\n";
                  }),
                  PageCache::kWithProcess);
  for (const bool open_metrics : {false, true}) {
    const auto page = pages.Serve({open_metrics, false, {}});
    const std::string& b = page->body;
    const std::size_t own = b.find("\nown 1\n");
    // Without _total this finds the first comment line of the family in either format, so it marks
    // where the process families begin.
    const std::size_t process = b.find("process_cpu_seconds");
    // A failed find gives npos, the largest size_t, which would let the order check below pass;
    // hence both must be found first.
    ASSERT_NE(own, std::string::npos) << b;
    ASSERT_NE(process, std::string::npos) << b;
    EXPECT_LT(own, process) << b;
    EXPECT_EQ(b.find("ferrow_", process), std::string::npos) << b;
    if (open_metrics) {
      EXPECT_EQ(b.substr(b.size() - 6), "# EOF\n");
    }
  }
  const auto file = pages.FileText();
  EXPECT_EQ(file->find("process_"), std::string::npos) << *file;
  EXPECT_NE(file->find("\nown 1\n"), std::string::npos) << *file;

  // Without them, the pages served are the file's.
  PageCache plain(metrics, ferrow_stats::MetricsPage());
  EXPECT_FALSE(HasProcess(*plain.Serve({})));
  // This compares pointers, so both calls must hand out the very same page, not just equal text.
  EXPECT_EQ(plain.Serve({}), plain.Page(PageCache::kPrometheus));
}

// The figures change with time, not with the metrics: a page served is
// made anew once older than kProcessAge, though nothing was counted,
// unless a crowd takes an older one.
TEST(ProcessPageTest, AnUnchangedPageIsMadeAnewOnceOld) {
  SharedMetrics metrics{Metrics()};
  metrics.Track("a:1", "");
  PageCache pages(metrics, ferrow_stats::MetricsPage(),
                  PageCache::kWithProcess);
  const auto first = pages.Serve({});
  ASSERT_TRUE(HasProcess(*first)) << first->body;
  const auto file = pages.Page(PageCache::kPrometheus);
  // The extra 100 ms puts the first page clearly past the age limit.
  std::this_thread::sleep_for(PageCache::kProcessAge +
                              std::chrono::milliseconds(100));
  // This caller accepts a page up to an hour old. It must ask before the plain Serve below, which
  // makes a new page.
  EXPECT_EQ(pages.Serve({false, false, std::chrono::hours(1)}), first);
  const auto later = pages.Serve({});
  // The first page is still held here, so a new one cannot reuse its address and look the same.
  EXPECT_NE(later, first);
  EXPECT_TRUE(HasProcess(*later));
  // The file's page has no such figures: it stays until the metrics change.
  EXPECT_EQ(pages.Page(PageCache::kPrometheus), file);
}

// Scrapers of both formats and the file's writer at once, while lines
// come: each served page has the figures, the file's none.
TEST(ProcessPageTest, ServesThreadsWhileFed) {
  SharedMetrics metrics{Metrics()};
  PageCache pages(metrics, ferrow_stats::MetricsPage(),
                  PageCache::kWithProcess);
  std::atomic<bool> fed{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  readers.reserve(3);
  for (int i = 0; i < 3; ++i) {
    // The index is copied because the loop changes it while the threads run; the rest is shared by
    // reference and lives until the joins.
    readers.emplace_back([&, i] {
      while (!fed) {
        // Reader 0 asks for Prometheus text, reader 1 for OpenMetrics, and reader 2 stands for the
        // file's writer.
        if (i == 2) {
          wrong += pages.FileText()->find("process_") != std::string::npos;
        } else {
          wrong += !HasProcess(*pages.Serve({i == 1, false, {}}));
        }
      }
    });
  }
  for (int i = 0; i < 3000; ++i) {
    // The 3,000 probes go round 30 names, 100 for each, so pages change both by new targets and by
    // new counts.
    metrics.Probe(std::to_string(i % 30) + ".test:1", true, i, i);
  }
  // The readers loop until this is set, so it must come before the joins or they would never
  // return.
  fed = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace metrics
