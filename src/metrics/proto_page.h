#ifndef FERROW_METRICS_PROTO_PAGE_H_
#define FERROW_METRICS_PROTO_PAGE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "metrics/native.h"

// The protobuf form of a page: the families one after another, each a
// MetricFamily message after its length. A build without protobuf (the
// Windows one: Debian has no MinGW protobuf) has none, and every scraper
// gets text.
namespace metrics {

class ProtoPage {
 public:
  // Whether this build writes the protobuf page.
  static bool Built();
  // A writer, or null when the build has none.
  static std::unique_ptr<ProtoPage> Make();

  virtual ~ProtoPage() = default;
  // Ends the family before, if any, into out, and begins this one; type is
  // as the text page has it ("counter", "gauge", "histogram", "summary").
  virtual void Family(std::string& out, std::string_view name,
                      std::string_view type, std::string_view help) = 0;
  // A sample of the family: its labels as the text page writes them
  // (name="value" pairs, escaped, separated by commas), one more label
  // when extra is not empty, and its value.
  virtual void Value(std::string_view labels, std::string_view extra,
                     std::string_view extra_value, double value) = 0;
  // A histogram of the family with the exponential buckets alone: count
  // replies of sum seconds.
  virtual void Histogram(std::string_view labels, const NativeHistogram& h,
                         std::int64_t count, double sum) = 0;
  // Ends the family being written, if any, into out.
  virtual void Flush(std::string& out) = 0;
};

}  // namespace metrics

#endif  // FERROW_METRICS_PROTO_PAGE_H_
