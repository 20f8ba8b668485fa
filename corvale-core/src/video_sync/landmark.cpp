/*
 * Finds where one lap's track comes closest to a picked position, lists lap starts, and maps
 * session times to video times. Each segment within the picked lap yields one candidate in track
 * order, however distant, so neighbouring segments can yield the same point. The functions share
 * no state and return empty lists for empty input.
 */
#include "video_sync/landmark.hpp"

#include <algorithm>
#include <cmath>

namespace corvale_core::video_sync::landmark {

std::vector<LandmarkCandidate> landmark_segment_candidates(const LandmarkPick& pick,
                                                           std::span<const LandmarkTrackPoint> points) {
  const GeoPoint spot{pick.lat, pick.lon};
  const std::int32_t lap_number = pick.lap_number;
  std::vector<LandmarkCandidate> candidates;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const LandmarkTrackPoint& p1 = points[i - 1];
    const LandmarkTrackPoint& p2 = points[i];
    // Both ends must be in the lap, so a segment crossing the lap line yields nothing.
    if (p1.lap_number != lap_number || p2.lap_number != lap_number) continue;
    const auto a = lap_validity::project_local({p1.lat, p1.lon}, spot);
    const auto b = lap_validity::project_local({p2.lat, p2.lon}, spot);
    const double ex = b.x - a.x;
    const double ey = b.y - a.y;
    const double length2 = ex * ex + ey * ey;
    // With the pick as origin, a = (-3, 4) and b = (1, 4) give t = 12 / 16 = 0.75, 4 m away. The
    // length test avoids dividing by almost zero.
    const double t =
        length2 > kDegenerateSegmentM2 ? std::clamp(-(a.x * ex + a.y * ey) / length2, 0.0, 1.0) : 0.0;
    candidates.push_back({
        .elapsed_s = p1.elapsed_s + t * (p2.elapsed_s - p1.elapsed_s),
        .lat = p1.lat + t * (p2.lat - p1.lat),
        .lon = p1.lon + t * (p2.lon - p1.lon),
        .distance_m = std::hypot(a.x + t * ex, a.y + t * ey),
        .span_s = p2.elapsed_s - p1.elapsed_s,
    });
  }
  return candidates;
}

std::vector<double> lap_start_times(std::span<const LandmarkTrackPoint> points) {
  std::vector<double> starts;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // A lap number that returns later starts again: laps 1, 1, 2, 1 give three starts.
    if (i == 0 || points[i].lap_number != points[i - 1].lap_number) starts.push_back(points[i].elapsed_s);
  }
  return starts;
}

std::vector<std::pair<double, double>> session_times_in_video(std::span<const double> session_times,
                                                              double offset_s, double scale,
                                                              double video_duration_s) {
  std::vector<std::pair<double, double>> placed;
  for (const double t : session_times) {
    if (!std::isfinite(t)) continue;
    // Session time 130 with offset 100 and scale 2 gives 15. A zero scale gives a non-finite v,
    // dropped below.
    const double v = (t - offset_s) / scale;
    if (std::isfinite(v) && v >= 0.0 && v <= video_duration_s) placed.emplace_back(t, v);
  }
  return placed;
}

}  // namespace corvale_core::video_sync::landmark
