#include "library/telemetry.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

namespace corvale_core::library::telemetry {

namespace {

template <typename Bits>
void put_little_endian(std::uint8_t* out, Bits bits) {
  for (std::size_t b = 0; b < sizeof(Bits); ++b) out[b] = static_cast<std::uint8_t>(bits >> (8 * b));
}

template <typename Bits>
Bits get_little_endian(const std::uint8_t* in) {
  Bits bits = 0;
  for (std::size_t b = 0; b < sizeof(Bits); ++b) bits |= static_cast<Bits>(in[b]) << (8 * b);
  return bits;
}

// The nearest single-precision number, ties to even. Magnitudes from FLT_MAX plus half its last
// step on round to infinity, as IEEE 754 does (a plain conversion would be undefined there).
float to_nearest_float(double value) {
  if (std::isfinite(value) && std::fabs(value) >= 0x1.ffffffp127) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    return value > 0 ? kInf : -kInf;
  }
  return static_cast<float>(value);
}

template <typename Float>
Float narrow(double value) {
  if constexpr (std::is_same_v<Float, float>) {
    return to_nearest_float(value);
  } else {
    return value;
  }
}

template <typename Float, typename Bits>
std::vector<std::uint8_t> encode(std::span<const double> values) {
  std::vector<std::uint8_t> out(values.size() * sizeof(Bits));
  for (std::size_t i = 0; i < values.size(); ++i) {
    put_little_endian(out.data() + i * sizeof(Bits), std::bit_cast<Bits>(narrow<Float>(values[i])));
  }
  return out;
}

template <typename Float, typename Bits>
std::optional<std::vector<double>> decode(std::span<const std::uint8_t> blob) {
  if (blob.size() % sizeof(Bits) != 0) return std::nullopt;
  std::vector<double> out(blob.size() / sizeof(Bits));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] =
        static_cast<double>(std::bit_cast<Float>(get_little_endian<Bits>(blob.data() + i * sizeof(Bits))));
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> encode_values_f4(std::span<const double> values) {
  return encode<float, std::uint32_t>(values);
}

std::vector<std::uint8_t> encode_values_f8(std::span<const double> values) {
  return encode<double, std::uint64_t>(values);
}

std::optional<std::vector<double>> decode_values_f4(std::span<const std::uint8_t> blob) {
  return decode<float, std::uint32_t>(blob);
}

std::optional<std::vector<double>> decode_values_f8(std::span<const std::uint8_t> blob) {
  return decode<double, std::uint64_t>(blob);
}

}  // namespace corvale_core::library::telemetry
