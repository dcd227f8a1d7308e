#include "report/run.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/output.h"
#include "platform/report_input.h"
#include "platform/report_io.h"
#include "report/interim.h"
#include "report/monitor.h"
#include "report/options.h"
#include "report/report.h"
#include "report/scanner.h"
#include "report/tally.h"

#ifndef FERROW_VERSION
#define FERROW_VERSION "0"
#endif

namespace report {
namespace {

// How long to keep reading after a stop, for ferrow's own summary and the
// end of the input to arrive.
constexpr int kGraceMs = 5000;
static_assert(kGraceMs < platform::kStopBoundMs,
              "the summary needs time after the grace");

constexpr std::size_t kReadSize = std::size_t{64} * 1024;

// Written when memory has run out: a literal, so that it needs none.
constexpr std::string_view kOutOfMemory = "ferrow-stats: out of memory\n";

void Complain(const std::string& message) {
  platform::WriteErr("ferrow-stats: " + message + "\n");
}

// Standard output, where a failed write is an error of the run: false
// after the message that says so.
bool Emit(std::string_view text) {
  const platform::WriteResult r = platform::WriteOutChecked(text);
  if (!r.ok) Complain("cannot write standard output: " + r.reason);
  return r.ok;
}

// The width the COLUMNS variable gives, for output that is not a terminal;
// 0 when it gives none.
int ColumnsVariable() {
  const char* columns = std::getenv("COLUMNS");
  return columns == nullptr ? 0 : std::atoi(columns);
}

TextOptions TextOptionsFor(const Options& o) {
  TextOptions t;
  t.picture = o.picture;
  t.utf8 = !o.ascii && platform::Utf8Output();
  t.leading_blank = !o.quiet;
  int width = o.width > 0 ? o.width : platform::TerminalColumns();
  if (width <= 0) width = ColumnsVariable();
  if (width <= 0) width = 80;
  t.width = width < 20 ? 20 : width > 1000 ? 1000 : width;
  return t;
}

enum class ReadEnd { kComplete, kReadFailed, kOutputFailed };

// How long a read may wait: until the stop's grace is over or the metrics
// file is due, whichever comes first; -1 without limit.
int WaitMs(const std::optional<std::int64_t>& deadline_ns,
           const Monitor* monitor, std::int64_t now_ns) {
  int wait_ms = monitor != nullptr ? monitor->WaitMs(now_ns) : -1;
  if (deadline_ns) {
    const std::int64_t left_ns = *deadline_ns - now_ns;
    // Rounded up, so that the wait does not end just short of it.
    const int left_ms =
        left_ns > 0 ? static_cast<int>((left_ns + 999999) / 1000000) : 0;
    wait_ms = wait_ms < 0 ? left_ms : std::min(wait_ms, left_ms);
  }
  return wait_ms;
}

// ferrow's error lines when nothing is echoed: they tell why no probe
// came. One write each, as ferrow wrote them.
void CopyErrors(std::string_view lines) {
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n') + 1;
    platform::WriteErr(lines.substr(0, end));
    lines.remove_prefix(end);
  }
}

// Reads to the end of the input, or after a stop for the grace time,
// passing the lines through when echo is set, and keeping the metrics
// file on its schedule.
ReadEnd ReadAll(platform::Input& input, Scanner& lines, Tally& tally,
                Monitor* monitor, bool echo, const TextOptions& text) {
  std::vector<char> buffer(kReadSize);
  std::optional<std::int64_t> deadline_ns;  // set by a stop
  InterimWriter interim;  // one not yet begun is dropped at the end
  for (;;) {
    const std::int64_t now_ns = platform::NowNs();
    if (monitor != nullptr) monitor->Tick(now_ns);
    const platform::ReadResult r = input.Read(
        buffer.data(), buffer.size(), WaitMs(deadline_ns, monitor, now_ns));
    switch (r.status) {
      case platform::ReadStatus::kData: {
        const std::string_view out = lines.Feed(
            std::string_view(buffer.data(), r.size), platform::UnixNowMs());
        if (echo && !out.empty() && !Emit(out)) return ReadEnd::kOutputFailed;
        CopyErrors(lines.Errors());
        if (deadline_ns && platform::NowNs() >= *deadline_ns) {
          tally.stopped = true;
          return ReadEnd::kComplete;
        }
        break;
      }
      case platform::ReadStatus::kStop:
        deadline_ns = platform::NowNs() + std::int64_t{kGraceMs} * 1000000;
        break;
      case platform::ReadStatus::kInterim:
        interim.Hand(TextReport(tally, text));
        break;
      case platform::ReadStatus::kTimedOut:
        // The metrics file may be due; else the grace is over.
        if (deadline_ns && platform::NowNs() >= *deadline_ns) {
          tally.stopped = true;
          return ReadEnd::kComplete;
        }
        break;
      case platform::ReadStatus::kEnd:
        return ReadEnd::kComplete;
      case platform::ReadStatus::kError:
        return ReadEnd::kReadFailed;
    }
  }
}

// The status of a probe that never started, or of an endpoint that
// cannot: trying again as it stands would not help.
constexpr int kCannotStart = 3;

// The summary, the picture file and the status, once reading is over.
// source names a saved file the input was read from, else it is empty.
int Conclude(const Tally& tally, const Options& options,
             const TextOptions& text, const std::string& source) {
  // A script reading the JSON gets an object whatever the input was.
  if (options.json && !Emit(JsonReport(tally))) return 1;
  if (tally.lines == 0) {
    Complain("the input is empty");
    return 1;
  }
  if (ProbeCount(tally) == 0 && tally.ferrow_error) {
    Complain("the probe could not start");
    return kCannotStart;
  }
  if (ProbeCount(tally) == 0) {
    Complain("no probe lines in the input");
    return 1;
  }
  if (!options.json && !Emit(TextReport(tally, text))) return 1;
  // After the summary: a piped run cannot be read again if this fails.
  std::string error;
  if (!options.svg.empty() &&
      !platform::SaveFile(options.svg, SvgReport(tally, source), &error)) {
    Complain("cannot write " + options.svg + ": " + error);
    return 1;
  }
  const std::vector<std::string> crossed =
      ThresholdFailures(tally, options.thresholds);
  for (const std::string& message : crossed) Complain(message);
  return crossed.empty() ? 0 : 1;
}

int Report(const Options& options) {
  platform::OpenedInput opened = platform::OpenInput(options.input);
  if (!opened.input) {
    Complain("cannot open " + options.input + ": " + opened.error);
    return 1;
  }
  platform::Input& input = *opened.input;
  // The endpoint is up, or its fault told, before any input is taken.
  std::unique_ptr<Monitor> monitor;
  if (Monitor::Wanted(options)) {
    std::string error;
    monitor = Monitor::Start(options, platform::NowNs(), &error);
    if (monitor == nullptr) {
      Complain(error);
      return kCannotStart;
    }
  }
  input.CatchSignals();

  Tally tally;
  const bool echo = !options.quiet && !options.json;
  ScanOptions scan;
  scan.timestamps = options.timestamps;
  scan.copy_errors = !echo;
  // A saved file is read long after its run: the reading's clock says
  // nothing of when its lines came.
  scan.clock_is_arrival = !opened.regular_file;
  Scanner lines(tally, scan, monitor ? &monitor->Observer() : nullptr);
  const TextOptions text = TextOptionsFor(options);
  const ReadEnd end = ReadAll(input, lines, tally, monitor.get(), echo, text);
  if (end == ReadEnd::kReadFailed) {
    Complain("the input could not be read to its end");
  }
  const std::string_view last = lines.Finish(platform::UnixNowMs());
  CopyErrors(lines.Errors());
  // The file's last write, before the summary: an output that blocks must
  // not hold it back.
  const bool metrics_written = monitor == nullptr || monitor->Finish();
  if (end == ReadEnd::kOutputFailed) return 1;
  if (echo && !last.empty() && !Emit(last)) return 1;
  const int status =
      Conclude(tally, options, text, opened.regular_file ? options.input : "");
  return metrics_written ? status : 1;
}

int RunCommandLine(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  if (!ParseOptions(args, options, error)) {
    Complain(error + "\nTry 'ferrow-stats --help' for more information.");
    return 2;
  }
  if (options.help) return Emit(Usage()) ? 0 : 1;
  if (options.version)
    return Emit("ferrow-stats v" FERROW_VERSION "\n") ? 0 : 1;
  return Report(options);
}

}  // namespace

int Run(const std::vector<std::string>& args) {
  try {
    return RunCommandLine(args);
  } catch (const std::bad_alloc&) {
    platform::WriteErr(kOutOfMemory);
    return 1;
  }
}

}  // namespace report
