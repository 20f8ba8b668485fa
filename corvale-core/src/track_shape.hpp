#pragma once

// The driven line of a session drawn from its good laps, and the one position by which a session
// is placed for its track decision. Pure functions.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lap_validity.hpp"
#include "parser.hpp"

namespace corvale_core::track_shape {

using lap_validity::GeoPoint;
using lap_validity::TraceLap;

// The points of a lap whose latitude and longitude are both finite, in order.
std::vector<GeoPoint> finite_points(std::span<const GeoPoint> points);

// A session's trace line before its tolerance is measured.
struct TraceLine {
  std::vector<GeoPoint> points;       // 200, in driving order
  double length_m = 0.0;              // median length of the laps that made the line
  std::vector<std::size_t> selected;  // the laps long enough and late enough to shape a line
};

// The 200-point median line of the selected laps that agree with each other, or none.
std::optional<TraceLine> build_trace_line(std::span<const TraceLap> laps);

// The trace's points and length only.
std::optional<std::pair<std::vector<GeoPoint>, double>> build_session_trace(std::span<const TraceLap> laps);

// ---------------------------------------------------------------------------------------------
// Session position

// Keeps the given position when the session's own points confirm it (a near point within
// 1,000 m), else their median position; without usable points the given position stays.
std::optional<GeoPoint> settle_first_fix(std::optional<GeoPoint> given, std::span<const GeoPoint> points);

// The position of a session being imported: the known position when it is a fix, else the first
// sample position, checked against the fixes of the first three laps.
std::optional<GeoPoint> settle_import_session_position(std::optional<GeoPoint> known, std::span<const ParsedLap> laps);

// The position of a stored session: its stored fix checked against its points, or without one
// the mean position of the fallback points.
std::optional<GeoPoint> settle_stored_session_position(std::optional<GeoPoint> stored, std::span<const GeoPoint> points,
                                                       std::span<const GeoPoint> fallback);

}  // namespace corvale_core::track_shape
