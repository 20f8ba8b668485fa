#pragma once

// The stored forms of a lap channel's samples (the `values_f4` and `values_f8` blobs of
// `lap_telemetry`): n samples as n consecutive IEEE 754 numbers, single or double precision,
// little-endian.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/uuid.hpp"
#include "track_identity.hpp"

namespace corvale_core::library::telemetry {

// Each value rounded to the nearest single-precision number (ties to even): 4 bytes per value.
std::vector<std::uint8_t> encode_values_f4(std::span<const double> values);

// Each value's 8 bytes: 8 bytes per value.
std::vector<std::uint8_t> encode_values_f8(std::span<const double> values);

// The values of a stored blob, widened to double; none when its length is not a whole number of
// values.
std::optional<std::vector<double>> decode_values_f4(std::span<const std::uint8_t> blob);
std::optional<std::vector<double>> decode_values_f8(std::span<const std::uint8_t> blob);

// The stored series of the laps, one map per lap that has a stored sample: every channel when no
// key list is given, else the listed keys and "time". A blob is read as its whole values (trailing
// bytes ignored, a missing blob an empty series); a lap's sample count is that of the series read
// last, and a lap whose count is 0 is left out. The laps come ordered by their first "time" value
// (IEEE total order; a lap without one last), laps of equal starts in the order asked for.
std::expected<std::vector<ChannelSeriesMap>, db::LibraryError> read_lap_telemetry(
    db::Connection& connection, std::span<const Uuid> lap_ids,
    std::optional<std::span<const std::string_view>> keys = std::nullopt);

}  // namespace corvale_core::library::telemetry
