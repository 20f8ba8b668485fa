#pragma once

// GPS geometry shared by the lap and track analysis (great-circle distance, a flat projection
// about an origin, medians, point-to-line distances, resampling and the median reference line),
// the session trace entry, and the judgement of each lap as valid or invalid with its reason.
// Pure functions.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "parser.hpp"

namespace corvale_core::lap_validity {

// ---------------------------------------------------------------------------------------------
// Geometry

// A position in decimal degrees, latitude first.
struct GeoPoint {
  double lat = 0.0;
  double lon = 0.0;

  bool operator==(const GeoPoint&) const = default;
};

// Metres east (x) and north (y) of a projection origin.
struct LocalPoint {
  double x = 0.0;
  double y = 0.0;

  bool operator==(const LocalPoint&) const = default;
};

inline constexpr double kDegreesToRadians = 0.017453292519943295;
inline constexpr double kRadiansToDegrees = 57.29577951308232;
inline constexpr double kEarthDiameterM = 12'742'000.0;
inline constexpr double kMetresPerDegree = 111'320.0;
// Points of a resampled line, a reference line and a session trace.
inline constexpr std::size_t kLinePoints = 200;

// The length of a planar vector in metres: std::hypot without its overflow guard, which track-scale
// distances never need and which the nearest-point searches cannot afford.
inline double planar_length(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }

// A position that counts as a GPS fix: both coordinates finite and neither exactly zero.
bool is_usable_fix(GeoPoint p);

// Great-circle distance in metres.
double haversine_m(GeoPoint a, GeoPoint b);

// Flat projection about an origin: 111,320 m per degree, east scaled by the cosine of the
// origin's latitude. The list form computes the cosine once.
LocalPoint project_local(GeoPoint p, GeoPoint origin);
std::vector<LocalPoint> project_local(std::span<const GeoPoint> points, GeoPoint origin);
GeoPoint unproject_local(LocalPoint q, GeoPoint origin);

// The averaged median (the mean of the two middle values for an even count). Callers never pass
// an empty list; it gives NaN if one does.
double median(std::vector<double> values);

double point_segment_distance_m(LocalPoint p, LocalPoint a, LocalPoint b);
// The nearest segment's distance; the point's distance for a one-point line; +inf for none.
double distance_to_polyline_m(LocalPoint p, std::span<const LocalPoint> line);
// 0 without points or with a line of fewer than 2 points.
double median_distance_to_polyline_m(std::span<const LocalPoint> points, std::span<const LocalPoint> line);
// The median of each point's distance to its nearest target; 0 when either list is empty.
double median_nearest_distance_m(std::span<const LocalPoint> points, std::span<const LocalPoint> targets);

// 200 points evenly spaced along the polyline, first and last at its ends. None for fewer than
// 2 points or a line of length 0.
std::optional<std::vector<LocalPoint>> resample_by_arc_length(std::span<const LocalPoint> points);

// The point-by-point median of the chosen laps resampled to 200 points; laps that do not
// resample are left out; none when none is left.
std::optional<std::vector<LocalPoint>> build_reference_line(std::span<const std::vector<LocalPoint>> laps,
                                                            std::span<const std::size_t> chosen);

// The share of the line's points with some lap point within radius_m.
double lap_coverage_of_line(std::span<const LocalPoint> line, std::span<const LocalPoint> lap, double radius_m);

// ---------------------------------------------------------------------------------------------
// Session trace

// One lap as the session trace sees it.
struct TraceLap {
  std::vector<GeoPoint> points;  // usable fixes in sample order
  double length_m = 0.0;         // path length along the points
  double start_offset_s = 0.0;   // from the session's earliest lap start
};

// The median line of a session's good laps, 200 points in driving order starting where the laps
// start, with their median length and how far good laps lie from it (6 to 15 m).
struct SessionTrace {
  std::vector<GeoPoint> points;
  double length_m = 0.0;
  double tolerance_m = 0.0;
};

// The session trace of the prepared laps, or none when the laps cannot draw one.
std::optional<SessionTrace> project_session_trace(std::span<const TraceLap> laps);

// ---------------------------------------------------------------------------------------------
// Lap validity

// partial_lap: a lap the recording cuts short (see ParsedLap::partial), judged before the rest.
enum class InvalidReason { time_fragment, gps_jump, gps_far, low_coverage, partial_lap };

std::string_view to_text(InvalidReason reason);
std::optional<InvalidReason> parse_invalid_reason(std::string_view text);

// None for a valid lap.
using LapVerdict = std::optional<InvalidReason>;

struct ValidityLap {
  std::vector<GeoPoint> points;  // usable fixes in sample order
  std::int32_t lap_time_ms = 0;
  bool partial = false;
};

// The usable fixes among the samples of a lap, in sample order.
std::vector<GeoPoint> usable_fixes_of(const ParsedLap& lap);

// One judgement lap per parsed lap: its usable fixes, its rule time and its partial flag.
std::vector<ValidityLap> validity_laps_of(std::span<const ParsedLap> laps);

// One verdict per lap, same order, against a reference line drawn from the session's own laps.
std::vector<LapVerdict> judge_laps_validity(std::span<const ValidityLap> laps);

// One lap's verdict; points are its fixes projected as the session judgement projects them.
LapVerdict judge_lap_validity(const ValidityLap& lap, std::span<const LocalPoint> points,
                              const std::optional<std::vector<LocalPoint>>& reference);

// The share of reference points that are the nearest reference point of some lap point.
double nearest_point_coverage(std::span<const LocalPoint> points, std::span<const LocalPoint> reference);

// The laps that draw the session trace of an import's track decision: the laps that are racing
// (one flag per lap) and valid, measured from the session's earliest lap start.
std::vector<TraceLap> collect_trace_laps(std::span<const ParsedLap> laps, const std::vector<bool>& racing);

// A lap of the trace: the given points, their length and the offset of the lap's first sample
// from the earliest start. None for a lap without samples.
std::optional<TraceLap> measure_trace_lap(const ParsedLap& lap, std::vector<GeoPoint> points, Timestamp earliest);

}  // namespace corvale_core::lap_validity
