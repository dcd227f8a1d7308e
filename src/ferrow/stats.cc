/*
 * Finds each figure in one pass over a list, or folds values one by one into Running.
 */
#include "ferrow/stats.h"

namespace ferrow::stats {

double Min(const std::vector<double>& values) {
  double m = values.front();
  for (double v : values) {
    if (m > v) m = v;
  }
  return m;
}

double Max(const std::vector<double>& values) {
  double m = values.front();
  for (double v : values) {
    if (v > m) m = v;
  }
  return m;
}

double Avg(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

void Running::Add(double value) {
  // The first value replaces the initial zeros; otherwise replies of 12 and 15 ms would report a
  // minimum of 0.
  if (count_ == 0) {
    min_ = value;
    max_ = value;
  }
  if (min_ > value) min_ = value;
  if (value > max_) max_ = value;
  sum_ += value;
  ++count_;
}

}  // namespace ferrow::stats
