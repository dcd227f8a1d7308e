#ifndef FERROW_METRICS_EXPOSITION_H_
#define FERROW_METRICS_EXPOSITION_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "metrics/accumulator.h"

namespace metrics {

class ProtoPage;

// The forms of a page: the Prometheus text format (version 0.0.4),
// OpenMetrics 1.0 text, and protobuf MetricFamily messages, each after its
// length. The protobuf page carries the reply histogram in exponential
// buckets alone, without the classic ones: a quarter of the text's size or
// less, and what native histograms are made of.
enum class PageFormat { kPrometheus, kOpenMetrics, kProtobuf };

// The helps of the families that say what fed the metrics: lines read,
// say, or probes made.
struct FamilyHelps {
  std::string_view probes;    // ferrow_probes_total
  std::string_view replies;   // ferrow_replies_total
  std::string_view failures;  // ferrow_failures_total
  std::string_view reply;     // ferrow_reply_seconds
  // ferrow_reply_window_seconds: the window's span ("300 s") follows it.
  std::string_view window;
  std::string_view last_probe;  // ferrow_probe_last_timestamp_seconds
};

// What a page holds besides the series every page has, as the program
// that serves it says.
struct PageSpec {
  FamilyHelps helps;
  // With reasons, each target's failures by reason, labelled
  // reason_label="NAME" (reasons[i] counts TargetMetrics::failures[i]),
  // every reason's series there from the start; without, one count of the
  // failures.
  std::span<const std::string_view> reasons;
  std::string_view reason_label;
  // The families some pages have, in this order after those of every page:
  // where each target is probed (ferrow_target_address_info), the lookups
  // of its name (ferrow_lookup_failures_total and
  // ferrow_lookup_duration_seconds), the SYNs sent again
  // (ferrow_syn_retransmits_total), whether its run reached ferrow's
  // summary (ferrow_run_done), and the probes of targets not tracked
  // (ferrow_untracked_probes_total).
  bool addresses = false;
  bool lookups = false;
  bool syn_retransmits = false;
  bool run_done = false;
  bool untracked = false;
  // The trailer, when set, gives the program's own families in the format
  // asked for, as PageWriter::Take gives them (whole lines, or whole
  // messages), put after the targets' (before "# EOF"); it may throw
  // std::bad_alloc.
  std::function<std::string(PageFormat format)> trailer;
};

// The Prometheus text exposition format, version 0.0.4.
// OpenMetrics 1.0, ending in "# EOF".
// Each page is written into buffer's memory, its text dropped: a program
// that renders often hands in the memory of a page no reader holds any
// more rather than asking for more. The page never grows as it is
// written, so that no moment holds two copies of it.
std::string PrometheusText(const MetricsSnapshot& s, const PageSpec& spec,
                           std::string buffer = {});
std::string OpenMetricsText(const MetricsSnapshot& s, const PageSpec& spec,
                            std::string buffer = {});
// The page in any of the formats; in protobuf, empty where the build has
// none (see ProtobufBuilt).
std::string PageIn(PageFormat format, const MetricsSnapshot& s,
                   const PageSpec& spec, std::string buffer = {});
// Whether this build writes the protobuf page.
bool ProtobufBuilt();

// The most series a target has on a page of that PageSpec whose histogram has
// bounds bucket bounds: its quantiles and latest figures included.
std::size_t SeriesPerTarget(std::size_t bounds, const PageSpec& spec);

// Writes the lines of a page in any format: the comments of each family
// as that format has them, the samples, and OpenMetrics' "# EOF" at the
// end of a whole page; or in protobuf, a message for each family.
class PageWriter {
 public:
  // Writes into buffer's memory, reserved for most bytes: a page that
  // stays within them never grows (growing would hold the old and the new
  // copy at once).
  explicit PageWriter(PageFormat format, std::string buffer = {},
                      std::size_t most = 0);
  explicit PageWriter(bool open_metrics, std::string buffer = {},
                      std::size_t most = 0)
      : PageWriter(
            open_metrics ? PageFormat::kOpenMetrics : PageFormat::kPrometheus,
            std::move(buffer), most) {}
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;
  ~PageWriter();

  PageFormat Format() const { return format_; }

  // HELP and TYPE (and in OpenMetrics UNIT, with seconds) of a family.
  // name is the sample name of a counter (with _total) or the family name
  // of any other type.
  void Family(std::string_view name, std::string_view type,
              std::string_view help, bool seconds = false);

  // A sample's name and labels (without braces; none when empty), up to
  // the space before its value, into which the caller writes the value.
  // extra, when not empty, is one more label after the others: a bucket's
  // "le", a quantile's "quantile"; it needs the others. Text alone.
  std::string& Begin(std::string_view name, std::string_view labels,
                     std::string_view extra = {},
                     std::string_view extra_value = {});

  // A sample of a count; le, when not empty, its bucket's bound.
  void Count(std::string_view name, std::string_view labels, std::int64_t n,
             std::string_view le = {});
  // A count with one more label after the others: a failure's reason.
  void Count(std::string_view name, std::string_view labels, std::int64_t n,
             std::string_view extra, std::string_view extra_value);
  // A sample of units of 10^-digits, every digit kept ("1.500").
  void Fixed(std::string_view name, std::string_view labels, std::int64_t units,
             int digits, std::string_view extra = {},
             std::string_view extra_value = {});

  // In protobuf, a histogram of the family in exponential buckets alone:
  // replies in all, of sum seconds. A text page writes its own buckets.
  void Native(std::string_view labels, const NativeHistogram& h,
              std::int64_t replies, double sum);

  // Whole lines (or messages) written apart, such as a trailer.
  void Append(std::string_view lines);

  // The lines written, a part of a page: no "# EOF".
  std::string Take();
  // The whole page: in OpenMetrics, the lines and "# EOF".
  std::string Finish();

 private:
  void Line(std::string_view head, std::string_view family,
            std::string_view rest);

  PageFormat format_;
  bool open_metrics_;
  std::string out_;
  std::unique_ptr<ProtoPage> proto_;  // in protobuf
};

// The answer to one /probe, in the Prometheus text format: whether the
// handshake succeeded and how long the probe took (to the microsecond),
// under the names the scrapers of single probes know.
std::string ProbeText(bool success, std::int64_t duration_ns);

inline constexpr char kPrometheusContentType[] =
    "text/plain; version=0.0.4; charset=utf-8";
inline constexpr char kOpenMetricsContentType[] =
    "application/openmetrics-text; version=1.0.0; charset=utf-8";
inline constexpr char kProtobufContentType[] =
    "application/vnd.google.protobuf; "
    "proto=io.prometheus.client.MetricFamily; encoding=delimited";
// The content type of a page in the format chosen.
inline const char* PageContentType(bool open_metrics) {
  return open_metrics ? kOpenMetricsContentType : kPrometheusContentType;
}
inline const char* PageContentType(PageFormat format) {
  return format == PageFormat::kProtobuf
             ? kProtobufContentType
             : PageContentType(format == PageFormat::kOpenMetrics);
}

// A label value with \, " and line feeds escaped, as both formats want.
std::string EscapeLabelValue(std::string_view value);

}  // namespace metrics

#endif  // FERROW_METRICS_EXPOSITION_H_
