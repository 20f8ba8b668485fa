#include "base/json/number.hpp"

#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "base/json/shortest.hpp"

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

static_assert(std::endian::native == std::endian::little, "the digit words are laid out little-endian");

constexpr double kTwoTo53 = 9007199254740992.0;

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
                                         100000000000000000u};

// A decimal has at most 17 digits.
constexpr int kMaxDigits = 17;

// What the bit width of a number below 10^17 tells about its decimal length: every number of
// that width has `length` digits, or one more from `threshold` on; `scale` and `scale_above`
// shift either to 17 digits.
struct WidthStep {
  std::uint64_t threshold;
  std::uint64_t scale;
  std::uint64_t scale_above;
  int length;
};

constexpr int digit_count(std::uint64_t v) {
  int n = 1;
  for (; v >= 10; v /= 10) ++n;
  return n;
}

constexpr auto make_width_steps() {
  std::array<WidthStep, 58> steps{};
  for (int width = 1; width < 58; ++width) {
    const std::uint64_t lowest = std::uint64_t{1} << (width - 1);
    const std::uint64_t highest = (std::uint64_t{1} << width) - 1;
    const int length = digit_count(lowest);
    const bool may_grow = digit_count(highest) > length && length < kMaxDigits;
    steps[static_cast<std::size_t>(width)] = {may_grow ? kPowersOf10[length] : UINT64_MAX,
                                              kPowersOf10[kMaxDigits - length],
                                              may_grow ? kPowersOf10[kMaxDigits - 1 - length] : 0, length};
  }
  return steps;
}
constexpr auto kWidthSteps = make_width_steps();

__extension__ using Word128 = unsigned __int128;

// The 16 decimal digits of two numbers below 10^8 (with leading zeros) as ASCII bytes, the first
// digit of `high` in the lowest byte. Each step splits every lane in two at once: the high part
// of each number into the lower half of its lane, the low part into the upper.
#if defined(__SSE2__) && defined(__x86_64__)
[[gnu::always_inline]] inline Word128 sixteen_digits(std::uint32_t high, std::uint32_t low) {
  const __m128i eights = _mm_set_epi64x(low, high);
  // x / 10^4 is (x * 0xd1b71759) >> 45 for x below 10^8.
  const __m128i high4 =
      _mm_srli_epi64(_mm_mul_epu32(eights, _mm_set1_epi32(static_cast<int>(0xd1b71759u))), 45);
  const __m128i low4 = _mm_sub_epi32(eights, _mm_mul_epu32(high4, _mm_set1_epi32(10000)));
  const __m128i fours = _mm_or_si128(high4, _mm_slli_epi64(low4, 32));
  // x / 100 is (x * 5243) >> 19 for x below 10^4.
  const __m128i high2 = _mm_srli_epi16(_mm_mulhi_epu16(fours, _mm_set1_epi16(5243)), 3);
  const __m128i low2 = _mm_sub_epi16(fours, _mm_mullo_epi16(high2, _mm_set1_epi16(100)));
  const __m128i twos = _mm_or_si128(high2, _mm_slli_epi32(low2, 16));
  // x / 10 is (x * 6554) >> 16 for x below 100.
  const __m128i tens = _mm_mulhi_epu16(twos, _mm_set1_epi16(6554));
  const __m128i ones = _mm_sub_epi16(twos, _mm_mullo_epi16(tens, _mm_set1_epi16(10)));
  const __m128i text = _mm_add_epi8(_mm_or_si128(tens, _mm_slli_epi16(ones, 8)), _mm_set1_epi8('0'));
  const auto first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(text));
  const auto second = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(text, text)));
  return Word128{first} | (Word128{second} << 64);
}
#else
[[gnu::always_inline]] inline std::uint64_t eight_digits(std::uint32_t v) {
  const std::uint64_t high4 = v / 10000;
  const std::uint64_t fours = high4 | ((v - high4 * 10000) << 32);
  // A lane's x / 100 is (x * 5243) >> 19 for x below 10^4; products stay inside their lanes.
  const std::uint64_t high2 = ((fours * 5243) >> 19) & 0x0000007F0000007Fu;
  const std::uint64_t twos = high2 | ((fours - high2 * 100) << 16);
  // A lane's x / 10 is (x * 103) >> 10 for x below 100.
  const std::uint64_t tens = ((twos * 103) >> 10) & 0x000F000F000F000Fu;
  const std::uint64_t ones = tens | ((twos - tens * 10) << 8);
  return ones | 0x3030303030303030u;
}

[[gnu::always_inline]] inline Word128 sixteen_digits(std::uint32_t high, std::uint32_t low) {
  return Word128{eight_digits(high)} | (Word128{eight_digits(low)} << 64);
}
#endif

// The 17 digits of a number of at most 17 digits, shifted to the left (1234 -> "12340000000000000"):
// the first digit, the other 16 as ASCII bytes in one word (the second digit lowest), and how
// many digits the number has.
struct LeftDigits {
  char first;
  Word128 rest;
  int length;
};

[[gnu::always_inline]] inline LeftDigits left_digits(std::uint64_t digits) {
  const WidthStep& step = kWidthSteps[static_cast<std::size_t>(64 - std::countl_zero(digits | 1))];
  const bool above = digits >= step.threshold;
  const std::uint64_t aligned = digits * (above ? step.scale_above : step.scale);
  const auto nine = static_cast<std::uint32_t>(aligned / 100000000u);
  const auto low = static_cast<std::uint32_t>(aligned % 100000000u);
  return {static_cast<char>('0' + nine / 100000000u), sixteen_digits(nine % 100000000u, low),
          step.length + above};
}

// The number of digits up to the last one that is not 0 (the first one never is).
int significant_length(const LeftDigits& d) {
  constexpr std::uint64_t kZeros = 0x3030303030303030u;
  const std::uint64_t low = static_cast<std::uint64_t>(d.rest) ^ kZeros;
  const std::uint64_t high = static_cast<std::uint64_t>(d.rest >> 64) ^ kZeros;
  // The bits up to the highest one set in the digits after the first: its byte is the last digit.
  const int width = high != 0 ? 128 - std::countl_zero(high) : 64 - std::countl_zero(low);
  return 1 + (width + 7) / 8;
}

void store(char* out, Word128 bytes) { std::memcpy(out, &bytes, sizeof bytes); }

// Writes the 17 left-shifted digits at out (17 bytes).
void store_digits(char* out, const LeftDigits& d) {
  out[0] = d.first;
  store(out + 1, d.rest);
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes "e", the sign when negative, and the 1 to 3 digits of the exponent.
char* write_exponent(int exponent, char* out) {
  *out++ = 'e';
  if (exponent < 0) {
    *out++ = '-';
    exponent = -exponent;
  }
  if (exponent >= 100) {
    *out++ = static_cast<char>('0' + exponent / 100);
    exponent %= 100;
    std::memcpy(out, kDigitPairs + exponent * 2, 2);
    return out + 2;
  }
  if (exponent >= 10) {
    std::memcpy(out, kDigitPairs + exponent * 2, 2);
    return out + 2;
  }
  *out++ = static_cast<char>('0' + exponent);
  return out;
}

// Writes a whole `magnitude` below 2^53 (0 included) and returns its length, or returns 0 for any
// other. Such a value is its own shortest decimal: every other whole number is at least 1 away,
// while the neighbouring doubles are at most 1 away. It has at most 16 digits, all before the point.
std::size_t whole_text(double magnitude, char* p) {
  if (magnitude >= kTwoTo53) return 0;
  const auto whole = static_cast<std::int64_t>(magnitude);
  if (magnitude != static_cast<double>(whole)) return 0;
  const LeftDigits digits = left_digits(static_cast<std::uint64_t>(whole));
  store_digits(p, digits);
  std::memcpy(p + digits.length, ".0", 2);
  return static_cast<std::size_t>(digits.length) + 2;
}

// Writes any other finite `magnitude` and returns its length: at most 23 bytes.
std::size_t shortest_text(double magnitude, char* out) {
  const Decimal d = shortest_decimal(magnitude);
  const LeftDigits digits = left_digits(d.digits);
  // The value is 0.digits times 10^kk: kk digits stand before the decimal point. The digits end
  // at the last one that is not 0.
  const int kk = digits.length + d.exponent;
  const int length = significant_length(digits);
  char* p = out;
  if (length <= kk && kk <= 16) {
    // 1234e7 -> 12340000000.0: the shifted digits bring their zeros.
    store_digits(p, digits);
    p += kk;
    std::memcpy(p, ".0", 2);
    p += 2;
  } else if (0 < kk && kk <= 16) {
    // 1234e-2 -> 12.34: the digits after the point written once more, one place further on.
    const int kept = 8 * (kk - 1);
    store_digits(p, digits);
    store(p + kk + 1, digits.rest >> kept);
    p[kk] = '.';
    p += length + 1;
  } else if (-5 < kk && kk <= 0) {
    // 1234e-6 -> 0.001234
    std::memcpy(p, "0.000000", 8);
    store_digits(p + 2 - kk, digits);
    p += 2 - kk + length;
  } else {
    // 1e30, 1234e30 -> 1.234e33
    p[0] = digits.first;
    p[1] = '.';
    store(p + 2, digits.rest);
    p += length == 1 ? 1 : length + 1;
    p = write_exponent(kk - 1, p);
  }
  return static_cast<std::size_t>(p - out);
}

}  // namespace

// The digits are written as whole words (every layout's text fits 25 bytes, the words reach at
// most 34 bytes past `out`), so no digit is read back from memory before the text is complete.
std::size_t format_real(double value, char* out) {
  assert(std::isfinite(value));
  const std::size_t sign = std::bit_cast<std::uint64_t>(value) >> 63;
  *out = '-';
  const double magnitude = std::abs(value);
  const std::size_t whole = whole_text(magnitude, out + sign);
  return sign + (whole != 0 ? whole : shortest_text(magnitude, out + sign));
}

RealTexts::RealTexts() : entries_(kSlots) {}

std::size_t RealTexts::format(double value, char* out) {
  assert(std::isfinite(value));
  const std::size_t sign = std::bit_cast<std::uint64_t>(value) >> 63;
  *out = '-';
  const double magnitude = std::abs(value);
  const std::size_t whole = whole_text(magnitude, out + sign);
  if (whole != 0) return sign + whole;
  // The slot from the top bits of a product, as the low bits of a value read from single
  // precision are all 0.
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  Entry& entry = entries_[(bits * 0x9E3779B97F4A7C15u) >> (64 - kSlotBits)];
  if (entry.bits != bits) {
    entry.length = static_cast<std::uint8_t>(shortest_text(magnitude, out + sign));
    assert(entry.length <= sizeof entry.text);
    std::memcpy(entry.text, out + sign, sizeof entry.text);
    entry.bits = bits;
  } else {
    std::memcpy(out + sign, entry.text, sizeof entry.text);
  }
  return sign + entry.length;
}

std::string real_text(double value) {
  char buf[kRealTextMax];
  return std::string(buf, format_real(value, buf));
}

}  // namespace corvale_core::json
