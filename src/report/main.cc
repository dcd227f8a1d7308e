// ferrow-stats: reads ferrow's output, passes it through as it comes, and
// ends with percentiles, jitter and a picture of the run.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/args.h"
#include "platform/output.h"
#include "platform/report_io.h"
#include "report/json.h"
#include "report/options.h"
#include "report/picture.h"
#include "report/scanner.h"
#include "report/series.h"
#include "report/summary.h"
#include "report/svg.h"
#include "report/text.h"

#ifndef FERROW_VERSION
#define FERROW_VERSION "0"
#endif

namespace {

// How long to keep reading after an interrupt, for ferrow's own summary
// and the end of the input to arrive.
constexpr int kGraceMs = 5000;

// The width the COLUMNS variable gives, for output that is not a terminal;
// 0 when it gives none.
int ColumnsVariable() {
  const char* columns = std::getenv("COLUMNS");
  return columns == nullptr ? 0 : std::atoi(columns);
}

[[noreturn]] void Fail(int status, const std::string& message) {
  platform::WriteErr("ferrow-stats: " + message + "\n");
  platform::Exit(status);
}

// Returns false if reading failed before the end of the input.
bool Read(report::Scanner& scanner, report::Tally& tally, bool echo) {
  static char buffer[64 * 1024];
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline{};
  bool interrupted = false;
  for (;;) {
    int wait_ms = -1;
    if (interrupted) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    const platform::ReadResult r =
        platform::ReadInput(buffer, sizeof buffer, wait_ms);
    switch (r.status) {
      case platform::ReadStatus::kData: {
        const std::string_view out =
            scanner.Feed(std::string_view(buffer, r.size));
        if (echo && !out.empty()) platform::WriteOut(out);
        if (interrupted && Clock::now() >= deadline) {
          tally.stopped = true;
          return true;
        }
        break;
      }
      case platform::ReadStatus::kInterrupted:
        interrupted = true;
        deadline = Clock::now() + std::chrono::milliseconds(kGraceMs);
        break;
      case platform::ReadStatus::kTimedOut:
        tally.stopped = true;
        return true;
      case platform::ReadStatus::kEnd:
        return true;
      case platform::ReadStatus::kError:
        return false;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before the input file or the picture file opens: neither may take the
  // number of a closed standard stream.
  platform::PrepareStreams();
  std::vector<std::string> args = platform::Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  report::Options options;
  std::string error;
  if (!report::ParseOptions(args, options, error)) {
    Fail(2, error + "\nTry 'ferrow-stats --help' for more information.");
  }
  if (options.help) {
    platform::WriteOut(report::kUsage);
    return 0;
  }
  if (options.version) {
    platform::WriteOut("ferrow-stats v" FERROW_VERSION "\n");
    return 0;
  }
  if (!platform::OpenInput(options.input, &error)) {
    Fail(1, "cannot open " + options.input + ": " + error);
  }
  platform::CatchInterrupt();

  report::Tally tally;
  report::Scanner scanner(tally);
  const bool echo = !options.quiet && !options.json;
  if (!Read(scanner, tally, echo)) {
    platform::WriteErr(
        "ferrow-stats: the input could not be read to its end\n");
  }
  const std::string_view last = scanner.Finish();
  if (echo && !last.empty()) platform::WriteOut(last);

  if (tally.lines == 0) Fail(1, "the input is empty");
  if (tally.series.empty()) Fail(1, "no probe lines in the input");

  const report::Summary summary = report::Summarise(tally);
  report::Series series;
  for (const std::int64_t v : tally.series) series.Add(v);
  if (options.json) {
    platform::WriteOut(report::SummaryJson(summary));
  } else {
    std::string text = report::SummaryText(summary);
    if (options.picture) {
      int width =
          options.width > 0 ? options.width : platform::TerminalColumns();
      if (width <= 0) width = ColumnsVariable();
      if (width <= 0) width = 80;
      width = width < 20 ? 20 : width > 1000 ? 1000 : width;
      text += report::Picture(summary, series, width,
                              !options.ascii && platform::Utf8Output());
    }
    platform::WriteOut(text);
  }
  // After the summary: a piped run cannot be read again if this fails.
  if (!options.svg.empty() &&
      !platform::WriteFileText(
          options.svg, report::Svg(summary, series, "ferrow-stats"), &error)) {
    Fail(1, "cannot write " + options.svg + ": " + error);
  }
  return 0;
}
