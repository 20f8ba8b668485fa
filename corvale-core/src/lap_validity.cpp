#include "lap_validity.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "lap_classifier.hpp"
#include "track_shape.hpp"

namespace corvale_core::lap_validity {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

double squared_distance(LocalPoint a, LocalPoint b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// The index of the nearest target by squared distance, the first of equally near ones.
std::size_t nearest_index(LocalPoint p, std::span<const LocalPoint> targets) {
  std::size_t best = 0;
  double best_d = kInfinity;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const double d = squared_distance(p, targets[i]);
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

double nearest_distance(LocalPoint p, std::span<const LocalPoint> targets) {
  double best = kInfinity;
  for (const LocalPoint& t : targets) best = std::min(best, squared_distance(p, t));
  return std::sqrt(best);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Geometry

bool is_usable_fix(GeoPoint p) {
  return std::isfinite(p.lat) && std::isfinite(p.lon) && p.lat != 0.0 && p.lon != 0.0;
}

double haversine_m(GeoPoint a, GeoPoint b) {
  const double phi1 = a.lat * kDegreesToRadians;
  const double phi2 = b.lat * kDegreesToRadians;
  const double dphi = (b.lat - a.lat) * kDegreesToRadians;
  const double dlambda = (b.lon - a.lon) * kDegreesToRadians;
  const double s1 = std::sin(dphi / 2.0);
  const double s2 = std::sin(dlambda / 2.0);
  const double h = s1 * s1 + std::cos(phi1) * std::cos(phi2) * s2 * s2;
  return kEarthDiameterM * std::asin(std::sqrt(h));
}

LocalPoint project_local(GeoPoint p, GeoPoint origin) {
  const double c = std::cos(origin.lat * kDegreesToRadians);
  return {(p.lon - origin.lon) * kMetresPerDegree * c, (p.lat - origin.lat) * kMetresPerDegree};
}

std::vector<LocalPoint> project_local(std::span<const GeoPoint> points, GeoPoint origin) {
  const double c = std::cos(origin.lat * kDegreesToRadians);
  std::vector<LocalPoint> out;
  out.reserve(points.size());
  for (const GeoPoint& p : points) {
    out.push_back({(p.lon - origin.lon) * kMetresPerDegree * c, (p.lat - origin.lat) * kMetresPerDegree});
  }
  return out;
}

GeoPoint unproject_local(LocalPoint q, GeoPoint origin) {
  const double c = std::cos(origin.lat * kDegreesToRadians);
  return {q.y / kMetresPerDegree + origin.lat, q.x / (kMetresPerDegree * c) + origin.lon};
}

double median(std::vector<double> values) {
  return numeric::averaged_median(std::move(values)).value_or(std::numeric_limits<double>::quiet_NaN());
}

double point_segment_distance_m(LocalPoint p, LocalPoint a, LocalPoint b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  double t = 0.0;
  if (!(length2 <= 0.0)) {
    t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2;
    t = std::clamp(t, 0.0, 1.0);
  }
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

double distance_to_polyline_m(LocalPoint p, std::span<const LocalPoint> line) {
  if (line.empty()) return kInfinity;
  if (line.size() == 1) return std::hypot(p.x - line[0].x, p.y - line[0].y);
  double best = kInfinity;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    best = std::min(best, point_segment_distance_m(p, line[i], line[i + 1]));
  }
  return best;
}

double median_distance_to_polyline_m(std::span<const LocalPoint> points, std::span<const LocalPoint> line) {
  if (points.empty() || line.size() < 2) return 0.0;
  std::vector<double> distances;
  distances.reserve(points.size());
  for (const LocalPoint& p : points) distances.push_back(distance_to_polyline_m(p, line));
  return median(std::move(distances));
}

double median_nearest_distance_m(std::span<const LocalPoint> points, std::span<const LocalPoint> targets) {
  if (points.empty() || targets.empty()) return 0.0;
  std::vector<double> distances;
  distances.reserve(points.size());
  for (const LocalPoint& p : points) distances.push_back(nearest_distance(p, targets));
  return median(std::move(distances));
}

std::optional<std::vector<LocalPoint>> resample_by_arc_length(std::span<const LocalPoint> points) {
  const std::size_t n = points.size();
  if (n < 2) return std::nullopt;
  std::vector<double> cumulative(n, 0.0);
  for (std::size_t i = 1; i < n; ++i) {
    cumulative[i] = cumulative[i - 1] + std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
  }
  const double total = cumulative.back();
  if (total == 0.0) return std::nullopt;

  std::vector<LocalPoint> out;
  out.reserve(kLinePoints);
  for (std::size_t j = 0; j < kLinePoints; ++j) {
    const double s = (static_cast<double>(j) * total) / static_cast<double>(kLinePoints - 1);
    auto k = static_cast<std::size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), s) - cumulative.begin());
    k = std::min(k, n - 1);
    if (k == 0) {
      out.push_back(points[0]);
      continue;
    }
    const double gap = cumulative[k] - cumulative[k - 1];
    if (gap == 0.0) {
      out.push_back(points[k]);
      continue;
    }
    const double t = (s - cumulative[k - 1]) / gap;
    const LocalPoint& a = points[k - 1];
    const LocalPoint& b = points[k];
    out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
  }
  return out;
}

std::optional<std::vector<LocalPoint>> build_reference_line(std::span<const std::vector<LocalPoint>> laps,
                                                            std::span<const std::size_t> chosen) {
  std::vector<std::vector<LocalPoint>> resampled;
  for (std::size_t index : chosen) {
    if (index >= laps.size()) continue;
    if (auto line = resample_by_arc_length(laps[index])) resampled.push_back(std::move(*line));
  }
  if (resampled.empty()) return std::nullopt;

  std::vector<LocalPoint> reference(kLinePoints);
  std::vector<double> xs(resampled.size());
  std::vector<double> ys(resampled.size());
  for (std::size_t j = 0; j < kLinePoints; ++j) {
    for (std::size_t k = 0; k < resampled.size(); ++k) {
      xs[k] = resampled[k][j].x;
      ys[k] = resampled[k][j].y;
    }
    reference[j] = {median(xs), median(ys)};
  }
  return reference;
}

double lap_coverage_of_line(std::span<const LocalPoint> line, std::span<const LocalPoint> lap, double radius_m) {
  if (line.empty()) return 0.0;
  const double radius2 = radius_m * radius_m;
  std::size_t covered = 0;
  for (const LocalPoint& q : line) {
    const bool near = std::any_of(lap.begin(), lap.end(), [&](const LocalPoint& p) { return squared_distance(q, p) <= radius2; });
    if (near) ++covered;
  }
  return static_cast<double>(covered) / static_cast<double>(line.size());
}

// ---------------------------------------------------------------------------------------------
// Session trace

std::optional<SessionTrace> project_session_trace(std::span<const TraceLap> laps) {
  auto built = track_shape::build_trace_line(laps);
  if (!built) return std::nullopt;

  // How far the selected laps lie from the finished line sets the trace's tolerance.
  const GeoPoint origin = built->points.front();
  const auto line = project_local(built->points, origin);
  std::vector<double> distances;
  distances.reserve(built->selected.size());
  for (std::size_t index : built->selected) {
    const auto kept = track_shape::finite_points(laps[index].points);
    distances.push_back(median_distance_to_polyline_m(project_local(kept, origin), line));
  }
  const double tolerance = std::min(15.0, std::max(6.0, 6.0 * median(std::move(distances))));
  return SessionTrace{std::move(built->points), built->length_m, tolerance};
}

// ---------------------------------------------------------------------------------------------
// Lap validity

namespace {

constexpr std::array<std::string_view, 4> kReasonWords{"time_fragment", "gps_jump", "gps_far", "low_coverage"};

constexpr std::int32_t kFragmentMs = 15'000;
constexpr double kJumpM = 50.0;
constexpr std::size_t kLeastPoints = 50;
constexpr std::size_t kLeastReferenceLaps = 3;
constexpr double kFarM = 75.0;
constexpr double kFarShare = 0.1;
constexpr double kLeastCoverage = 0.8;

double largest_step_m(std::span<const GeoPoint> points) {
  double largest = 0.0;
  for (std::size_t i = 1; i < points.size(); ++i) largest = std::max(largest, haversine_m(points[i - 1], points[i]));
  return largest;
}

}  // namespace

std::string_view to_text(InvalidReason reason) { return kReasonWords[static_cast<std::size_t>(reason)]; }

std::optional<InvalidReason> parse_invalid_reason(std::string_view text) {
  for (std::size_t i = 0; i < kReasonWords.size(); ++i) {
    if (kReasonWords[i] == text) return static_cast<InvalidReason>(i);
  }
  return std::nullopt;
}

std::vector<GeoPoint> usable_fixes_of(const ParsedLap& lap) {
  std::vector<GeoPoint> points;
  points.reserve(lap.rows.size());
  for (const ChannelRow& row : lap.rows) {
    const auto lat = row.get(ChannelSlot::gps_lat);
    const auto lon = row.get(ChannelSlot::gps_lon);
    if (!lat || !lon) continue;
    const GeoPoint p{*lat, *lon};
    if (is_usable_fix(p)) points.push_back(p);
  }
  return points;
}

std::vector<ValidityLap> validity_laps_of(std::span<const ParsedLap> laps) {
  std::vector<ValidityLap> out;
  out.reserve(laps.size());
  for (const ParsedLap& lap : laps) {
    out.push_back({usable_fixes_of(lap), lap_classifier::rule_lap_time_ms(lap.lap_time_ms)});
  }
  return out;
}

std::vector<LapVerdict> judge_laps_validity(std::span<const ValidityLap> laps) {
  std::vector<LapVerdict> verdicts;
  if (laps.empty()) return verdicts;

  GeoPoint origin{0.0, 0.0};
  std::vector<std::size_t> reference_laps;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (laps[i].points.size() < kLeastPoints) continue;
    if (reference_laps.empty()) origin = laps[i].points.front();
    reference_laps.push_back(i);
  }
  std::vector<std::vector<LocalPoint>> projected;
  projected.reserve(laps.size());
  for (const ValidityLap& lap : laps) projected.push_back(project_local(lap.points, origin));

  std::optional<std::vector<LocalPoint>> reference;
  if (reference_laps.size() >= kLeastReferenceLaps) reference = build_reference_line(projected, reference_laps);

  verdicts.reserve(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) verdicts.push_back(judge_lap_validity(laps[i], projected[i], reference));
  return verdicts;
}

LapVerdict judge_lap_validity(const ValidityLap& lap, std::span<const LocalPoint> points,
                              const std::optional<std::vector<LocalPoint>>& reference) {
  if (lap.lap_time_ms < kFragmentMs) return InvalidReason::time_fragment;
  // Steps are measured on the sphere: the flat projection is distorted when no lap could give
  // the session a projection origin.
  if (lap.points.size() >= 2 && largest_step_m(lap.points) > kJumpM) return InvalidReason::gps_jump;
  const std::size_t n = points.size();
  if (!reference || n < kLeastPoints) return std::nullopt;

  std::size_t far = 0;
  for (const LocalPoint& p : points) {
    if (nearest_distance(p, *reference) > kFarM) ++far;
  }
  if (static_cast<double>(far) / static_cast<double>(n) > kFarShare) return InvalidReason::gps_far;
  if (nearest_point_coverage(points, *reference) < kLeastCoverage) return InvalidReason::low_coverage;
  return std::nullopt;
}

double nearest_point_coverage(std::span<const LocalPoint> points, std::span<const LocalPoint> reference) {
  if (reference.empty()) return 0.0;
  std::vector<bool> hit(reference.size(), false);
  std::size_t distinct = 0;
  for (const LocalPoint& p : points) {
    const std::size_t index = nearest_index(p, reference);
    if (!hit[index]) {
      hit[index] = true;
      ++distinct;
    }
  }
  return static_cast<double>(distinct) / static_cast<double>(reference.size());
}

std::vector<TraceLap> collect_trace_laps(std::span<const ParsedLap> laps, const std::vector<bool>& racing) {
  std::vector<TraceLap> out;
  auto validity = validity_laps_of(laps);
  const auto verdicts = judge_laps_validity(validity);

  std::optional<Timestamp> earliest;
  for (const ParsedLap& lap : laps) {
    if (lap.rows.empty()) continue;
    const Timestamp start = lap.rows.front().timestamp;
    if (!earliest || start < *earliest) earliest = start;
  }
  if (!earliest) return out;

  for (std::size_t i = 0; i < laps.size(); ++i) {
    const bool is_racing = i < racing.size() && racing[i];
    const bool is_valid = i < verdicts.size() && !verdicts[i];
    if (!is_racing || !is_valid) continue;
    if (auto lap = measure_trace_lap(laps[i], std::move(validity[i].points), *earliest)) out.push_back(std::move(*lap));
  }
  return out;
}

std::optional<TraceLap> measure_trace_lap(const ParsedLap& lap, std::vector<GeoPoint> points, Timestamp earliest) {
  if (lap.rows.empty()) return std::nullopt;
  double length = 0.0;
  const GeoPoint* previous = nullptr;
  for (const GeoPoint& p : points) {
    if (!std::isfinite(p.lat) || !std::isfinite(p.lon)) continue;
    if (previous) length += haversine_m(*previous, p);
    previous = &p;
  }
  const auto offset = lap.rows.front().timestamp - earliest;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(offset);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(offset - whole);
  const double offset_s = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
  return TraceLap{std::move(points), length, offset_s};
}

}  // namespace corvale_core::lap_validity
