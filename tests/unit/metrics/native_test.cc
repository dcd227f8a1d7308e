#include "metrics/native.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace metrics {
namespace {

// Bucket i holds the times above 2^((i-1)/16) s up to 2^(i/16) s: a power
// of two is the top of its bucket, a microsecond more the next one's.
TEST(NativeIndexTest, BucketOfATime) {
  const struct {
    std::int64_t micros;
    int index;
  } cases[] = {
      {1'000'000, 0},   {1'000'001, 1},       {999'999, 0},
      {1'044'273, 1},   {1'044'274, 2},       {500'000, -16},
      {500'001, -15},   {2'000'000, 16},      {62'500, -64},
      {1, -318},        {30, -240},           {31, -239},
      {10'000'000, 54}, {3'600'000'000, 190}, {INT64_MAX, 690},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NativeIndex(c.micros), c.index) << c.micros;
  }
}

TEST(NativeHistogramTest, KeepsOnlyTheBucketsSeen) {
  struct Bucket {
    int index;
    std::uint32_t count;
    bool operator==(const Bucket&) const = default;
  };
  const struct {
    const char* name;
    std::vector<std::int64_t> replies;
    std::int64_t zero;
    std::vector<Bucket> buckets;
  } cases[] = {
      {"none", {}, 0, {}},
      {"zero", {0, 0}, 2, {}},
      {"one", {1'000'000}, 0, {{0, 1}}},
      {"in any order",
       {2'000'000, 1'000'000, 2'000'000, 1'000'000, 999'999},
       0,
       {{0, 3}, {16, 2}}},
      {"far apart", {1, 0, 60'000'000, 40}, 1, {{-318, 1}, {-233, 1}, {95, 1}}},
      {"very large", {INT64_MAX, INT64_MAX - 1}, 0, {{690, 2}}},
  };
  for (const auto& c : cases) {
    NativeHistogram h;
    for (const std::int64_t r : c.replies) h.Add(r);
    std::vector<Bucket> got;
    for (const NativeBucket& b : h.Buckets()) got.push_back({b.index, b.count});
    EXPECT_EQ(h.Zero(), c.zero) << c.name;
    EXPECT_EQ(got, c.buckets) << c.name;
  }
}

// A fleet keeps every target's buckets: they take what they hold and a
// few places more, however many come.
TEST(NativeHistogramTest, RoomFollowsTheBuckets) {
  NativeHistogram h;
  for (std::int64_t micros = 1'000; micros < 100'000'000;
       micros += micros / 8) {
    h.Add(micros);
    ASSERT_LE(h.Buckets().capacity(), h.Buckets().size() + 4) << micros;
  }
  EXPECT_GT(h.Buckets().size(), 90u);
}

}  // namespace
}  // namespace metrics
