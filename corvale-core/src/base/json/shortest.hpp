#pragma once

// The shortest decimal that reads back to a given double (the Dragonbox search, with a full table
// of 128-bit powers of ten).

#include <cstdint>

namespace corvale_core::json {

// digits * 10^exponent; the digits may end in zeros.
struct Decimal {
  std::uint64_t digits;
  int exponent;
};

// The shortest decimal that reads back to the finite value above 0 (shortest once the trailing
// zeros of its digits are dropped); of several as short, the nearest to it, and of two as near,
// the one with an even last digit.
Decimal shortest_decimal(double value);

}  // namespace corvale_core::json
