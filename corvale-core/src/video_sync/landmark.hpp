#pragma once

// Steps of the landmark synchronisation of a camera video with a session: the nearest point of
// each track segment of a lap to a spot picked on the map, the start times of the laps, and the
// session times that an offset and a scale place inside the video. Pure functions; lists keep
// their input order.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "landmarks.hpp"
#include "lap_validity.hpp"

namespace corvale_core::video_sync::landmark {

using lap_validity::GeoPoint;

// One GPS point of the session's track, in time order.
struct LandmarkTrackPoint {
  double elapsed_s = 0.0;  // session seconds
  double lat = 0.0;
  double lon = 0.0;
  std::int32_t lap_number = 0;
};

// The point of one track segment nearest to a picked spot.
struct LandmarkCandidate {
  double elapsed_s = 0.0;  // session time at that point, interpolated along the segment
  double lat = 0.0;
  double lon = 0.0;
  double distance_m = 0.0;  // from the spot, on the plane about the spot
  double span_s = 0.0;      // the segment's duration

  bool operator==(const LandmarkCandidate&) const = default;
};

// A segment no longer than this (squared, in m²) counts as a single point.
inline constexpr double kDegenerateSegmentM2 = 1e-8;

// For every pair of consecutive points that both lie on the pick's lap, in order: the segment's
// point nearest to the pick's spot on the plane projected about the spot. Empty when no pair lies
// on the lap.
std::vector<LandmarkCandidate> landmark_segment_candidates(const LandmarkPick& pick,
                                                           std::span<const LandmarkTrackPoint> points);

// The time of the first point and of every point whose lap differs from the point before it.
std::vector<double> lap_start_times(std::span<const LandmarkTrackPoint> points);

// (session time t, video time (t − offset) / scale) for every finite t whose video time is
// finite and within [0, video duration].
std::vector<std::pair<double, double>> session_times_in_video(std::span<const double> session_times,
                                                              double offset_s, double scale,
                                                              double video_duration_s);

}  // namespace corvale_core::video_sync::landmark
