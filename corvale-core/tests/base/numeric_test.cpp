/*
 * Pins the exact results of the rounding, narrowing, ordering and median helpers at the inputs
 * where a plain cast or comparison is undefined, wraps or gives no order. The tests share no
 * state, and they compare for equality or sign, without a tolerance.
 */
#include "base/numeric.hpp"
#include "testkit/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace corvale_core::numeric {
namespace {

using testkit::kInf;
using testkit::kNaN;

TEST(Numeric, RoundsHalfAwayFromZero) {
  EXPECT_EQ(round_half_away(2.5), 3.0);
  EXPECT_EQ(round_half_away(-2.5), -3.0);
  // This is the largest double below 0.5. Adding 0.5 to it rounds up to 1.0, so rounding by adding
  // a half and taking the floor would give 1.
  EXPECT_EQ(round_half_away(0.49999999999999994), 0.0);
  EXPECT_EQ(round_to<std::int64_t>(1234.5), 1235);
}

TEST(Numeric, SaturatingCastClampsAtTheEnds) {
  EXPECT_EQ(saturating_cast<std::int64_t>(kInf), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::int64_t>(-kInf), std::numeric_limits<std::int64_t>::min());
  // No double has this value; the literal becomes 2^63, one past the largest int64, and is
  // clamped. The next double down, 2^63 - 1024, fits and converts exactly on the line below.
  EXPECT_EQ(saturating_cast<std::int64_t>(9.223372036854775807e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::int64_t>(9.2233720368547748e18), 9223372036854774784LL);
  EXPECT_EQ(saturating_cast<std::int64_t>(kNaN), 0);
  EXPECT_EQ(saturating_cast<std::uint32_t>(-1.0), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(-0.9), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967295.9), 4294967295u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967296.0), 4294967295u);
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(-2147483648.5), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_cast<std::int32_t>(-7.9), -7);
}

TEST(Numeric, IntegerNarrowing) {
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((saturating_narrow<std::int32_t, std::int64_t>(1LL << 40)), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ((saturating_narrow<std::uint16_t, std::int64_t>(-5)), 0);
  // 65536 is one past the uint16 range: the checked form gives no value, where the saturating form
  // would clamp.
  EXPECT_EQ((checked_narrow<std::uint16_t, std::int64_t>(65536)), std::nullopt);
  EXPECT_EQ((checked_narrow<std::uint16_t, std::int64_t>(65535)), 65535);
}

TEST(Numeric, TotalOrderPlacesSignedZerosAndNaNs) {
  // The sign of a NaN decides its end of the order, below -inf or above +inf. With the plain <
  // operator, a NaN has no place and the two zeros are equal.
  EXPECT_LT(total_order_compare(-kNaN, -kInf), 0);
  EXPECT_LT(total_order_compare(-kInf, -1.0), 0);
  EXPECT_LT(total_order_compare(-1.0, -0.0), 0);
  EXPECT_LT(total_order_compare(-0.0, 0.0), 0);
  EXPECT_LT(total_order_compare(0.0, 1e-300), 0);
  EXPECT_LT(total_order_compare(kInf, kNaN), 0);
  EXPECT_EQ(total_order_compare(2.0, 2.0), 0);
}

TEST(Numeric, Medians) {
  EXPECT_EQ(upper_median(std::vector<double>{}), std::nullopt);
  // Sorted, the values are 1, 2, 3, 4: the upper median takes the second of the middle pair, 3,
  // and the averaged one gives (2 + 3) / 2 = 2.5.
  EXPECT_EQ(upper_median(std::vector<double>{4, 1, 3, 2}), 3.0);
  EXPECT_EQ(averaged_median(std::vector<double>{4, 1, 3, 2}), 2.5);
  EXPECT_EQ(averaged_median(std::vector<double>{5, 1, 3}), 3.0);
  EXPECT_EQ(upper_median(std::vector<std::int64_t>{10, 30, 20, 40}), 30);
}

}  // namespace
}  // namespace corvale_core::numeric
