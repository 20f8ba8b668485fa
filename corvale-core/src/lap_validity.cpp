/*
 * Measures how well laps follow one another on the ground and, from that, judges which laps of a
 * session are usable. Fixes are filtered and projected to flat metres around one origin. Laps with
 * enough points are resampled and merged into a median reference line, and each lap is then tested
 * against it by nearest-point searches. The same geometry sets the tolerance of a session's trace
 * and gathers the valid racing laps that a trace can be built from. Results are matched to laps by
 * index, so the vectors passed between the steps keep the order and length of the input.
 */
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

// The squared distance behind point_segment_distance_m, so that its square root is that distance.
double squared_segment_distance(LocalPoint p, LocalPoint a, LocalPoint b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  double t = 0.0;
  // Ends that coincide give no direction, so t stays 0 and the distance is to a. The clamp keeps
  // the nearest position within the segment: for a (0, 0), b (10, 0) and p (13, 4), t is 1.3,
  // clamped to 1, and the result is 3² + 4² = 25.
  if (!(length2 <= 0.0)) t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0);
  const double ex = p.x - (a.x + t * dx);
  const double ey = p.y - (a.y + t * dy);
  return ex * ex + ey * ey;
}

// Nearest-element searches over a fixed list of points or of a polyline's segments that give
// exactly what a full scan gives (the first of equally near elements). Runs of consecutive
// elements, and blocks of consecutive runs, carry bounding boxes; a box that lies farther than
// the best element found so far is skipped. Each search starts with the run where the previous
// one ended, since successive queries along a lap lie close together.
class NearestSearch {
 public:
  enum class Kind { points, segments };

  NearestSearch(std::span<const LocalPoint> line, Kind kind) : line_(line), kind_(kind) {
    // A line of n points has n - 1 segments; the size test keeps the unsigned subtraction from
    // wrapping on an empty line.
    const std::size_t count = kind == Kind::points ? line.size() : (line.size() < 2 ? 0 : line.size() - 1);
    for (std::size_t begin = 0; begin < count; begin += kRunLength) {
      Box run{begin, std::min(count, begin + kRunLength)};
      // A segment's box holds both its ends.
      const std::size_t last_point = kind == Kind::points ? run.end - 1 : run.end;
      for (std::size_t i = run.begin; i <= last_point; ++i) run.take(line[i]);
      runs_.push_back(run);
    }
    // A block's begin and end count runs, not elements, so a full block spans 64 elements.
    for (std::size_t begin = 0; begin < runs_.size(); begin += kBlockLength) {
      Box block{begin, std::min(runs_.size(), begin + kBlockLength)};
      for (std::size_t r = block.begin; r < block.end; ++r) block.take(runs_[r]);
      blocks_.push_back(block);
    }
  }

  struct Found {
    std::size_t index = 0;
    double squared = kInfinity;
  };

  // Scanning the hinted run first gives a small best distance early, which lets the box tests skip
  // more. The call moves hint_, so one search object must not serve several threads at once. With
  // nothing to search, the result is index 0 at infinite distance, and that index must not be used
  // to read an element.
  Found nearest(LocalPoint p) {
    Found best;
    if (runs_.empty()) return best;
    scan(runs_[hint_], p, best);
    for (const Box& block : blocks_) {
      if (too_far(block, p, best)) continue;
      for (std::size_t r = block.begin; r < block.end; ++r) {
        if (r != hint_ && !too_far(runs_[r], p, best)) scan(runs_[r], p, best);
      }
    }
    // Runs begin at multiples of kRunLength, so the division gives the run that holds the element:
    // index 21 lies in run 2.
    hint_ = best.index / kRunLength;
    return best;
  }

 private:
  static constexpr std::size_t kRunLength = 8;
  static constexpr std::size_t kBlockLength = 8;

  // Elements (or runs) begin to end, and the box around them.
  struct Box {
    std::size_t begin = 0;
    std::size_t end = 0;
    // The inverted infinite bounds make the first point taken set all four sides.
    double min_x = kInfinity, max_x = -kInfinity, min_y = kInfinity, max_y = -kInfinity;

    void take(LocalPoint p) {
      min_x = std::min(min_x, p.x);
      max_x = std::max(max_x, p.x);
      min_y = std::min(min_y, p.y);
      max_y = std::max(max_y, p.y);
    }
    void take(const Box& b) {
      min_x = std::min(min_x, b.min_x);
      max_x = std::max(max_x, b.max_x);
      min_y = std::min(min_y, b.min_y);
      max_y = std::max(max_y, b.max_y);
    }
  };

  // Whether everything in the box lies farther than the best so far; the margin covers the
  // rounding of a projection onto a segment at the box's edge. Equally near elements are kept.
  static bool too_far(const Box& box, LocalPoint p, const Found& best) {
    // Zero while p lies within the box's range on that axis, else the gap to the nearer side: for
    // a box from 10 to 20 and p.x = 7 the gap is 3.
    const double dx = std::max({box.min_x - p.x, 0.0, p.x - box.max_x});
    const double dy = std::max({box.min_y - p.y, 0.0, p.y - box.max_y});
    return (dx * dx + dy * dy) * (1.0 - 1e-9) > best.squared;
  }

  void scan(const Box& run, LocalPoint p, Found& best) const {
    for (std::size_t i = run.begin; i < run.end; ++i) {
      const double d = kind_ == Kind::points ? squared_distance(p, line_[i]) : squared_segment_distance(p, line_[i], line_[i + 1]);
      // The hinted run is scanned out of order, so a tie must be settled by the lower index. If
      // element 40 was found first and element 3 is equally near, 3 replaces it, as in a scan from
      // the start.
      if (d < best.squared || (d == best.squared && i < best.index)) best = {i, d};
    }
  }

  // A view only: the points must outlive the search and stay unchanged, since the boxes are built
  // once.
  std::span<const LocalPoint> line_;
  Kind kind_;
  std::vector<Box> runs_;
  std::vector<Box> blocks_;
  std::size_t hint_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Geometry

bool is_usable_fix(GeoPoint p) {
  // A fix with either coordinate exactly 0 is dropped, which is stricter than is_usable_timed_fix,
  // where both must be 0.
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

// x points east and y north. A degree of longitude shrinks with the cosine of the latitude, taken
// at the origin for the whole projection: at latitude 60 it counts half as many metres as a degree
// of latitude. The result is accurate only near the origin.
LocalPoint project_local(GeoPoint p, GeoPoint origin) {
  const double c = std::cos(origin.lat * kDegreesToRadians);
  return {(p.lon - origin.lon) * kMetresPerDegree * c, (p.lat - origin.lat) * kMetresPerDegree};
}

// Same formula as the single-point overload, with the cosine taken once; the two must stay equal
// so that points from either share a frame.
std::vector<LocalPoint> project_local(std::span<const GeoPoint> points, GeoPoint origin) {
  const double c = std::cos(origin.lat * kDegreesToRadians);
  std::vector<LocalPoint> out;
  out.reserve(points.size());
  for (const GeoPoint& p : points) {
    out.push_back({(p.lon - origin.lon) * kMetresPerDegree * c, (p.lat - origin.lat) * kMetresPerDegree});
  }
  return out;
}

// Inverts project_local only when given the same origin, because the longitude scale depends on
// the origin's latitude.
GeoPoint unproject_local(LocalPoint q, GeoPoint origin) {
  const double c = std::cos(origin.lat * kDegreesToRadians);
  return {q.y / kMetresPerDegree + origin.lat, q.x / (kMetresPerDegree * c) + origin.lon};
}

// Takes its values by copy, so a caller can keep its buffer and refill it. NaN stands for no
// median.
double median(std::vector<double> values) {
  return numeric::averaged_median(std::move(values)).value_or(std::numeric_limits<double>::quiet_NaN());
}

double point_segment_distance_m(LocalPoint p, LocalPoint a, LocalPoint b) {
  return std::sqrt(squared_segment_distance(p, a, b));
}

double distance_to_polyline_m(LocalPoint p, std::span<const LocalPoint> line) {
  if (line.empty()) return kInfinity;
  if (line.size() == 1) return planar_length(p.x - line[0].x, p.y - line[0].y);
  double best = kInfinity;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    best = std::min(best, point_segment_distance_m(p, line[i], line[i + 1]));
  }
  return best;
}

// A result of 0 means either a perfect fit or nothing to measure, so callers that care must check
// the sizes first.
double median_distance_to_polyline_m(std::span<const LocalPoint> points, std::span<const LocalPoint> line) {
  if (points.empty() || line.size() < 2) return 0.0;
  NearestSearch search(line, NearestSearch::Kind::segments);
  std::vector<double> distances;
  distances.reserve(points.size());
  for (const LocalPoint& p : points) distances.push_back(std::sqrt(search.nearest(p).squared));
  return median(std::move(distances));
}

double median_nearest_distance_m(std::span<const LocalPoint> points, std::span<const LocalPoint> targets) {
  if (points.empty() || targets.empty()) return 0.0;
  NearestSearch search(targets, NearestSearch::Kind::points);
  std::vector<double> distances;
  distances.reserve(points.size());
  for (const LocalPoint& p : points) distances.push_back(std::sqrt(search.nearest(p).squared));
  return median(std::move(distances));
}

// Places kLinePoints points at equal distances along the path, so that index j is the same share
// of the length on each resampled lap. Fewer than two points, or a path of no length, give none.
std::optional<std::vector<LocalPoint>> resample_by_arc_length(std::span<const LocalPoint> points) {
  const std::size_t n = points.size();
  if (n < 2) return std::nullopt;
  std::vector<double> cumulative(n, 0.0);
  for (std::size_t i = 1; i < n; ++i) {
    cumulative[i] = cumulative[i - 1] + planar_length(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
  }
  const double total = cumulative.back();
  if (total == 0.0) return std::nullopt;

  std::vector<LocalPoint> out;
  out.reserve(kLinePoints);
  for (std::size_t j = 0; j < kLinePoints; ++j) {
    const double s = (static_cast<double>(j) * total) / static_cast<double>(kLinePoints - 1);
    // Finds the first point at or beyond s, so s lies between points k - 1 and k. With cumulative
    // lengths 0, 10, 30 and s = 15, k is 2 and t below is 5 / 20 = 0.25.
    auto k = static_cast<std::size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), s) - cumulative.begin());
    // Rounding can put the last s just past the total, where the search returns n.
    k = std::min(k, n - 1);
    if (k == 0) {
      out.push_back(points[0]);
      continue;
    }
    const double gap = cumulative[k] - cumulative[k - 1];
    // Repeated points have no distance between them; without this test the division below would be
    // by zero.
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

// Takes the median of x and of y at each index over the chosen laps, so one lap that strays does
// not pull the line: x values 1, 2 and 50 give 2. Indices out of range and laps that cannot be
// resampled are passed over; if no lap is left there is no line.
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

// The share of the line's points that have a lap point within the radius. An empty lap leaves each
// distance infinite, so it covers nothing for a finite radius.
double lap_coverage_of_line(std::span<const LocalPoint> line, std::span<const LocalPoint> lap, double radius_m) {
  if (line.empty()) return 0.0;
  const double radius2 = radius_m * radius_m;
  NearestSearch search(lap, NearestSearch::Kind::points);
  std::size_t covered = 0;
  for (const LocalPoint& q : line) {
    if (search.nearest(q).squared <= radius2) ++covered;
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
  // The line and the laps must be projected around the same origin, or their distances would mean
  // nothing.
  const auto line = project_local(built->points, origin);
  std::vector<double> distances;
  distances.reserve(built->selected.size());
  for (std::size_t index : built->selected) {
    const auto kept = track_shape::finite_points(laps[index].points);
    distances.push_back(median_distance_to_polyline_m(project_local(kept, origin), line));
  }
  // Six times the typical lap's median distance, held between 6 and 15 m: 0.5 m gives 6, 2 m gives
  // 12, 4 m gives 15. The argument order matters for a NaN median: std::max then returns its first
  // argument, 6.
  const double tolerance = std::min(15.0, std::max(6.0, 6.0 * median(std::move(distances))));
  return SessionTrace{std::move(built->points), built->length_m, tolerance};
}

// ---------------------------------------------------------------------------------------------
// Lap validity

namespace {

// The position of each word is the value of its InvalidReason, used in both directions by to_text
// and parse_invalid_reason; reordering either side alone would swap the reasons.
constexpr std::array<std::string_view, 5> kReasonWords{"time_fragment", "gps_jump", "gps_far", "low_coverage",
                                                       "partial_lap"};

constexpr std::int32_t kFragmentMs = 15'000;
constexpr double kJumpM = 50.0;
// Used twice: a lap needs this many points to help build the reference, and to be compared with
// it.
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

// Dropped rows leave no mark, so fixes on either side of a gap become neighbours and their
// distance counts as one step in largest_step_m.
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

// Gives one entry for each lap, even one without fixes, so that indices still match the parsed
// laps.
std::vector<ValidityLap> validity_laps_of(std::span<const ParsedLap> laps) {
  std::vector<ValidityLap> out;
  out.reserve(laps.size());
  for (const ParsedLap& lap : laps) {
    out.push_back({usable_fixes_of(lap), lap_classifier::rule_lap_time_ms(lap.lap_time_ms), lap.partial});
  }
  return out;
}

std::vector<LapVerdict> judge_laps_validity(std::span<const ValidityLap> laps) {
  std::vector<LapVerdict> verdicts;
  if (laps.empty()) return verdicts;

  // The first lap with enough points supplies the origin for all laps. If none has enough, (0, 0)
  // stays, but then there is no reference line and the projected positions are not measured.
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
  // With fewer than three such laps there is no reference, and no lap can be judged gps_far or
  // low_coverage.
  if (reference_laps.size() >= kLeastReferenceLaps) reference = build_reference_line(projected, reference_laps);

  verdicts.reserve(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) verdicts.push_back(judge_lap_validity(laps[i], projected[i], reference));
  return verdicts;
}

// The first failing test gives the reason, and an empty verdict means valid. The points must be
// the lap's own fixes, projected around the reference's origin.
LapVerdict judge_lap_validity(const ValidityLap& lap, std::span<const LocalPoint> points,
                              const std::optional<std::vector<LocalPoint>>& reference) {
  if (lap.partial) return InvalidReason::partial_lap;
  if (lap.lap_time_ms < kFragmentMs) return InvalidReason::time_fragment;
  // Steps are measured on the sphere: the flat projection is distorted when no lap could give
  // the session a projection origin.
  if (lap.points.size() >= 2 && largest_step_m(lap.points) > kJumpM) return InvalidReason::gps_jump;
  const std::size_t n = points.size();
  // Too little to compare counts as valid, not as a failure.
  if (!reference || n < kLeastPoints) return std::nullopt;

  NearestSearch search(*reference, NearestSearch::Kind::points);
  std::size_t far = 0;
  for (const LocalPoint& p : points) {
    if (std::sqrt(search.nearest(p).squared) > kFarM) ++far;
  }
  // The share must exceed the limit: of 100 points, 10 far ones pass and 11 do not.
  if (static_cast<double>(far) / static_cast<double>(n) > kFarShare) return InvalidReason::gps_far;
  if (nearest_point_coverage(points, *reference) < kLeastCoverage) return InvalidReason::low_coverage;
  return std::nullopt;
}

// The share of reference points that are the nearest one to some lap point. Each lap point can hit
// only one, so 100 points against a reference of 400 reach at most 0.25. Standing still adds
// nothing, because repeated hits count once.
double nearest_point_coverage(std::span<const LocalPoint> points, std::span<const LocalPoint> reference) {
  if (reference.empty()) return 0.0;
  NearestSearch search(reference, NearestSearch::Kind::points);
  std::vector<bool> hit(reference.size(), false);
  std::size_t distinct = 0;
  for (const LocalPoint& p : points) {
    const std::size_t index = search.nearest(p).index;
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

  // Taken over all laps with rows, not just the racing ones, so offsets count from the start of
  // the session and are never negative.
  std::optional<Timestamp> earliest;
  for (const ParsedLap& lap : laps) {
    if (lap.rows.empty()) continue;
    const Timestamp start = lap.rows.front().timestamp;
    if (!earliest || start < *earliest) earliest = start;
  }
  if (!earliest) return out;

  for (std::size_t i = 0; i < laps.size(); ++i) {
    // A lap beyond the end of the flags counts as not racing.
    const bool is_racing = i < racing.size() && racing[i];
    const bool is_valid = i < verdicts.size() && !verdicts[i];
    if (!is_racing || !is_valid) continue;
    // The points are moved out of validity, which is allowed only because the verdicts are
    // complete and each lap is visited once.
    if (auto lap = measure_trace_lap(laps[i], std::move(validity[i].points), *earliest)) out.push_back(std::move(*lap));
  }
  return out;
}

std::optional<TraceLap> measure_trace_lap(const ParsedLap& lap, std::vector<GeoPoint> points, Timestamp earliest) {
  if (lap.rows.empty()) return std::nullopt;
  double length = 0.0;
  // Points into the vector, so the vector may be moved only after the loop. Points that are not
  // finite are left out of the length but stay in the returned lap.
  const GeoPoint* previous = nullptr;
  for (const GeoPoint& p : points) {
    if (!std::isfinite(p.lat) || !std::isfinite(p.lon)) continue;
    if (previous) length += haversine_m(*previous, p);
    previous = &p;
  }
  const auto offset = lap.rows.front().timestamp - earliest;
  // Whole seconds and the remainder are converted apart, so that a long offset keeps its fraction:
  // 1.5 s becomes 1 + 500,000,000 / 1e9.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(offset);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(offset - whole);
  const double offset_s = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
  return TraceLap{std::move(points), length, offset_s};
}

}  // namespace corvale_core::lap_validity
