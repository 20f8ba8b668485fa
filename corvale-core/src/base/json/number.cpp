#include "base/json/number.hpp"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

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

struct Decimal {
  std::uint64_t digits;
  int exponent;  // the value is digits * 10^exponent
};

// The shortest decimal that reads back to the positive finite value, the nearest to it when
// several are as short (the Dragonbox search).
Decimal shortest_decimal(double value) {
  const auto decimal = fmt::detail::dragonbox::to_decimal(value);
  std::uint64_t digits = decimal.significand;
  int exponent = decimal.exponent;
  while (digits % 10 == 0) {
    digits /= 10;
    ++exponent;
  }
  return {digits, exponent};
}

constexpr std::uint64_t kPowersOf10[] = {1u,
                                         10u,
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

// The number of decimal digits of v (1 for 0): estimated from its bit width, then corrected.
int decimal_length(std::uint64_t v) {
  const int estimate = ((64 - std::countl_zero(v | 1)) * 1233) >> 12;
  return estimate + 1 - (v < kPowersOf10[estimate] ? 1 : 0);
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void write_pair(std::uint32_t v, char* out) { std::memcpy(out, kDigitPairs + v * 2, 2); }

// Writes exactly 8 digits of v (below 10^8) at out.
void write_eight_digits(std::uint32_t v, char* out) {
  const std::uint32_t high = v / 10000;
  const std::uint32_t low = v % 10000;
  write_pair(high / 100, out);
  write_pair(high % 100, out + 2);
  write_pair(low / 100, out + 4);
  write_pair(low % 100, out + 6);
}

// Writes the `length` digits of v (below 10^17) at out, from the last one backwards.
void write_digits(std::uint64_t v, int length, char* out) {
  char* end = out + length;
  if (length > 8) {
    end -= 8;
    write_eight_digits(static_cast<std::uint32_t>(v % 100000000), end);
    v /= 100000000;
  }
  auto rest = static_cast<std::uint32_t>(v);
  while (rest >= 100) {
    end -= 2;
    write_pair(rest % 100, end);
    rest /= 100;
  }
  if (rest >= 10) {
    write_pair(rest, end - 2);
  } else {
    end[-1] = static_cast<char>('0' + rest);
  }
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

  const Decimal d = shortest_decimal(std::abs(value));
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
    // 1234e-2 -> 12.34: the digits go around the point in two fixed-size copies.
    char digits[32] = {};
    write_digits(d.digits, length, digits);
    std::memcpy(p, digits, 16);
    p[kk] = '.';
    std::memcpy(p + kk + 1, digits + kk, 16);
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
