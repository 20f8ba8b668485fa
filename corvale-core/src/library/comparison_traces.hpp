#pragma once

// The laps of a lap comparison as traces: a compared lap's telemetry rows, found among the read lap
// channels, with its facts; and when each of two laps first crossed a start/finish line, the line
// moved into each lap's own GPS frame. Pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/uuid.hpp"
#include "compare.hpp"
#include "track_identity.hpp"
#include "track_row.hpp"

namespace corvale_core::library {

// A compared lap as the comparison read it.
struct TracedLap {
  Uuid lap_id;
  std::int32_t lap_number = 0;
  std::int32_t lap_time_ms = 0;
};

// A compared lap with its telemetry rows (no rows when none of its read channels are stored).
struct LapTrace {
  compare::ComparisonLap lap;  // the rows, the lap id and the lap time
  std::int32_t lap_number = 0;
  bool reference = false;
};

// The trace of the lap from the first channel item of its id; no rows when it has none.
LapTrace lap_trace(std::span<const ChannelSeriesMap> lap_channels, const TracedLap& lap, bool reference);

// The trace of the reference lap of a comparison.
LapTrace reference_lap_trace(std::span<const ChannelSeriesMap> lap_channels, const TracedLap& reference);

// The first time at which each lap crosses the line (in seconds from the lap's first sample, the
// time of its rows), or none. Each lap's positions carry its session's GPS shift, so the line is
// moved by that shift before it is tested.
std::pair<std::optional<double>, std::optional<double>> line_crossings_of_traces(GpsShift first_shift,
                                                                                 GpsShift second_shift,
                                                                                 const LapTrace& first,
                                                                                 const LapTrace& second,
                                                                                 const StartFinishLine& line);

}  // namespace corvale_core::library
