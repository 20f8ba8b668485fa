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

// floor(log10(2^q)), floor(log10(3/4 * 2^q)) and floor(log2(10^e)) over the exponents of a double.
int floor_log10_pow2(int q) {
  return static_cast<int>((static_cast<std::int64_t>(q) * 661971961083LL) >> 41);
}
int floor_log10_three_quarters_pow2(int q) {
  return static_cast<int>((static_cast<std::int64_t>(q) * 661971961083LL - 274743187321LL) >> 41);
}
int floor_log2_pow10(int e) {
  return static_cast<int>((static_cast<std::int64_t>(e) * 913124641741LL) >> 38);
}

// g * cp / 2^128 rounded to odd: the quotient, with its lowest bit set when bits of the product
// below the quotient (leaving out the lowest 64, which only the rounding up of g reaches) are not
// all zero. Exact enough that comparisons with multiples of 4 come out as with the true value.
std::uint64_t round_to_odd(const std::uint64_t* g, std::uint64_t cp) {
  const uint128 low = static_cast<uint128>(cp) * g[0];
  const uint128 middle = static_cast<uint128>(cp) * g[1] + (low >> 64);
  return static_cast<std::uint64_t>(middle >> 64) | (static_cast<std::uint64_t>(middle) != 0 ? 1 : 0);
}

struct Decimal {
  std::uint64_t digits;
  int exponent;  // the value is digits * 10^exponent
};

Decimal without_trailing_zeros(std::uint64_t digits, int exponent) {
  while (digits % 10 == 0) {
    digits /= 10;
    ++exponent;
  }
  return {digits, exponent};
}

// The shortest decimal in the rounding interval of a positive finite double, the one nearest to
// the exact value when several are as short, an exact tie going to the even one (the Schubfach
// search). The value is c * 2^q.
Decimal shortest_decimal(std::uint64_t ieee_mantissa, std::uint32_t ieee_exponent) {
  constexpr std::uint64_t kHidden = std::uint64_t{1} << 52;
  constexpr int kMinQ = -1074;
  std::uint64_t c = ieee_mantissa;
  int q = kMinQ;
  if (ieee_exponent != 0) {
    c |= kHidden;
    q = static_cast<int>(ieee_exponent) - 1075;
    // An integer below 2^53 is its own shortest form.
    if (q < 0 && q > -53 && (c & ((std::uint64_t{1} << -q) - 1)) == 0)
      return without_trailing_zeros(c >> -q, 0);
  }

  // The rounding interval, four times scaled: [cbl, cbr] around cb, open at the ends when c is
  // odd. It is narrower below a power of two, where the spacing halves.
  const std::uint64_t open = c & 1;
  const std::uint64_t cb = c << 2;
  const std::uint64_t cbr = cb + 2;
  std::uint64_t cbl;
  int k;
  if (c != kHidden || q == kMinQ) {
    cbl = cb - 2;
    k = floor_log10_pow2(q);
  } else {
    cbl = cb - 1;
    k = floor_log10_three_quarters_pow2(q);
  }
  // The interval times 10^-k: at least 1 wide, less than 10.
  const int h = q + floor_log2_pow10(-k) + 3;
  const std::uint64_t* g = kPow10Scaled[-k + 292];
  const std::uint64_t vb = round_to_odd(g, cb << h);
  const std::uint64_t vbl = round_to_odd(g, cbl << h);
  const std::uint64_t vbr = round_to_odd(g, cbr << h);

  // One digit less, if exactly one of the two neighbouring multiples of 10 lies inside.
  const std::uint64_t s = vb >> 2;
  const std::uint64_t sp10 = 10 * (s / 10);
  const std::uint64_t tp10 = sp10 + 10;
  const bool u_short_inside = vbl + open <= sp10 << 2;
  const bool w_short_inside = (tp10 << 2) + open <= vbr;
  if (u_short_inside != w_short_inside) return without_trailing_zeros(u_short_inside ? sp10 : tp10, k);

  // Else s or s + 1, whichever lies inside, or the nearer when both do.
  const std::uint64_t t = s + 1;
  const bool u_inside = vbl + open <= s << 2;
  const bool w_inside = (t << 2) + open <= vbr;
  if (u_inside != w_inside) return without_trailing_zeros(u_inside ? s : t, k);
  const auto above_middle = static_cast<std::int64_t>(vb - ((s + t) << 1));
  const bool take_s = above_middle < 0 || (above_middle == 0 && (s & 1) == 0);
  return without_trailing_zeros(take_s ? s : t, k);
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
