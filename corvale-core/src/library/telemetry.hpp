#pragma once

// The stored forms of a lap channel's samples (the `values_f4` and `values_f8` blobs of
// `lap_telemetry`): n samples as n consecutive IEEE 754 numbers, single or double precision,
// little-endian.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvale_core::library::telemetry {

// Each value rounded to the nearest single-precision number (ties to even): 4 bytes per value.
std::vector<std::uint8_t> encode_values_f4(std::span<const double> values);

// Each value's 8 bytes: 8 bytes per value.
std::vector<std::uint8_t> encode_values_f8(std::span<const double> values);

// The values of a stored blob, widened to double; none when its length is not a whole number of
// values.
std::optional<std::vector<double>> decode_values_f4(std::span<const std::uint8_t> blob);
std::optional<std::vector<double>> decode_values_f8(std::span<const std::uint8_t> blob);

}  // namespace corvale_core::library::telemetry
