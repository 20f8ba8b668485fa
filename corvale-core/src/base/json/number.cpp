#include "base/json/number.hpp"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

namespace corvale_core::json {

double Number::to_double() const {
  switch (kind) {
    case Kind::unsigned_integer:
      return static_cast<double>(u);
    case Kind::signed_integer:
      return static_cast<double>(i);
    case Kind::real:
      return f;
  }
  return f;
}

namespace {

#include "base/json/real_tables.inc"

__extension__ typedef unsigned __int128 uint128;

// ceil(log2(5^e)) for 1 <= e <= 3528, and 1 for e = 0.
int pow5bits(int e) { return static_cast<int>(((static_cast<std::uint32_t>(e) * 1217359) >> 19) + 1); }
// floor(log10(2^e)) and floor(log10(5^e)) for the exponents of a double.
std::uint32_t log10_pow2(int e) { return (static_cast<std::uint32_t>(e) * 78913) >> 18; }
std::uint32_t log10_pow5(int e) { return (static_cast<std::uint32_t>(e) * 732923) >> 20; }

bool multiple_of_pow5(std::uint64_t value, std::uint32_t p) {
  std::uint32_t count = 0;
  for (; value % 5 == 0; value /= 5) ++count;
  return count >= p;
}

bool multiple_of_pow2(std::uint64_t value, std::uint32_t p) { return (value & ((std::uint64_t{1} << p) - 1)) == 0; }

// (m * mul) >> j, mul being a 128-bit table entry {low, high}; j >= 64.
std::uint64_t mul_shift(std::uint64_t m, const std::uint64_t* mul, int j) {
  const uint128 low = static_cast<uint128>(m) * mul[0];
  const uint128 high = static_cast<uint128>(m) * mul[1];
  return static_cast<std::uint64_t>(((low >> 64) + high) >> (j - 64));
}

struct Decimal {
  std::uint64_t digits;
  int exponent;  // the value is digits * 10^exponent
};

// The shortest decimal in the rounding interval of a positive finite double, the one nearest to
// the exact value when several are as short (the Ryu search).
Decimal shortest_decimal(std::uint64_t ieee_mantissa, std::uint32_t ieee_exponent) {
  constexpr int kMantissaBits = 52;
  constexpr int kBias = 1023;
  constexpr int kPow5InvBitcount = 125;
  constexpr int kPow5Bitcount = 125;

  // Two more bits of room for the interval bounds.
  int e2;
  std::uint64_t m2;
  if (ieee_exponent == 0) {
    e2 = 1 - kBias - kMantissaBits - 2;
    m2 = ieee_mantissa;
  } else {
    e2 = static_cast<int>(ieee_exponent) - kBias - kMantissaBits - 2;
    m2 = (std::uint64_t{1} << kMantissaBits) | ieee_mantissa;
  }
  const bool accept_bounds = (m2 & 1) == 0;

  // The interval [mm, mp] around mv = 4 * m2, all times 2^e2.
  const std::uint64_t mv = 4 * m2;
  const std::uint32_t mm_shift = ieee_mantissa != 0 || ieee_exponent <= 1;

  std::uint64_t vr;
  std::uint64_t vp;
  std::uint64_t vm;
  int e10;
  bool vm_trailing_zeros = false;
  bool vr_trailing_zeros = false;
  if (e2 >= 0) {
    const std::uint32_t q = log10_pow2(e2) - (e2 > 3);
    e10 = static_cast<int>(q);
    const int k = kPow5InvBitcount + pow5bits(static_cast<int>(q)) - 1;
    const int i = -e2 + static_cast<int>(q) + k;
    vr = mul_shift(4 * m2, kPow5InvSplit[q], i);
    vp = mul_shift(4 * m2 + 2, kPow5InvSplit[q], i);
    vm = mul_shift(4 * m2 - 1 - mm_shift, kPow5InvSplit[q], i);
    if (q <= 21) {
      // Only one of mp, mv and mm can be a multiple of 5, if any.
      if (mv % 5 == 0) {
        vr_trailing_zeros = multiple_of_pow5(mv, q);
      } else if (accept_bounds) {
        vm_trailing_zeros = multiple_of_pow5(mv - 1 - mm_shift, q);
      } else {
        vp -= multiple_of_pow5(mv + 2, q);
      }
    }
  } else {
    const std::uint32_t q = log10_pow5(-e2) - (-e2 > 1);
    e10 = static_cast<int>(q) + e2;
    const int i = -e2 - static_cast<int>(q);
    const int k = pow5bits(i) - kPow5Bitcount;
    const int j = static_cast<int>(q) - k;
    vr = mul_shift(4 * m2, kPow5Split[i], j);
    vp = mul_shift(4 * m2 + 2, kPow5Split[i], j);
    vm = mul_shift(4 * m2 - 1 - mm_shift, kPow5Split[i], j);
    if (q <= 1) {
      // mv has at least two trailing zero bits; mm has one exactly when mm_shift is 1.
      vr_trailing_zeros = true;
      if (accept_bounds) {
        vm_trailing_zeros = mm_shift == 1;
      } else {
        --vp;
      }
    } else if (q < 63) {
      vr_trailing_zeros = multiple_of_pow2(mv, q);
    }
  }

  // Remove digits while the interval still holds a shorter number.
  int removed = 0;
  std::uint64_t output;
  if (vm_trailing_zeros || vr_trailing_zeros) {
    // The rare general case.
    std::uint32_t last_removed = 0;
    for (; vp / 10 > vm / 10; ++removed) {
      vm_trailing_zeros &= vm % 10 == 0;
      vr_trailing_zeros &= last_removed == 0;
      last_removed = static_cast<std::uint32_t>(vr % 10);
      vr /= 10;
      vp /= 10;
      vm /= 10;
    }
    if (vm_trailing_zeros) {
      for (; vm % 10 == 0; ++removed) {
        vr_trailing_zeros &= last_removed == 0;
        last_removed = static_cast<std::uint32_t>(vr % 10);
        vr /= 10;
        vp /= 10;
        vm /= 10;
      }
    }
    // An exact tie (...50...0) rounds to even.
    if (vr_trailing_zeros && last_removed == 5 && vr % 2 == 0) last_removed = 4;
    output = vr + ((vr == vm && (!accept_bounds || !vm_trailing_zeros)) || last_removed >= 5);
  } else {
    bool round_up = false;
    if (vp / 100 > vm / 100) {
      round_up = vr % 100 >= 50;
      vr /= 100;
      vp /= 100;
      vm /= 100;
      removed += 2;
    }
    for (; vp / 10 > vm / 10; ++removed) {
      round_up = vr % 10 >= 5;
      vr /= 10;
      vp /= 10;
      vm /= 10;
    }
    output = vr + (vr == vm || round_up);
  }
  return {output, e10 + removed};
}

int decimal_length(std::uint64_t v) {
  constexpr std::uint64_t kPowers[] = {10u,
                                       100u,
                                       1000u,
                                       10000u,
                                       100000u,
                                       1000000u,
                                       10000000u,
                                       100000000u,
                                       1000000000u,
                                       10000000000u,
                                       100000000000u,
                                       1000000000000u,
                                       10000000000000u,
                                       100000000000000u,
                                       1000000000000000u,
                                       10000000000000000u,
                                       100000000000000000u,
                                       1000000000000000000u,
                                       10000000000000000000u};
  int n = 1;
  while (n < 20 && v >= kPowers[n - 1]) ++n;
  return n;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the last digits of v ending at `end`, two at a time, down to v's first digit.
char* write_digits_back(std::uint32_t v, char* end) {
  while (v >= 100) {
    const std::uint32_t pair = (v % 100) * 2;
    v /= 100;
    *--end = kDigitPairs[pair + 1];
    *--end = kDigitPairs[pair];
  }
  if (v >= 10) {
    *--end = kDigitPairs[v * 2 + 1];
    *--end = kDigitPairs[v * 2];
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}

// Writes exactly 8 digits of v (below 10^8) ending at `end`.
void write_eight_digits_back(std::uint32_t v, char* end) {
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t pair = (v % 100) * 2;
    v /= 100;
    *--end = kDigitPairs[pair + 1];
    *--end = kDigitPairs[pair];
  }
}

// Writes the `length` digits of v at out, with 32-bit arithmetic for the most part.
void write_digits(std::uint64_t v, int length, char* out) {
  char* end = out + length;
  while (v >= 100000000) {
    write_eight_digits_back(static_cast<std::uint32_t>(v % 100000000), end);
    v /= 100000000;
    end -= 8;
  }
  write_digits_back(static_cast<std::uint32_t>(v), end);
}

char* write_exponent(int exponent, char* out) {
  *out++ = 'e';
  if (exponent < 0) {
    *out++ = '-';
    exponent = -exponent;
  }
  const int length = exponent >= 100 ? 3 : exponent >= 10 ? 2 : 1;
  write_digits(static_cast<std::uint64_t>(exponent), length, out);
  return out + length;
}

}  // namespace

std::size_t format_real(double value, char* out) {
  assert(std::isfinite(value));
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t ieee_mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  const auto ieee_exponent = static_cast<std::uint32_t>((bits >> 52) & 0x7FF);
  char* p = out;
  if (bits >> 63) *p++ = '-';
  if (ieee_exponent == 0 && ieee_mantissa == 0) {
    std::memcpy(p, "0.0", 3);
    return static_cast<std::size_t>(p - out) + 3;
  }

  const Decimal d = shortest_decimal(ieee_mantissa, ieee_exponent);
  const int length = decimal_length(d.digits);
  // The value is 0.digits times 10^kk: kk digits stand before the decimal point.
  const int kk = length + d.exponent;
  if (0 <= d.exponent && kk <= 16) {
    // 1234e7 -> 12340000000.0
    write_digits(d.digits, length, p);
    p += length;
    for (int i = length; i < kk; ++i) *p++ = '0';
    *p++ = '.';
    *p++ = '0';
  } else if (0 < kk && kk <= 16) {
    // 1234e-2 -> 12.34
    write_digits(d.digits, length, p + 1);
    std::memmove(p, p + 1, static_cast<std::size_t>(kk));
    p[kk] = '.';
    p += length + 1;
  } else if (-5 < kk && kk <= 0) {
    // 1234e-6 -> 0.001234
    *p++ = '0';
    *p++ = '.';
    for (int i = kk; i < 0; ++i) *p++ = '0';
    write_digits(d.digits, length, p);
    p += length;
  } else if (length == 1) {
    // 1e30
    *p++ = static_cast<char>('0' + d.digits);
    p = write_exponent(kk - 1, p);
  } else {
    // 1234e30 -> 1.234e33
    write_digits(d.digits, length, p + 1);
    p[0] = p[1];
    p[1] = '.';
    p += length + 1;
    p = write_exponent(kk - 1, p);
  }
  return static_cast<std::size_t>(p - out);
}

std::string real_text(double value) {
  char buf[kRealTextMax];
  return std::string(buf, format_real(value, buf));
}

}  // namespace corvale_core::json
