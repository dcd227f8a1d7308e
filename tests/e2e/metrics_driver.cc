// Runs the metrics, the file and the HTTP endpoint on probe lines read from
// standard input, as ferrow-stats is to with --listen and --metrics, for
// the black-box tests of those parts against the real components.
//
//   metrics_driver [--listen [HOST:]PORT] [--metrics FILE] [--every 250ms]
//                  [--buckets 0.001,0.01,...]
//
// Reads "[n] Reply from T: time=X.XXXms", "[n] Connection to T failed: R"
// and "Test finished, ..." lines; ignores all others. Ends at the end of
// the input, after the last file write.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/metrics_server.h"
#include "platform/replace_file.h"
#include "report/exposition.h"
#include "report/listen.h"
#include "report/metrics.h"
#include "report/shared_metrics.h"

namespace {

// Status 2 is for a bad command line, 1 for a listener or file that fails.
[[noreturn]] void Fail(int status, const std::string& message) {
  std::fprintf(stderr, "metrics_driver: %s\n", message.c_str());
  std::exit(status);
}

// "250ms" or "2s": enough of ferrow's syntax for the tests.
std::chrono::milliseconds Every(std::string_view text) {
  // The longer suffix goes first, since 250ms ends in s as well.
  const bool ms = text.size() > 2 && text.substr(text.size() - 2) == "ms";
  const bool s = !ms && text.size() > 1 && text.back() == 's';
  if (!ms && !s) Fail(2, "--every needs a duration such as 250ms or 2s");
  // strtol stops at the suffix, and a text without leading digits gives 0, which the next line
  // refuses.
  const long n = std::strtol(std::string(text).c_str(), nullptr, 10);
  if (n <= 0) Fail(2, "--every must be above zero");
  return std::chrono::milliseconds(ms ? n : n * 1000);
}

std::int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The reply time of "X.XXXms" in microseconds, or -1.
std::int64_t Micros(std::string_view t) {
  const std::size_t dot = t.find('.');
  // Exactly three decimals and ms must follow the dot: in 1.234ms the dot is at 1 and the size is
  // 7.
  if (dot == std::string_view::npos || dot == 0 || t.size() != dot + 6 ||
      t.substr(dot + 4) != "ms") {
    return -1;
  }
  std::int64_t v = 0;
  for (std::size_t i = 0; i < t.size() - 2; ++i) {
    // Skipping the dot turns 1.234 milliseconds into 1234 microseconds.
    if (i == dot) continue;
    // The bound is tested before the multiplication, so v stays near 10^16 at most, well inside 64
    // bits.
    if (t[i] < '0' || t[i] > '9' || v > 1'000'000'000'000'000) return -1;
    v = v * 10 + (t[i] - '0');
  }
  return v;
}

// Turns one line into at most one call on metrics. last_target carries the target of the latest
// probe line taken from call to call, because the finishing line is not searched for one.
void Feed(report::SharedMetrics& metrics, std::string_view line,
          std::string& last_target) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, 14) == "Test finished,") {
    if (!last_target.empty()) metrics.RunDone(last_target);
    return;
  }
  const std::size_t close = line.find("] ");
  if (line.empty() || line[0] != '[' || close == std::string_view::npos) {
    return;
  }
  std::string_view rest = line.substr(close + 2);
  constexpr std::string_view kReply = "Reply from ", kFailed = "Connection to ";
  if (rest.substr(0, kReply.size()) == kReply) {
    rest.remove_prefix(kReply.size());
    // The last match splits the line, so a target may itself hold this text. The 7 below is the
    // length of the mark.
    const std::size_t at = rest.rfind(": time=");
    if (at == std::string_view::npos) return;
    const std::int64_t micros = Micros(rest.substr(at + 7));
    // A malformed time drops the line before last_target changes.
    if (micros < 0) return;
    last_target = std::string(rest.substr(0, at));
    metrics.Probe(last_target, true, micros, UnixMs());
  } else if (rest.substr(0, kFailed.size()) == kFailed) {
    rest.remove_prefix(kFailed.size());
    const std::size_t at = rest.rfind(" failed: ");
    if (at == std::string_view::npos) return;
    last_target = std::string(rest.substr(0, at));
    metrics.Probe(last_target, false, 0, UnixMs());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen, file;
  std::chrono::milliseconds every(15'000);
  std::vector<std::int64_t> bounds = report::DefaultBuckets();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) Fail(2, "option " + std::string(arg) + " needs a value");
    const std::string value = argv[++i];
    std::string error;
    if (arg == "--listen") {
      listen = value;
    } else if (arg == "--metrics") {
      file = value;
    } else if (arg == "--every") {
      every = Every(value);
    } else if (arg == "--buckets") {
      if (!report::ParseBuckets(value, &bounds, &error)) Fail(2, error);
    } else {
      Fail(2, "unknown option " + std::string(arg));
    }
  }

  // Declared before the server and the writer, which both refer to it, so that it outlives them.
  report::SharedMetrics metrics{report::Metrics(bounds)};
  std::unique_ptr<platform::MetricsServer> server;
  if (!listen.empty()) {
    report::ListenAddress where;
    std::string error;
    if (!report::ParseListenAddress(listen, &where, &error)) {
      Fail(2, "--listen: " + error);
    }
    server = platform::MetricsServer::Start(
        where.host, where.port,
        [&metrics](std::string_view accept) {
          // The copy under the lock, the text outside it.
          report::Exposition page = report::Expose(metrics.Snapshot(), accept);
          return platform::HttpPage{page.content_type, std::move(page.body)};
        },
        &error);
    if (server == nullptr) Fail(1, "cannot listen on " + listen + ": " + error);
  }

  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  // Runs on the writer thread while that lives, and on the main thread only after the join, so no
  // two of these writes overlap.
  const auto write_file = [&] {
    std::string error;
    if (!platform::ReplaceFile(file, report::PrometheusText(metrics.Snapshot()),
                               &error)) {
      Fail(1, file + ": " + error);
    }
  };
  std::thread writer;
  if (!file.empty()) {
    writer = std::thread([&] {
      // wait_for gives false when the interval passes with done unset, the cue to write, and true
      // once done is set, which ends the loop. The lock is released while waiting but held during
      // a write.
      std::unique_lock<std::mutex> hold(mutex);
      while (!wake.wait_for(hold, every, [&] { return done; })) write_file();
    });
  }

  std::string last_target;
  // fgets takes up to 71,679 bytes at a time; a longer line arrives in pieces, each fed as a line.
  std::vector<char> buffer(70 * 1024);
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), stdin)) {
    std::string_view line(buffer.data());
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    Feed(metrics, line, last_target);
  }

  if (writer.joinable()) {
    {
      // The lock keeps done from changing between the writer's test and its sleep, where the
      // notification would be missed.
      const std::lock_guard<std::mutex> hold(mutex);
      done = true;
    }
    wake.notify_all();
    writer.join();
    // Catches the lines read since the last timed write, and gives an input shorter than one
    // interval its file at all.
    write_file();
  }
  if (server) server->Stop();
  return 0;
}
