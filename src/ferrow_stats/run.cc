#include "ferrow_stats/run.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "ferrow_stats/interim.h"
#include "ferrow_stats/monitor.h"
#include "ferrow_stats/options.h"
#include "ferrow_stats/reader.h"
#include "ferrow_stats/report.h"
#include "ferrow_stats/tally.h"
#include "metrics/web_gate.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/output.h"
#include "platform/save_file.h"
#include "platform/stop.h"
#include "platform/terminal.h"

#ifndef FERROW_VERSION
#define FERROW_VERSION "0"
#endif

namespace ferrow_stats {
namespace {

// How long to keep reading after a stop, for ferrow's own summary and the
// end of the input to arrive.
constexpr std::int64_t kGraceNs = std::int64_t{5000} * 1000000;

// How ferrow-stats takes stops: a hang-up too, and an interim summary on
// request; a second stop ends it at once. From the first stop on, it ends
// within the bound even when it is blocked (an output nobody reads),
// saying so if standard error takes the line at once.
constexpr platform::StopPolicy kStops = {
    .hangup = true,
    .interim = true,
    .second_ends = true,
    .close_events = false,
    .bound_at_stop = true,
    .bound_ns = std::int64_t{6000} * 1000000,
    .bound_status = 1,
    .bound_message =
        "ferrow-stats: the output is blocked after the stop, ending\n",
};
static_assert(kGraceNs < kStops.bound_ns,
              "the summary needs time after the grace");

constexpr std::size_t kReadSize = std::size_t{64} * 1024;

// Written when memory has run out: a literal, so that it needs none.
constexpr std::string_view kOutOfMemory = "ferrow-stats: out of memory\n";

void Complain(const std::string& message) {
  platform::WriteErr("ferrow-stats: " + message + "\n");
}

// A failure told, as the run's end: false.
bool Told(const base::Status& status) {
  if (!status.Ok()) Complain(status.Message());
  return status.Ok();
}

// Standard output, where a failed write is an error of the run: false
// after the message that says so.
bool Emit(std::string_view text) {
  return Told(
      platform::WriteOutChecked(text).Within("cannot write standard output"));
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
ReadEnd ReadAll(platform::Input& input, Reader& lines, Tally& tally,
                Monitor* monitor, bool echo, const TextOptions& text) {
  std::vector<char> buffer(kReadSize);
  std::optional<std::int64_t> grace_end_ns;  // set by a stop
  InterimWriter interim;  // one not yet begun is dropped at the end
  for (;;) {
    const std::int64_t now_ns = platform::NowNs();
    if (grace_end_ns && now_ns >= *grace_end_ns) {
      tally.stopped = true;
      return ReadEnd::kComplete;
    }
    // Until the metrics file is due or the grace is over, whichever comes
    // first.
    constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
    std::int64_t deadline_ns =
        monitor != nullptr ? monitor->Tick(now_ns) : kNever;
    if (grace_end_ns) deadline_ns = std::min(deadline_ns, *grace_end_ns);
    const platform::ReadResult r =
        input.Read(buffer.data(), buffer.size(),
                   deadline_ns == kNever ? platform::kNoDeadline : deadline_ns);
    switch (r.status) {
      case platform::ReadStatus::kData: {
        const std::string_view out = lines.Feed(
            std::string_view(buffer.data(), r.size), platform::UnixNowMs());
        if (echo && !out.empty() && !Emit(out)) return ReadEnd::kOutputFailed;
        CopyErrors(lines.Errors());
        break;
      }
      case platform::ReadStatus::kStop:
        grace_end_ns = platform::NowNs() + kGraceNs;
        break;
      case platform::ReadStatus::kInterim:
        interim.Hand(TextReport(tally, text));
        break;
      case platform::ReadStatus::kTimedOut:
        break;  // the metrics file is due, or the grace is over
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
  if (!options.svg.empty() &&
      !Told(platform::SaveFile(options.svg, SvgReport(tally, source))
                .Within("cannot write " + options.svg))) {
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
    Told(opened.status.Within("cannot open " + options.input));
    return 1;
  }
  platform::Input& input = *opened.input;
  std::shared_ptr<metrics::WebGate> web;
  if (!options.web_config.empty()) {
    base::Result<std::shared_ptr<metrics::WebGate>> opened_web =
        metrics::WebGate::Open(options.web_config, [](const std::string& line) {
          platform::WriteErr("ferrow-stats: " + line);
        });
    if (!opened_web.Ok()) {
      Complain(opened_web.Message());
      return 2;
    }
    web = std::move(*opened_web);
  }
  // The endpoint is up, or its fault told, before any input is taken.
  std::unique_ptr<Monitor> monitor;
  if (Monitor::Wanted(options) &&
      !Told(Monitor::Start(options, platform::NowNs(), web, &monitor))) {
    return kCannotStart;
  }
  input.CatchStops(kStops);

  Tally tally;
  const bool echo = !options.quiet && !options.json;
  ScanOptions scan;
  scan.timestamps = options.timestamps;
  scan.copy_errors = !echo;
  // A saved file is read long after its run: the reading's clock says
  // nothing of when its lines came.
  scan.clock_is_arrival = !opened.regular_file;
  Reader lines(tally, scan, monitor ? &monitor->Metrics() : nullptr);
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
  if (const base::Status parsed = ParseOptions(args, options); !parsed.Ok()) {
    Complain(parsed.Message() +
             "\nTry 'ferrow-stats --help' for more information.");
    return 2;
  }
  if (options.help) return Emit(Usage()) ? 0 : 1;
  if (options.version)
    return Emit("ferrow-stats v" FERROW_VERSION "\n") ? 0 : 1;
  return Report(options);
}

}  // namespace

int Run(const std::vector<std::string>& args) {
  return platform::StatusOf([&] { return RunCommandLine(args); }, kOutOfMemory);
}

}  // namespace ferrow_stats
