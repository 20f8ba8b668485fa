#pragma once

// A track's start/finish line measured from painted-line picks on a video aligned with a session:
// each pick becomes a mark (session time, position on the GPS trace, direction of travel), one line
// is fitted through the marks, and a stored proposal's line is checked against its own marks.
// Pure functions; every refusal is a sentence for the person who made the picks.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "geo.hpp"
#include "landmarks.hpp"
#include "lap_validity.hpp"
#include "line_marks.hpp"
#include "video_sync/landmark.hpp"

namespace corvale_core::start_line_measure {

using lap_validity::GeoPoint;

// One GPS point of the session as the line correction passes it, in time order.
using video_sync::landmark::LandmarkTrackPoint;

// What the measurement asks of the line correction, which owns the landmark matching: the sync
// derived again from its own landmark evidence (refused unless it agrees with the saved one), and
// the kart's position at a session time, within a lap when one is given.
struct LineCorrectionSteps {
  std::function<std::expected<LandmarkSync, std::string>(std::span<const LandmarkTrackPoint> points,
                                                         const LandmarkSync& sync, double duration_s)>
      recheck_landmark_sync;
  std::function<std::expected<GeoPoint, std::string>(std::span<const LandmarkTrackPoint> points, double t,
                                                     std::optional<std::int32_t> lap_number)>
      position_at_session_time;
};

// One line through a set of marks.
struct LineFit {
  std::vector<double> offsets;  // per mark, metres along the travel direction from the centroid
  double direction_east = 0.0;  // unit vector of the mean travel direction
  double direction_north = 0.0;
  double heading_deg = 0.0;  // the mean travel direction, [0, 360)
  double mean_lat = 0.0;     // centroid of the marks
  double mean_lon = 0.0;
  double spread_m = 0.0;  // largest offset minus smallest
};

struct LineMeasurement {
  StartFinishLine line;
  std::vector<LineMark> marks;  // one per distinct lap, ascending lap number
  double spread_m = 0.0;
  // How far the measured line lies ahead of the current line along the travel direction; present
  // when a current line was given.
  std::optional<double> distance_from_current_m;

  bool operator==(const LineMeasurement&) const = default;
};

constexpr auto json_record(json::For<LineMeasurement>) {
  using R = LineMeasurement;
  return json::record<R>("LineMeasurement", json::field("line", &R::line), json::field("marks", &R::marks),
                         json::field("spread_m", &R::spread_m),
                         json::field("distance_from_current_m", &R::distance_from_current_m));
}

// Measures a line from picks on 3 to 20 distinct laps (the last pick of a lap counts). With a current
// line the measured line keeps its position across the track and its width and moves along the
// track; without one it lies at the marks' centroid, 25 m wide. The heading is always the marks'.
std::expected<LineMeasurement, std::string> measure_start_line(
    std::span<const LandmarkTrackPoint> points, const LandmarkSync& sync, std::span<const LineMarkPick> picks,
    const std::optional<StartFinishLine>& current_line, double duration_s, const LineCorrectionSteps& steps);

// Fits one line through the marks: their centroid, mean travel direction and spread along it.
std::expected<LineFit, std::string> fit_line_marks(std::span<const LineMark> marks);

// Accepts a proposed line when it is the line its marks give, turned by rotation_deg from square to
// the driving direction, with the marks' spread; otherwise the first broken rule's sentence.
std::expected<void, std::string> verify_line_evidence(const StartFinishLine& line,
                                                      std::span<const LineMark> marks, double spread_m,
                                                      double rotation_deg);

}  // namespace corvale_core::start_line_measure
