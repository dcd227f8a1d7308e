#include "metrics/proto_page.h"

#include <google/protobuf/arena.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "metrics/metric_family.pb.h"

namespace metrics {
namespace {

namespace pb = io::prometheus::client;

pb::MetricType TypeOf(std::string_view type) {
  if (type == "counter") return pb::COUNTER;
  if (type == "gauge") return pb::GAUGE;
  if (type == "histogram") return pb::HISTOGRAM;
  if (type == "summary") return pb::SUMMARY;
  return pb::UNTYPED;
}

// The value of a label as the text page escapes it (\\, \" and \n), from
// just after its opening quote; *end is the place after its closing one.
std::string Unescape(std::string_view text, std::size_t* end) {
  std::string value;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      value += text[i] == 'n' ? '\n' : text[i];
    } else {
      value += text[i];
    }
  }
  *end = i + 1;
  return value;
}

class Writer final : public ProtoPage {
 public:
  void Family(std::string& out, std::string_view name, std::string_view type,
              std::string_view help) override {
    Flush(out);
    family_ = google::protobuf::Arena::CreateMessage<pb::MetricFamily>(&arena_);
    family_->set_name(std::string(name));
    family_->set_help(std::string(help));
    family_->set_type(TypeOf(type));
  }

  void Value(std::string_view labels, std::string_view extra,
             std::string_view extra_value, double value) override {
    pb::Metric& m = Next(labels);
    if (!extra.empty()) Label(m, extra, extra_value);
    // A zero is left out: the field's default, read as 0, and most of a
    // fleet's counts of failures by reason are zeros.
    switch (family_->type()) {
      case pb::COUNTER:
        Set(m.mutable_counter(), value);
        break;
      case pb::GAUGE:
        Set(m.mutable_gauge(), value);
        break;
      default:
        Set(m.mutable_untyped(), value);
        break;
    }
  }

  void Histogram(std::string_view labels, const NativeHistogram& h,
                 std::int64_t count, double sum) override {
    pb::Histogram& p = *Next(labels).mutable_histogram();
    p.set_sample_count(static_cast<std::uint64_t>(count));
    p.set_sample_sum(sum);
    p.set_schema(kNativeSchema);
    p.set_zero_threshold(kNativeZeroThreshold);
    p.set_zero_count(static_cast<std::uint64_t>(h.Zero()));
    // Runs of buckets make a span each, a gap of up to kSpanGap empty
    // buckets inside the run (as a delta of 0, a byte each, then one back
    // up): fewer spans to send, and a reply that fills such a gap later
    // changes a count, not the buckets' layout, which readers take more
    // slowly (and older Prometheus servers less surely) than a count.
    constexpr int kSpanGap = 2;
    std::int64_t before = 0;
    int next = 0;
    pb::BucketSpan* span = nullptr;
    for (const NativeBucket& b : h.Buckets()) {
      if (span == nullptr || b.index - next > kSpanGap) {
        span = p.add_positive_span();
        span->set_offset(p.positive_span_size() == 1 ? b.index
                                                     : b.index - next);
        span->set_length(0);
      } else {
        for (; next < b.index; ++next) {
          span->set_length(span->length() + 1);
          p.add_positive_delta(-before);
          before = 0;
        }
      }
      span->set_length(span->length() + 1);
      next = b.index + 1;
      const auto count_here = static_cast<std::int64_t>(b.count);
      p.add_positive_delta(count_here - before);
      before = count_here;
    }
    // No bucket yet: a span of none, which marks the histogram as an
    // exponential one to any reader.
    if (span == nullptr) {
      span = p.add_positive_span();
      span->set_offset(0);
      span->set_length(0);
    }
  }

  void Flush(std::string& out) override {
    if (family_ == nullptr) return;
    // A family without samples (no target with a reply in the window, say)
    // is left out: a message carries samples, and readers skip empty ones.
    if (family_->metric_size() > 0) {
      const std::size_t size = family_->ByteSizeLong();
      google::protobuf::io::StringOutputStream stream(&out);
      google::protobuf::io::CodedOutputStream coded(&stream);
      coded.WriteVarint32(static_cast<std::uint32_t>(size));
      family_->SerializeWithCachedSizes(&coded);
    }
    // A page holds one family's messages at a time, in the arena's blocks:
    // no allocation of their own, and all freed at once.
    family_ = nullptr;
    arena_.Reset();
  }

 private:
  pb::Metric& Next(std::string_view labels) {
    pb::Metric& m = *family_->add_metric();
    while (!labels.empty()) {
      const std::size_t eq = labels.find('=');
      if (eq == std::string_view::npos || eq + 1 >= labels.size()) break;
      std::size_t end = 0;
      std::string value = Unescape(labels.substr(eq + 2), &end);
      pb::LabelPair& l = *m.add_label();
      l.set_name(std::string(labels.substr(0, eq)));
      l.set_value(std::move(value));
      labels.remove_prefix(std::min(labels.size(), eq + 2 + end));
      if (!labels.empty() && labels.front() == ',') labels.remove_prefix(1);
    }
    return m;
  }

  template <class Value>
  static void Set(Value* v, double value) {
    if (value != 0) v->set_value(value);
  }

  static void Label(pb::Metric& m, std::string_view name,
                    std::string_view value) {
    pb::LabelPair& l = *m.add_label();
    l.set_name(std::string(name));
    l.set_value(std::string(value));
  }

  google::protobuf::Arena arena_;
  pb::MetricFamily* family_ = nullptr;
};

}  // namespace

bool ProtoPage::Built() { return true; }

std::unique_ptr<ProtoPage> ProtoPage::Make() {
  return std::make_unique<Writer>();
}

}  // namespace metrics
