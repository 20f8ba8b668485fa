#pragma once

// Numeric rules used across the program: one rounding, one float order, one pair of medians.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace corvale_core::numeric {

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3). NaN and infinities pass through.
inline double round_half_away(double value) { return std::round(value); }

// Converts a float to an integer type the way a saturating cast does: NaN becomes 0,
// values beyond the range become the nearest end, everything else is truncated toward zero.
template <std::integral To>
To saturating_cast(double value) {
  if (std::isnan(value)) return 0;
  constexpr auto lo = std::numeric_limits<To>::min();
  constexpr auto hi = std::numeric_limits<To>::max();
  // lo is exactly representable (zero or a negative power of two); hi + 1 is 2^digits.
  if (value <= static_cast<double>(lo)) return lo;
  if (value >= std::ldexp(1.0, std::numeric_limits<To>::digits)) return hi;
  return static_cast<To>(value);
}

// Rounds half away from zero, then saturates into To.
template <std::integral To>
To round_to(double value) {
  return saturating_cast<To>(round_half_away(value));
}

// Narrows one integer type into another, clamping at the ends of the target range.
template <std::integral To, std::integral From>
To saturating_narrow(From value) {
  if (std::cmp_less(value, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (std::cmp_greater(value, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  return static_cast<To>(value);
}

// a + b, a - b and a * b on 64-bit integers, clamped at the ends of the range instead of wrapping.
inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                            : std::numeric_limits<std::int64_t>::max();
}

// Narrows one integer type into another when the value fits; nothing otherwise.
template <std::integral To, std::integral From>
std::optional<To> checked_narrow(From value) {
  if (!std::in_range<To>(value)) return std::nullopt;
  return static_cast<To>(value);
}

// IEEE 754 totalOrder: -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN.
// Returns a negative number, zero or a positive number as a sorts before, with or after b.
int total_order_compare(double a, double b);

// A strict weak ordering over every double, NaN included; usable with std::sort.
inline bool total_order_less(double a, double b) { return total_order_compare(a, b) < 0; }

// The upper median: the middle value of the sorted values, the higher of the two middles
// for an even count. Nothing for no values. Sorts by the total order.
std::optional<double> upper_median(std::vector<double> values);

// The averaged median: the middle value, or the mean of the two middles for an even count.
std::optional<double> averaged_median(std::vector<double> values);

// The upper median of integers (the higher middle for an even count).
std::optional<std::int64_t> upper_median(std::vector<std::int64_t> values);

}  // namespace corvale_core::numeric
