#ifndef FERROW_FERROW_STATS_H_
#define FERROW_FERROW_STATS_H_

#include <cstdint>
#include <vector>

// Reply-time statistics in milliseconds. Each needs a non-empty list.
namespace ferrow::stats {

double Min(const std::vector<double>& values);
double Max(const std::vector<double>& values);
double Avg(const std::vector<double>& values);

// The same three, kept as the values come instead of from a list: the same
// comparisons and the same additions in the same order, so the results are
// those of the list functions bit for bit, in constant memory.
class Running {
 public:
  void Add(double value);
  std::int64_t Count() const { return count_; }
  // Each needs Count() >= 1.
  double Min() const { return min_; }
  double Max() const { return max_; }
  double Avg() const { return sum_ / static_cast<double>(count_); }

 private:
  std::int64_t count_ = 0;
  double min_ = 0;
  double max_ = 0;
  double sum_ = 0.0;
};

}  // namespace ferrow::stats

#endif  // FERROW_FERROW_STATS_H_
