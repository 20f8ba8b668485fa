// The samples of a series that hold a value are visited in order, and the finite ones told apart,
// whatever the width, the length (blocks of 64 and their rest) and the kind of NaN or infinity.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

#include "lap_series.hpp"

namespace corvale_core {
namespace {

// The positions of the values that are not NaN (with `finite`, that are finite), one by one.
template <typename Value>
std::vector<std::size_t> present_one_by_one(const std::vector<Value>& values, bool finite = false) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (finite ? std::isfinite(values[i]) : !std::isnan(values[i])) out.push_back(i);
  }
  return out;
}

// The positions of the finite values, 64 values at a time.
template <typename Value>
std::vector<std::size_t> finite(const std::vector<Value>& values) {
  std::vector<std::size_t> out;
  for (std::size_t j = 0; j < values.size(); j += 64) {
    const std::size_t count = std::min<std::size_t>(64, values.size() - j);
    for (std::uint64_t bits = present_bits<true>(values.data() + j, count); bits != 0; bits &= bits - 1) {
      out.push_back(j + static_cast<std::size_t>(std::countr_zero(bits)));
    }
  }
  return out;
}

template <typename Value>
std::vector<std::size_t> present(const std::vector<Value>& values) {
  std::vector<std::size_t> out;
  for_each_present(values.data(), values.size(), [&](std::size_t i) { out.push_back(i); });
  return out;
}

template <typename Value>
void check_every_pattern() {
  using Limits = std::numeric_limits<Value>;
  const Value kinds[] = {Value(1.5), Value(0.0), -Value(0.0), Limits::infinity(), -Limits::infinity(),
                         Limits::denorm_min(), Limits::max(), Limits::quiet_NaN(), -Limits::quiet_NaN(),
                         Limits::signaling_NaN()};
  std::mt19937 random(65);
  for (const std::size_t n : {0, 1, 3, 4, 5, 63, 64, 65, 127, 128, 130, 1000}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<Value> values(n);
      // Runs of NaN of every length beside single values, as channels sampled at other rates give.
      const unsigned nan_share = round % 5;
      for (Value& v : values) v = random() % 5 < nan_share ? Limits::quiet_NaN() : kinds[random() % std::size(kinds)];
      EXPECT_EQ(present(values), present_one_by_one(values)) << n << " " << round;
      EXPECT_EQ(finite(values), present_one_by_one(values, true)) << n << " " << round;
    }
  }
}

TEST(LapSeries, ForEachPresentVisitsTheValuesThatAreNotNaNInOrderAndFiniteOnesAreToldApart) {
  check_every_pattern<float>();
  check_every_pattern<double>();
  const std::vector<float> all_nan(200, std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(present(all_nan).empty());
}

}  // namespace
}  // namespace corvale_core
