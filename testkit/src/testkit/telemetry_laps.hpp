#pragma once

// Stored lap telemetry for the telemetry tests and benchmarks: a lap driven on a track outline at
// a steady speed (optionally slower from some share of the lap on), sampled at a fixed rate, with
// "time", "gps_lat", "gps_lon" and up to 20 further channels of smooth made-up values.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "base/db/connection.hpp"
#include "testkit/gps_laps.hpp"
#include "testkit/library_seed.hpp"
#include "track_identity.hpp"

namespace testkit {

struct StoredLapSpec {
  corvale_core::Uuid lap_id;
  double start_time_s = 0.0;  // the "time" of the first sample
  double from_m = 0.0;        // where on the outline the recording starts
  double length_m = -1.0;     // how far it drives; the outline's length when negative
  double speed_mps = 20.0;
  double slow_from = 1.0;    // the share of the driven length from which the speed drops ...
  double slow_factor = 1.0;  // ... to this share of speed_mps
  double rate_hz = 25.0;
  std::size_t channels = 0;  // further channels: named ones first ("gps_speed", "speed", "rpm", ...)
};

// The lap's seconds from its first sample to the end of its drive.
double stored_lap_duration_s(const TrackOutline& outline, const StoredLapSpec& spec);

corvale_core::ChannelSeriesMap stored_lap(const TrackOutline& outline, const StoredLapSpec& spec);

// A session of `laps` racing laps driven one after another on the outline, stored as the import
// stores them: the session row (with `extra` columns), one lap row per lap (numbers from 1, lap ids
// from numbered_lap_id(first_lap + n)), their telemetry and one `session_channels` row per key.
// Returns the laps' series.
std::vector<corvale_core::ChannelSeriesMap> seed_driven_session(
    corvale_core::db::Connection& connection, std::string_view session_id, const TrackOutline& outline,
    std::size_t laps, const StoredLapSpec& each, std::uint32_t first_lap = 1,
    std::initializer_list<Column> extra = {});

// A lap id from a number.
corvale_core::Uuid numbered_lap_id(std::uint32_t number);

}  // namespace testkit
