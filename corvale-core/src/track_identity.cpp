/*
 * Decides which known track a session was driven on, using its first GPS fix, the shape of its
 * laps and whatever track the session already claims. Candidates near the fix come first. When
 * there is a trace and a near candidate has a footprint, that footprint becomes a grid of
 * distances, the trace is shifted to fit it, and order-aware coverage in both directions plus
 * length and driving direction give a verdict; otherwise distance alone decides. A claimed name is
 * weighed against that GPS result, while a chosen track is only checked and can be marked but not
 * replaced. The two input builders at the end prepare what decide_track_identity takes, and
 * nothing is remembered between calls.
 */
#include "track_identity.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/json/value.hpp"
#include "base/numeric.hpp"
#include "lap_classifier.hpp"

namespace corvale_core {

// A missing channel gives nullptr, a present but empty one a pointer to an empty vector. The
// pointer aims into this map, so it must not be used after the map is gone.
const std::vector<double>* ChannelSeriesMap::find(std::string_view key) const {
  auto it = channels.find(key);
  return it == channels.end() ? nullptr : &it->second;
}

}  // namespace corvale_core

namespace corvale_core::track_identity {

using lap_validity::haversine_m;
using lap_validity::is_usable_fix;

namespace {

// Start value of the running minima, and the mark for a grid node or alignment position that
// nothing has reached yet.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Replaces the running minimum only with a smaller number, so NaN never does.
void lower_to(double& minimum, double value) {
  if (value < minimum) minimum = value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Footprints and candidates

namespace {


// A JSON number as a finite 64-bit float, integers converted.
std::optional<double> finite_number(const json::JsonValue& value) {
  if (!value.is_number()) return std::nullopt;
  const auto number = value.as_f64();
  // Infinite and NaN values are refused here, so the point reader needs no further check on its
  // coordinates.
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

// The distance from the fix to a reference position, lowered to the nearest outline point.
double distance_to_track_m(double lat, double lon, const std::optional<TrackFootprint>& footprint, GeoPoint fix) {
  // Starting from the reference position means an outline can only shorten the distance: a
  // reference 900 m away with an outline point 120 m away gives 120 m.
  double distance = haversine_m(fix, {lat, lon});
  if (!footprint) return distance;
  // fmin ignores a NaN operand, so a single unusable outline point does not spoil the result.
  for (const GeoPoint& p : footprint->points) distance = std::fmin(distance, haversine_m(fix, p));
  return distance;
}

}  // namespace

// Yields either a complete footprint or an error text. The points are read before the other values
// are looked at, so a malformed point is reported even when a value is missing as well.
std::expected<TrackFootprint, std::string> read_footprint_points_json(const json::JsonValue& points,
                                                                      std::optional<double> lap_m,
                                                                      std::optional<double> radius_m,
                                                                      std::optional<std::int64_t> sessions,
                                                                      std::optional<bool> single_device) {
  const json::JsonArray* array = points.as_array();
  if (!array) return std::unexpected("points are not an array");
  if (array->empty()) return std::unexpected("fewer than 3 points");
  TrackFootprint footprint;
  footprint.points.reserve(array->size());
  for (const json::JsonValue& element : *array) {
    const json::JsonArray* pair = element.as_array();
    // An element must hold exactly two numbers, latitude first. The null test comes first in the
    // condition, so an element that is no array at all ends in the same error as a wrong length.
    const auto lat = pair && pair->size() == 2 ? finite_number((*pair)[0]) : std::nullopt;
    const auto lon = pair && pair->size() == 2 ? finite_number((*pair)[1]) : std::nullopt;
    if (!lat || !lon) return std::unexpected("a point is not a pair of finite numbers");
    footprint.points.push_back({*lat, *lon});
  }
  if (footprint.points.size() < 3) return std::unexpected("fewer than 3 points");
  if (!lap_m || !radius_m || !sessions) return std::unexpected("a footprint value is missing");
  // The finite tests are needed beside the sign tests because infinity would pass "greater than 0"
  // and later distort the tolerance and the length comparison.
  const bool positive = std::isfinite(*lap_m) && *lap_m > 0 && std::isfinite(*radius_m) && *radius_m > 0;
  if (!positive || *sessions < 1) return std::unexpected("a footprint value is out of range");
  footprint.lap_m = *lap_m;
  footprint.radius_m = *radius_m;
  footprint.sessions = *sessions;
  // The device flag is the one value that may be absent; absent counts as false.
  footprint.single_device = single_device.value_or(false);
  return footprint;
}

// One candidate per row, in row order and without any distance filter; near_candidates applies
// that once a fix is known.
std::vector<TrackCandidate> collect_track_candidates(std::span<const CachedTrack> rows) {
  std::vector<TrackCandidate> candidates;
  candidates.reserve(rows.size());
  for (const CachedTrack& row : rows) {
    candidates.push_back({row.track.name, row.footprint, row.track.id, row.track.lat, row.track.lon, row.several_layouts});
  }
  return candidates;
}

double candidate_distance_m(const TrackCandidate& candidate, GeoPoint fix) {
  return distance_to_track_m(candidate.lat, candidate.lon, candidate.footprint, fix);
}

// The results point into the given candidates, which must therefore stay alive and unmoved while
// the list is in use. A NaN distance fails the comparison and drops the candidate.
std::vector<NearCandidate> near_candidates(std::span<const TrackCandidate> candidates, GeoPoint fix) {
  std::vector<NearCandidate> near;
  for (const TrackCandidate& candidate : candidates) {
    const double d = candidate_distance_m(candidate, fix);
    if (d <= kNearRadiusM) near.push_back({&candidate, d});
  }
  return near;
}

std::vector<CachedTrack> rank_track_candidates(std::vector<CachedTrack> tracks, GeoPoint position) {
  std::vector<std::pair<double, CachedTrack>> kept;
  for (CachedTrack& track : tracks) {
    // The cheap test on the reference position runs before the walk over the outline, so a track
    // beyond this radius is dropped even if part of its outline is close. The negated form also
    // drops a NaN distance.
    if (!(haversine_m(position, {track.track.lat, track.track.lon}) <= kRankRadiusM)) continue;
    const double d = distance_to_track_m(track.track.lat, track.track.lon, track.footprint, position);
    if (!(d <= kNearRadiusM)) continue;
    kept.emplace_back(d, std::move(track));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    const int order = numeric::total_order_compare(a.first, b.first);
    if (order != 0) return order < 0;
    // Equal distances fall back to the id, so the ranking does not depend on the order in which
    // the tracks arrived.
    return a.second.track.id < b.second.track.id;
  });
  std::vector<CachedTrack> ranked;
  ranked.reserve(kept.size());
  for (auto& entry : kept) ranked.push_back(std::move(entry.second));
  return ranked;
}

// ---------------------------------------------------------------------------------------------
// Stored GPS inputs

namespace {

std::optional<double> first_finite(const std::vector<double>* series) {
  if (!series) return std::nullopt;
  for (double v : *series) {
    if (std::isfinite(v)) return v;
  }
  return std::nullopt;
}

// Pairs the two channels by index up to the shorter one. Unusable fixes are left out, so an index
// into the result no longer matches an index into the lap's other channels.
std::vector<GeoPoint> usable_fixes_of(const ChannelSeriesMap& lap) {
  std::vector<GeoPoint> fixes;
  const auto* lats = lap.find("gps_lat");
  const auto* lons = lap.find("gps_lon");
  if (!lats || !lons) return fixes;
  const std::size_t n = std::min(lats->size(), lons->size());
  for (std::size_t i = 0; i < n; ++i) {
    const GeoPoint p{(*lats)[i], (*lons)[i]};
    if (is_usable_fix(p)) fixes.push_back(p);
  }
  return fixes;
}

}  // namespace

// The id, the racing type and the valid flag must all hold on the same row. A lap without any row
// counts as not racing.
bool racing_and_valid(const ChannelSeriesMap& lap, std::span<const StoredLapRow> rows) {
  const std::string id = to_string(lap.lap_id);
  return std::any_of(rows.begin(), rows.end(), [&](const StoredLapRow& row) {
    return row.id == id && row.lap_type == "racing" && row.is_valid;
  });
}

// Works in two passes, because the session start is the earliest time of all laps, racing or not.
// With laps starting at 12, 100 and 190 s and only the last two racing, the traces get offsets 88
// and 178 s rather than 0 and 90.
std::vector<TraceLap> stored_trace_laps(std::span<const FlaggedLap> laps) {
  std::vector<TraceLap> out;
  std::optional<double> session_start;
  for (const FlaggedLap& flagged : laps) {
    const auto start = first_finite(flagged.lap->find(kTimeChannelKey));
    if (start && (!session_start || numeric::total_order_less(*start, *session_start))) session_start = start;
  }
  // Without a finite time in any lap no offset can be formed, so no lap is returned.
  if (!session_start) return out;

  for (const FlaggedLap& flagged : laps) {
    if (!flagged.racing_and_valid) continue;
    const ChannelSeriesMap& lap = *flagged.lap;
    // Only a missing channel skips the lap. A lap that has both channels but no usable fix still
    // passes, with no points and length 0.
    if (!lap.find("gps_lat") || !lap.find("gps_lon")) continue;
    const auto start = first_finite(lap.find(kTimeChannelKey));
    if (!start) continue;
    TraceLap trace{usable_fixes_of(lap), 0.0, *start - *session_start};
    // The length joins neighbouring usable fixes by straight lines, so a stretch of dropped fixes
    // is bridged rather than left out.
    for (std::size_t i = 1; i < trace.points.size(); ++i) trace.length_m += haversine_m(trace.points[i - 1], trace.points[i]);
    out.push_back(std::move(trace));
  }
  return out;
}

// Fixes follow the order of lap_ids, and an id listed twice contributes twice.
std::vector<GeoPoint> stored_lap_fixes(std::span<const Uuid> lap_ids, std::span<const ChannelSeriesMap> laps,
                                       std::optional<std::size_t> limit) {
  std::vector<GeoPoint> fixes;
  // The limit counts ids, not laps found: with a limit of 2 and an unknown first id, at most one
  // lap contributes. The minimum also keeps first(count) within the span, as it requires.
  const std::size_t count = limit ? std::min(*limit, lap_ids.size()) : lap_ids.size();
  for (const Uuid& id : lap_ids.first(count)) {
    auto lap = std::find_if(laps.begin(), laps.end(), [&](const ChannelSeriesMap& m) { return m.lap_id == id; });
    if (lap == laps.end()) continue;
    const auto lap_fixes = usable_fixes_of(*lap);
    fixes.insert(fixes.end(), lap_fixes.begin(), lap_fixes.end());
  }
  return fixes;
}

std::vector<Uuid> parse_lap_ids(std::span<const std::string> texts) {
  constexpr std::size_t kHyphenatedLength = 36;
  std::vector<Uuid> ids;
  for (const std::string& text : texts) {
    // Only texts of the hyphenated length reach the parser. Texts that fail either step are
    // dropped silently, so the result may be shorter than the input and indices do not correspond.
    if (text.size() != kHyphenatedLength) continue;
    if (auto id = parse_uuid(text)) ids.push_back(*id);
  }
  return ids;
}

std::vector<std::string_view> unavailable_track_sections(bool leave_out_sectors) {
  // The returned views point to these static literals and stay valid after the call.
  static constexpr std::array<std::string_view, 9> kSections{
      "cloud_stats", "source", "official_metadata", "sectors", "records", "overrides", "canonical_line_edit",
      "proposal_review", "satellite_map"};
  std::vector<std::string_view> sections;
  for (std::string_view section : kSections) {
    if (leave_out_sectors && section == "sectors") continue;
    sections.push_back(section);
  }
  return sections;
}

// ---------------------------------------------------------------------------------------------
// Distance field and trace alignment

namespace {

constexpr double kFirstCellM = 2.0;
constexpr double kCellGrowth = 1.5;
// Bounds the memory of one field: about two million doubles are some 16 MB. The ceiling applies to
// grid intervals; the stored nodes are one more along each axis.
constexpr double kMostCells = 2'000'000.0;
constexpr std::ptrdiff_t kBandCells = 2;
constexpr double kDiagonal = 1.4142135623730951;
// Scores closer together than this count as equal, so rounding noise cannot decide between two
// shifts.
constexpr double kScoreTolerance = 1e-12;
constexpr double kFineStepM = 0.5;
constexpr double kFinestStepM = 0.1;
constexpr int kFinestSteps = 5;

// An empty axis gives a top of -1, which is raised to 0 because std::clamp requires its lower
// bound not to exceed the upper one.
std::ptrdiff_t clamp_index(double value, std::size_t count) {
  const double top = static_cast<double>(count) - 1.0;
  return static_cast<std::ptrdiff_t>(std::clamp(value, 0.0, std::max(top, 0.0)));
}

// Writes exact distances around each outline segment, in its bounding box widened by two cells.
// With 2 m cells, a segment from 10 to 13 m past x0 covers columns floor(5) - 2 = 3 to ceil(6.5) +
// 2 = 9. The clamp keeps the box on the grid.
void fill_exact_band(DistanceField& field) {
  const auto& outline = field.outline;
  for (std::size_t k = 0; k + 1 < outline.size(); ++k) {
    const LocalPoint a = outline[k];
    const LocalPoint b = outline[k + 1];
    const auto c0 = clamp_index(std::floor((std::min(a.x, b.x) - field.x0) / field.cell_m) - kBandCells, field.columns);
    const auto c1 = clamp_index(std::ceil((std::max(a.x, b.x) - field.x0) / field.cell_m) + kBandCells, field.columns);
    const auto r0 = clamp_index(std::floor((std::min(a.y, b.y) - field.y0) / field.cell_m) - kBandCells, field.rows);
    const auto r1 = clamp_index(std::ceil((std::max(a.y, b.y) - field.y0) / field.cell_m) + kBandCells, field.rows);
    for (auto r = r0; r <= r1; ++r) {
      for (auto c = c0; c <= c1; ++c) {
        const LocalPoint node{field.x0 + static_cast<double>(c) * field.cell_m, field.y0 + static_cast<double>(r) * field.cell_m};
        // Boxes of neighbouring segments overlap, so a node is visited several times and has to
        // keep the smallest distance rather than the last.
        lower_to(field.values[static_cast<std::size_t>(r) * field.columns + static_cast<std::size_t>(c)],
                 lap_validity::point_segment_distance_m(node, a, b));
      }
    }
  }
}

// Two chamfer passes spread the band's distances over the rest of the grid.
void sweep(DistanceField& field) {
  // Needs the exact band in place, since an all-infinite grid would stay infinite. The first pass
  // carries values right and down, the second left and up; each reads neighbours it has already
  // updated. With 2 m cells, a node three steps beside one holding 0 gets 6 m, and a diagonal step
  // adds about 2.83 m.
  const std::size_t columns = field.columns;
  const std::size_t rows = field.rows;
  const double straight = field.cell_m;
  const double diagonal = kDiagonal * field.cell_m;
  auto at = [&](std::size_t r, std::size_t c) -> double& { return field.values[r * columns + c]; };
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      double& v = at(r, c);
      if (c > 0) lower_to(v, at(r, c - 1) + straight);
      // The first row has none above it, and r - 1 would wrap around because the index is
      // unsigned.
      if (r == 0) continue;
      lower_to(v, at(r - 1, c) + straight);
      if (c > 0) lower_to(v, at(r - 1, c - 1) + diagonal);
      if (c + 1 < columns) lower_to(v, at(r - 1, c + 1) + diagonal);
    }
  }
  // The test before the decrement lets the unsigned counter run down to 0 and stop there.
  for (std::size_t r = rows; r-- > 0;) {
    for (std::size_t c = columns; c-- > 0;) {
      double& v = at(r, c);
      if (c + 1 < columns) lower_to(v, at(r, c + 1) + straight);
      if (r + 1 == rows) continue;
      lower_to(v, at(r + 1, c) + straight);
      if (c > 0) lower_to(v, at(r + 1, c - 1) + diagonal);
      if (c + 1 < columns) lower_to(v, at(r + 1, c + 1) + diagonal);
    }
  }
}

}  // namespace

// The first outline point becomes the origin of the local plane, and whatever is measured against
// the field must be projected from that same origin. An empty footprint or an extent that is not
// finite returns a field without values, for which every lookup answers infinity.
DistanceField footprint_distance_field(const TrackFootprint& footprint, double margin_m) {
  DistanceField field;
  if (footprint.points.empty()) return field;
  field.origin = footprint.points.front();
  field.outline = lap_validity::project_local(footprint.points, field.origin);

  double min_x = kInfinity, max_x = -kInfinity, min_y = kInfinity, max_y = -kInfinity;
  for (const LocalPoint& p : field.outline) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  const double width = (max_x - min_x) + 2.0 * margin_m;
  const double height = (max_y - min_y) + 2.0 * margin_m;
  // Coordinates far beyond the globe overflow the projection; no grid can hold such an outline,
  // and the growing cell would never bring an infinite extent under the cell ceiling.
  if (!std::isfinite(width) || !std::isfinite(height)) return field;
  double cell = kFirstCellM;
  double cx = std::ceil(width / cell);
  double cy = std::ceil(height / cell);
  // Coarsens the cell until the grid fits. A 6,000 by 4,000 m extent needs 3,000 x 2,000 cells at
  // 2 m, then 2,000 x 1,334 at 3 m, and settles at 4.5 m with 1,334 x 889, about 1.19 million.
  while (cx * cy > kMostCells) {
    cell *= kCellGrowth;
    cx = std::ceil(width / cell);
    cy = std::ceil(height / cell);
  }
  field.cell_m = cell;
  // Values sit on the nodes, not in the cells, so ten intervals need eleven columns.
  field.columns = static_cast<std::size_t>(std::max(cx, 0.0)) + 1;
  field.rows = static_cast<std::size_t>(std::max(cy, 0.0)) + 1;
  field.x0 = min_x - margin_m;
  field.y0 = min_y - margin_m;
  // Infinity lets lower_to accept the first real distance at each node. The exact band must then
  // be filled before the sweep spreads it.
  field.values.assign(field.columns * field.rows, kInfinity);
  fill_exact_band(field);
  sweep(field);
  return field;
}

namespace {

// The field's view of one point; kept in line with the shift search, its innermost loop. When the
// distance beyond the grid alone reaches `enough`, that distance is given as it stands: the
// value inside the grid could only add to it.
inline double distance_in_field(const DistanceField& field, LocalPoint p, double enough = kInfinity) {
  if (field.values.empty()) return kInfinity;
  const double gx = (p.x - field.x0) / field.cell_m;
  const double gy = (p.y - field.y0) / field.cell_m;
  // NaN has to leave here, because the conversion to an index further down is undefined for it.
  if (std::isnan(gx) || std::isnan(gy)) return std::numeric_limits<double>::quiet_NaN();
  const double fx = std::clamp(gx, 0.0, static_cast<double>(field.columns - 1));
  const double fy = std::clamp(gy, 0.0, static_cast<double>(field.rows - 1));
  // How far the point lies beyond the grid in metres, 0 inside it; the clamped point on the edge
  // then stands in for the lookup.
  const double outside = (gx == fx && gy == fy) ? 0.0 : lap_validity::planar_length(field.cell_m * (gx - fx), field.cell_m * (gy - fy));
  if (outside >= enough) return outside;

  // The lower corner stops at the second-last column so that a right neighbour exists. With 11
  // columns and fx = 10 this gives i = 9 and u = 1, which reads the last column in full. A
  // one-column grid uses column 0 on both sides.
  const std::size_t i = std::min(static_cast<std::size_t>(fx), field.columns >= 2 ? field.columns - 2 : 0);
  const std::size_t j = std::min(static_cast<std::size_t>(fy), field.rows >= 2 ? field.rows - 2 : 0);
  const std::size_t i1 = std::min(i + 1, field.columns - 1);
  const std::size_t j1 = std::min(j + 1, field.rows - 1);
  const double u = fx - static_cast<double>(i);
  const double v = fy - static_cast<double>(j);
  auto at = [&](std::size_t c, std::size_t r) { return field.values[r * field.columns + c]; };
  // Bilinear blend of the four surrounding nodes: a quarter of the way between nodes holding 4 and
  // 8 m the result is 5 m.
  const double inside = at(i, j) * (1 - u) * (1 - v) + at(i1, j) * u * (1 - v) + at(i, j1) * (1 - u) * v + at(i1, j1) * u * v;
  // Outside the grid the sum follows a path through the grid edge, which can be longer than the
  // direct way to the outline.
  return outside + inside;
}

}  // namespace

double field_distance_m(const DistanceField& field, LocalPoint p) { return distance_in_field(field, p); }

namespace {

// The sum of the points' capped distances, in point order. Gives none as soon as the partial mean
// exceeds `give_up_above`: distances are never negative, so the full mean could only be larger.
std::optional<double> capped_distance_sum(std::span<const LocalPoint> points, const DistanceField& field, Shift shift,
                                          double cap_m, double give_up_above) {
  // The sum is divided by the full point count, not by the points seen so far, so it is a lower
  // bound of the final mean. Testing after points 8, 16, 24 and so on keeps the test out of most
  // steps.
  constexpr std::size_t kCheckEvery = 8;
  const auto n = static_cast<double>(points.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Passing the cap as the cut-off does not change the sum: a distance returned early is at
    // least the cap and is cut down to it anyway.
    const double d = distance_in_field(field, {points[i].x + shift.dx, points[i].y + shift.dy}, cap_m);
    // A point without a usable distance costs as much as a far one, so it cannot make a shift look
    // better.
    sum += std::isnan(d) ? cap_m : std::min(d, cap_m);
    if (i % kCheckEvery == kCheckEvery - 1 && sum / n > give_up_above) return std::nullopt;
  }
  return sum;
}

}  // namespace

double mean_capped_distance(std::span<const LocalPoint> points, const DistanceField& field, Shift shift, double cap_m) {
  // With an infinite limit the sum is never abandoned, so the optional holds a value. No points
  // would give 0 / 0, which best_trace_shift avoids by returning first.
  const double sum = *capped_distance_sum(points, field, shift, cap_m, kInfinity);
  return sum / static_cast<double>(points.size());
}

// Searches from coarse to fine for the shift with the smallest mean capped distance. The unshifted
// trace is scored first, so another shift has to beat it by more than the tolerance. An empty
// trace gets no shift.
Shift best_trace_shift(std::span<const LocalPoint> points, const DistanceField& field, double radius_m, double step_m,
                       double cap_m) {
  if (points.empty()) return {};
  const auto n = static_cast<double>(points.size());
  Shift best{};
  double best_score = mean_capped_distance(points, field, best, cap_m);
  auto consider = [&](Shift c) {
    // The limit also applies to the two refining rounds, so the final shift stays within the
    // radius even when the coarse best lies at its rim.
    if (c.dx * c.dx + c.dy * c.dy > radius_m * radius_m) return;
    // A shift whose partial score already lies clear of the best can neither beat nor tie it.
    const auto sum = capped_distance_sum(points, field, c, cap_m, best_score + 2.0 * kScoreTolerance);
    if (!sum) return;
    const double score = *sum / n;
    const bool better = score < best_score - kScoreTolerance;
    // Among equally good shifts the smaller one wins, so the order of the search does not favour a
    // needless move.
    const bool nearer_tie = std::abs(score - best_score) <= kScoreTolerance && std::hypot(c.dx, c.dy) < std::hypot(best.dx, best.dy);
    if (better || nearer_tie) {
      best = c;
      best_score = score;
    }
  };
  // The centre is taken by value on purpose: consider() changes best while the loops run, and a
  // reference would move the grid in the middle of the search.
  auto search = [&](Shift centre, double step, int steps) {
    for (int i = -steps; i <= steps; ++i) {
      for (int j = -steps; j <= steps; ++j) consider({centre.dx + step * j, centre.dy + step * i});
    }
  };
  // Scans a square of steps around zero, of which consider() keeps the circle. A 30 m radius with
  // 5 m steps gives 6 steps each way, 13 x 13 shifts before that cut.
  search({}, step_m, numeric::round_to<int>(radius_m / step_m));
  // Twice the coarse step, taken in half metres, reaches one coarse step each way: 5 m gives 10
  // steps of 0.5 m, so no gap is left between coarse positions.
  search(best, kFineStepM, numeric::round_to<int>(step_m * 2.0));
  // Five steps of 0.1 m reach one half-metre step each way.
  search(best, kFinestStepM, kFinestSteps);
  return best;
}

// The points come back unshifted beside the shift, and the caller has to add it. They are
// projected from the field's origin, without which the two would not share coordinates.
std::pair<std::vector<LocalPoint>, Shift> align_trace_to_field(const SessionTrace& trace, const DistanceField& field) {
  auto points = lap_validity::project_local(trace.points, field.origin);
  const Shift shift = best_trace_shift(points, field);
  return {std::move(points), shift};
}

// ---------------------------------------------------------------------------------------------
// Loop coverage and the shape verdict

namespace {

constexpr double kLeastPerimeterM = 100.0;
constexpr double kLagWindowM = 10.0;
// Limits what one point can add to the alignment cost, so a stray fix cannot push the whole path
// elsewhere.
constexpr double kMatchCapM = 30.0;
constexpr std::size_t kStartPositions = 3;
constexpr double kFarM = 75.0;
// More than a quarter of far points refutes, while a match allows at most a tenth. A share such as
// 0.18 does neither and leaves the verdict unsure.
constexpr double kRefutingFarShare = 0.25;
constexpr double kRefutingLengthDiff = 0.15;
constexpr double kMatchCoverage = 0.9;
constexpr double kMatchFarShare = 0.1;
constexpr double kMatchGapM = 30.0;
constexpr double kMatchShiftM = 30.0;
constexpr double kLeastAreaShare = 0.1;

// Treats the points as a closed ring: the last segment leads back to the first point.
double segment_length(std::span<const LocalPoint> loop, std::size_t k) {
  const LocalPoint& a = loop[k];
  const LocalPoint& b = loop[(k + 1) % loop.size()];
  return lap_validity::planar_length(b.x - a.x, b.y - a.y);
}

double perimeter(std::span<const LocalPoint> loop) {
  if (loop.size() < 2) return 0.0;
  double sum = 0.0;
  for (std::size_t k = 0; k < loop.size(); ++k) sum += segment_length(loop, k);
  return sum;
}

// The % operator keeps the sign of a negative index, hence the added m: index -1 with m = 5 gives
// 4. m must not be 0.
std::size_t wrap(std::ptrdiff_t index, std::size_t m) {
  const auto mm = static_cast<std::ptrdiff_t>(m);
  return static_cast<std::size_t>(((index % mm) + mm) % mm);
}

// A count from a ceiling that may be NaN (0) or beyond range (saturated).
std::ptrdiff_t ceil_count(double value) { return numeric::saturating_cast<std::ptrdiff_t>(std::ceil(value)); }

// The longest run of steady steps around the circle: its start and length.
std::pair<std::size_t, std::size_t> longest_steady_run(const std::vector<bool>& steady) {
  const std::size_t n = steady.size();
  const auto first_unsteady = std::find(steady.begin(), steady.end(), false);
  // With no unsteady step the whole ring is one run and there is no natural place to start.
  if (first_unsteady == steady.end()) return {0, n};
  const auto u = static_cast<std::size_t>(first_unsteady - steady.begin());
  std::size_t best_start = 0, best_length = 0, run_start = 0, run_length = 0;
  // Starts just after an unsteady step so that a run across the end of the vector is not split,
  // and visits that step last so that it closes the final run. For steady, unsteady, steady,
  // steady the walk goes 2, 3, 0, 1 and finds start 2, length 3.
  for (std::size_t j = 1; j <= n; ++j) {
    const std::size_t i = (u + j) % n;
    if (steady[i]) {
      if (run_length == 0) run_start = i;
      ++run_length;
      continue;
    }
    if (run_length > best_length) {
      best_start = run_start;
      best_length = run_length;
    }
    run_length = 0;
  }
  return {best_start, best_length};
}

// Distances from each point of a to each segment of b, row by row.
std::vector<double> distance_table(std::span<const LocalPoint> a, std::span<const LocalPoint> b) {
  // Holds a value for each pair, so memory and time grow with the product of both point counts.
  const std::size_t m = b.size();
  std::vector<double> table(a.size() * m);
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t k = 0; k < m; ++k) {
      table[i * m + k] = lap_validity::point_segment_distance_m(a[i], b[k], b[(k + 1) % m]);
    }
  }
  return table;
}

// The verdict once the driving directions are weighed: unknown directions leave it unsure,
// opposite directions refute, and a large shift keeps a matching geometry unsure.
ShapeVerdict weigh_directions(LoopDirection trace, LoopDirection footprint, ShapeVerdict geometry, double shift_m) {
  // The order matters: an unknown direction is handled before the comparison, so it cannot be
  // taken for an opposite one.
  if (trace == LoopDirection::Unknown || footprint == LoopDirection::Unknown) return ShapeVerdict::Unsure;
  if (trace != footprint) return ShapeVerdict::Mismatch;
  return shift_m > kMatchShiftM ? ShapeVerdict::Unsure : geometry;
}

}  // namespace

std::string_view to_text(LoopDirection direction) {
  switch (direction) {
    case LoopDirection::Clockwise: return "Clockwise";
    case LoopDirection::CounterClockwise: return "CounterClockwise";
    case LoopDirection::Unknown: return "Unknown";
  }
  return "";
}

std::string_view to_text(ShapeVerdict verdict) {
  switch (verdict) {
    case ShapeVerdict::Match: return "Match";
    case ShapeVerdict::Mismatch: return "Mismatch";
    case ShapeVerdict::Unsure: return "Unsure";
  }
  return "";
}

// Measures how much of loop a lies within the tolerance of loop b when a's points must meet b's
// segments in driving order, so a stretch that merely passes near another part of b earns nothing.
// Nearest segments give the relative direction and a starting place, a minimum-cost alignment
// follows b from there, and the path read back marks the covered points. The result is not
// symmetric in a and b.
LoopCoverage loop_coverage(std::span<const LocalPoint> a, std::span<const LocalPoint> b, double tolerance_m) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  LoopCoverage result;
  if (n == 0) return result;
  result.covered.assign(n, false);
  const double pa = perimeter(a);
  const double pb = perimeter(b);
  // Loops that are too short or not measurable leave every point uncovered. The negated
  // comparisons send a NaN perimeter the same way.
  if (m < 2 || !(pa >= kLeastPerimeterM) || !(pb >= kLeastPerimeterM)) return result;

  const auto distances = distance_table(a, b);
  auto d = [&](std::size_t i, std::size_t k) { return distances[i * m + k]; };

  // Each point's nearest segment, and how far along b the next point's nearest segment lies.
  std::vector<std::size_t> best(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 1; k < m; ++k) {
      // The strict comparison keeps the lowest index when two segments are equally near.
      if (numeric::total_order_less(d(i, k), d(i, best[i]))) best[i] = k;
    }
  }
  const auto mm = static_cast<std::ptrdiff_t>(m);
  std::vector<std::ptrdiff_t> step(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto s = static_cast<std::ptrdiff_t>(wrap(static_cast<std::ptrdiff_t>(best[(i + 1) % n]) - static_cast<std::ptrdiff_t>(best[i]), m));
    // Turns the forward step into the shorter signed one. With 100 segments, going from 98 to 1
    // gives 3, and going from 1 to 98 gives 97, which becomes -3.
    if (s > mm / 2) s -= mm;
    step[i] = s;
  }

  const double b_segment = pb / static_cast<double>(m);
  const double a_segment = pa / static_cast<double>(n);
  // Translates the lag from metres into segments of average length: 4 m segments give ceil(2.5) =
  // 3. The bounds keep at least one segment of slack and at most one full turn.
  std::ptrdiff_t window = ceil_count(kLagWindowM / b_segment);
  window = std::clamp<std::ptrdiff_t>(window, 1, mm);
  // The largest step still counted as steady. With points of a 12 m apart and 4 m segments it is 9
  // + 2 = 11 segments, held to one turn; a NaN quotient falls back to 2.
  const double spread = std::ceil(3.0 * a_segment / b_segment);
  const std::ptrdiff_t jump = std::isnan(spread) ? std::min<std::ptrdiff_t>(mm, 2)
                                                 : static_cast<std::ptrdiff_t>(std::min(static_cast<double>(mm), spread + 2.0));

  std::vector<bool> steady(n);
  // A larger step means that the nearest segment leapt to another part of b, as happens where two
  // stretches run close together.
  for (std::size_t i = 0; i < n; ++i) steady[i] = std::abs(step[i]) <= jump;
  const auto [run_start, run_length] = longest_steady_run(steady);
  std::ptrdiff_t run_sum = 0;
  for (std::size_t j = 0; j < run_length; ++j) run_sum += step[(run_start + j) % n];
  // Only the steady run is summed, so such leaps cannot turn the sign. A negative sum means that a
  // runs against the segment order of b.
  const bool reversed = run_length > 0 && run_sum < 0;

  // The walk starts in the middle of the steady run, one segment behind its match on b.
  const std::size_t a0 = (run_start + run_length / 2) % n;
  const auto b0 = static_cast<std::ptrdiff_t>(best[a0]);
  // One full turn plus three, so the first three segments appear again at the end and the walk can
  // finish where it began. With m = 5 and b0 = 0 the forward sequence is 4, 0, 1, 2, 3, 4, 0, 1.
  const std::size_t positions = m + 3;
  std::vector<std::size_t> seq(positions);
  for (std::size_t p = 0; p < positions; ++p) {
    const auto pp = static_cast<std::ptrdiff_t>(p);
    seq[p] = reversed ? wrap(b0 + 1 - pp, m) : wrap(b0 - 1 + pp, m);
  }

  // A point may match any of the window's segments that end at segment k in driving order.
  std::vector<double> lagged(n * m, kInfinity);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < m; ++k) {
      double minimum = kInfinity;
      // Looks back along the driving direction: with a window of 3 going forward, segment k also
      // stands for k - 1, k - 2 and k - 3. This absorbs a small lag between the two loops without
      // letting the alignment itself go backwards.
      for (std::ptrdiff_t l = 0; l <= window; ++l) {
        const auto kk = static_cast<std::ptrdiff_t>(k);
        lower_to(minimum, d(i, reversed ? wrap(kk + l, m) : wrap(kk - l, m)));
      }
      lagged[i * m + k] = minimum;
    }
  }
  auto c = [&](std::size_t i, std::size_t p) { return lagged[i * m + seq[p]]; };

  // Monotone alignment of a's points onto the sequence.
  std::vector<std::uint32_t> from(n * positions, 0);
  // cost[p] is the lowest total for the points aligned so far when the latest one sits at position
  // p.
  std::vector<double> cost(positions, kInfinity);
  std::vector<double> next(positions);
  // The first point may only sit one segment behind its nearest match, on it or one ahead. The
  // remaining positions start as unreachable.
  for (std::size_t p = 0; p < kStartPositions && p < positions; ++p) cost[p] = std::min(c(a0, p), kMatchCapM);
  for (std::size_t r = 1; r < n; ++r) {
    const std::size_t ar = (a0 + r) % n;
    // The cheapest predecessor at or before p. Carrying it along lets a point stay or skip ahead
    // but not go back, and takes one pass per point instead of one per pair of positions.
    double prefix = kInfinity;
    std::uint32_t prefix_at = 0;
    for (std::size_t p = 0; p < positions; ++p) {
      if (cost[p] < prefix) {
        prefix = cost[p];
        prefix_at = static_cast<std::uint32_t>(p);
      }
      // Remembers the predecessor's position, from which the finished path is read back.
      from[r * positions + p] = prefix_at;
      next[p] = std::isfinite(prefix) ? prefix + std::min(c(ar, p), kMatchCapM) : kInfinity;
    }
    std::swap(cost, next);
  }
  std::size_t position = 0;
  for (std::size_t p = 1; p < positions; ++p) {
    // The end is left free: whichever final position has the lowest total closes the path, and
    // ties keep the earlier one.
    if (numeric::total_order_less(cost[p], cost[position])) position = p;
  }

  std::size_t count = 0;
  // Follows the path from the last point to the first. The position must be used for the current
  // point before it is replaced by its predecessor's.
  for (std::size_t r = n; r-- > 0;) {
    const std::size_t ar = (a0 + r) % n;
    // The uncapped distance is tested, so a tolerance above the alignment cap still works.
    const bool covered = c(ar, position) <= tolerance_m;
    result.covered[ar] = covered;
    if (covered) ++count;
    if (r > 0) position = from[r * positions + position];
  }
  // The share counts points, not metres: 45 of 50 points give 0.9 however they are spaced.
  result.coverage = static_cast<double>(count) / static_cast<double>(n);
  return result;
}

// Finds the longest connected stretch of a that is not covered, in metres around the ring. Flags
// that do not fit the points, or fewer than two points, give 0.
double longest_uncovered_m(std::span<const LocalPoint> a, const std::vector<bool>& covered) {
  const std::size_t n = a.size();
  if (covered.size() != n || n < 2) return 0.0;
  std::vector<double> weight(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Each point stands for half of both neighbouring segments, so the weights add up to the
    // perimeter. Three uncovered points in a row at 10 m spacing make a gap of 30 m.
    weight[i] = 0.5 * segment_length(a, (i + n - 1) % n) + 0.5 * segment_length(a, i);
  }
  const auto first_covered = std::find(covered.begin(), covered.end(), true);
  // With nothing covered there is no point to start from, and the gap is the whole perimeter.
  if (first_covered == covered.end()) {
    double sum = 0.0;
    for (double w : weight) sum += w;
    return sum;
  }
  // Starting at a covered point keeps a gap that crosses the end of the list in one piece.
  const auto start = static_cast<std::size_t>(first_covered - covered.begin());
  double longest = 0.0;
  double running = 0.0;
  for (std::size_t j = 1; j <= n; ++j) {
    const std::size_t i = (start + j) % n;
    running = covered[i] ? 0.0 : running + weight[i];
    if (running > longest) longest = running;
  }
  return longest;
}

// Takes the direction from the sign of the enclosed area. Fewer than three points, or a projection
// that is not finite, leave it unknown.
LoopDirection loop_direction(std::span<const GeoPoint> points) {
  if (points.size() < 3) return LoopDirection::Unknown;
  const auto local = lap_validity::project_local(points, points.front());
  double min_x = kInfinity, max_x = -kInfinity, min_y = kInfinity, max_y = -kInfinity;
  for (const LocalPoint& p : local) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return LoopDirection::Unknown;
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  const double box = (max_x - min_x) * (max_y - min_y);
  double twice_area = 0.0;
  for (std::size_t i = 0; i < local.size(); ++i) {
    const LocalPoint& p = local[i];
    const LocalPoint& q = local[(i + 1) % local.size()];
    // Sums the cross products of neighbouring points. The square (0,0), (1,0), (1,1), (0,1) gives
    // 2, an area of +1, which is counter-clockwise.
    twice_area += p.x * q.y - q.x * p.y;
  }
  const double area = 0.5 * twice_area;
  // A small area against the bounding box says little about direction, as in a figure of eight
  // whose halves cancel. A 1,000 by 500 m box needs at least 50,000 square metres. The first test
  // also catches a box without width or height.
  if (!(box > 0) || kLeastAreaShare * box > std::abs(area)) return LoopDirection::Unknown;
  return area > 0 ? LoopDirection::CounterClockwise : LoopDirection::Clockwise;
}

// The field must have been built from the same footprint: outline and origin come from the field,
// while length, radius and direction come from the footprint.
ShapeEvidence compare_loop_shapes(const SessionTrace& trace, const TrackFootprint& footprint, const DistanceField& field) {
  ShapeEvidence e;
  auto [projected, shift] = align_trace_to_field(trace, field);
  std::vector<LocalPoint> shifted;
  shifted.reserve(projected.size());
  for (const LocalPoint& p : projected) shifted.push_back({p.x + shift.dx, p.y + shift.dy});
  const std::vector<LocalPoint>& outline = field.outline;

  // The wider of the two tolerances applies to both coverage checks; fmax ignores one that is NaN.
  e.tolerance_m = std::fmax(trace.tolerance_m, footprint.radius_m);
  const auto footprint_cover = loop_coverage(outline, shifted, e.tolerance_m);
  e.footprint_coverage = footprint_cover.coverage;
  // The two gaps answer different questions: this one finds track that the trace did not follow,
  // the next finds driving that left the track.
  e.footprint_gap_m = longest_uncovered_m(outline, footprint_cover.covered);
  e.trace_gap_m = longest_uncovered_m(shifted, loop_coverage(shifted, outline, e.tolerance_m).covered);
  // A relative difference: 4,400 m driven against 4,000 m gives 0.1. A footprint without a
  // positive length gives infinity, which refutes it below.
  e.lap_length_diff = footprint.lap_m > 0 ? std::abs(trace.length_m - footprint.lap_m) / footprint.lap_m : kInfinity;
  e.trace_direction = loop_direction(trace.points);
  e.footprint_direction = loop_direction(footprint.points);

  // Without an outline there is nothing to be near, so all points count as far and the comparison
  // ends in a mismatch.
  if (outline.empty()) {
    e.far_share = 1.0;
  } else if (!shifted.empty()) {
    std::size_t far = 0;
    for (const LocalPoint& p : shifted) {
      double nearest = kInfinity;
      // Compares squared distances to the outline's points, not its segments, and takes one root
      // per trace point at the end.
      for (const LocalPoint& q : outline) lower_to(nearest, (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y));
      if (std::sqrt(nearest) > kFarM) ++far;
    }
    e.far_share = static_cast<double>(far) / static_cast<double>(shifted.size());
  }
  e.shift_x_m = shift.dx;
  e.shift_y_m = shift.dy;
  e.shift_m = std::hypot(shift.dx, shift.dy);

  // A clear contradiction ends here, before directions are weighed, since an unknown direction
  // would otherwise soften it to unsure. Both limits are strict, so a far share of exactly 0.25
  // does not refute.
  if (e.far_share > kRefutingFarShare || e.lap_length_diff > kRefutingLengthDiff) {
    e.geometry = ShapeVerdict::Mismatch;
    e.verdict = ShapeVerdict::Mismatch;
    return e;
  }
  // All four conditions must hold. Failing one only gives unsure, because a mismatch needs the
  // stronger evidence tested above.
  const bool matches = e.trace_gap_m <= kMatchGapM && e.footprint_gap_m <= kMatchGapM &&
                       e.footprint_coverage >= kMatchCoverage && e.far_share <= kMatchFarShare;
  e.geometry = matches ? ShapeVerdict::Match : ShapeVerdict::Unsure;
  e.verdict = weigh_directions(e.trace_direction, e.footprint_direction, e.geometry, e.shift_m);
  return e;
}

// Builds a new field on each call, which is the costly part; with a field already at hand, call
// compare_loop_shapes directly.
ShapeEvidence shape_evidence(const SessionTrace& trace, const TrackFootprint& footprint) {
  return compare_loop_shapes(trace, footprint, footprint_distance_field(footprint, 90.0));
}

// ---------------------------------------------------------------------------------------------
// Track decision

namespace {

constexpr double kExclusiveRadiusM = 1'000.0;
constexpr double kChosenRadiusM = 2'000.0;
// A footprint drawn from fewer sessions than this can neither contradict a chosen track nor lead
// to a conflict with a claimed name.
constexpr std::int64_t kLeastCheckedSessions = 3;
constexpr double kChosenFieldMarginM = 90.0;

using Decision = TrackDecision;
using Case = TrackDecisionCase;

Decision nothing() { return {Decision::Nothing{}}; }
Decision link(const NearCandidate& near, LinkBasis basis) {
  return {Decision::Link{near.candidate->track_id, basis, near.distance_m}};
}
Decision suggest(const Uuid& id, TrackBasis basis) { return {Decision::Suggest{id, std::move(basis)}}; }
Decision mark(TrackConflict conflict) { return {Decision::Mark{std::move(conflict)}}; }

// The evidence is empty when the candidate has no footprint to compare with.
struct ShapeEntry {
  NearCandidate near;
  std::optional<ShapeEvidence> evidence;
};

// Lower is better: a match, then unsure, then no evidence, then a mismatch.
int shape_rank(const ShapeEntry& entry) {
  if (!entry.evidence) return 2;
  switch (entry.evidence->verdict) {
    case ShapeVerdict::Match: return 0;
    case ShapeVerdict::Unsure: return 1;
    case ShapeVerdict::Mismatch: return 3;
  }
  return 3;
}

bool is_match(const ShapeEntry& entry) { return entry.evidence && entry.evidence->verdict == ShapeVerdict::Match; }

// Whether a ranks strictly before b: better verdict, then higher coverage, then nearer.
bool shape_entry_before(const ShapeEntry& a, const ShapeEntry& b) {
  const int ra = shape_rank(a);
  const int rb = shape_rank(b);
  if (ra != rb) return ra < rb;
  const double ca = a.evidence ? a.evidence->footprint_coverage : 0.0;
  const double cb = b.evidence ? b.evidence->footprint_coverage : 0.0;
  // The sign is turned around here because higher coverage should come first. Entries without
  // evidence count as 0.
  if (const int order = numeric::total_order_compare(ca, cb); order != 0) return order > 0;
  return numeric::total_order_less(a.near.distance_m, b.near.distance_m);
}

// Expects at least one candidate. The evidence is computed for each one that has a footprint, near
// or not so near, because ruling out the others matters as much as finding a match.
TrackDecisionResult decide_by_shape(std::span<const NearCandidate> near, const SessionTrace& trace) {
  std::vector<ShapeEntry> entries;
  entries.reserve(near.size());
  for (const NearCandidate& n : near) {
    const auto& footprint = n.candidate->footprint;
    entries.push_back({n, footprint ? std::optional(shape_evidence(trace, *footprint)) : std::nullopt});
  }

  if (entries.size() == 1) {
    const ShapeEntry& only = entries.front();
    if (is_match(only)) return {link(only.near, LinkBasis::Shape), Case::B};
    // A lone candidate is still suggested when its shape is unsure or even a mismatch; only a
    // match is strong enough to link.
    return {suggest(only.near.candidate->track_id, {TrackBasis::Shape{}}), Case::C};
  }

  const auto matches = std::count_if(entries.begin(), entries.end(), is_match);
  // Two or more matches, such as layouts that share most of their course, cannot be told apart
  // here and end in a suggestion.
  if (matches == 1) {
    const auto match = std::find_if(entries.begin(), entries.end(), is_match);
    const bool others_ruled_out = std::all_of(entries.begin(), entries.end(), [&](const ShapeEntry& e) {
      if (&e == &*match) return true;
      // A candidate without a footprint cannot be refuted by shape, so it only counts as ruled out
      // when it lies more than 1,000 m away.
      if (!e.evidence) return e.near.distance_m > kExclusiveRadiusM;
      return e.evidence->verdict == ShapeVerdict::Mismatch;
    });
    if (others_ruled_out) return {link(match->near, LinkBasis::Shape), Case::E};
  }

  const ShapeEntry* best = &entries.front();
  for (const ShapeEntry& e : entries) {
    // Ties keep the earlier entry, which is the nearer one because the list arrives sorted by
    // distance.
    if (shape_entry_before(e, *best)) best = &e;
  }
  return {suggest(best->near.candidate->track_id, {TrackBasis::Shape{}}), Case::E};
}

// Relies on a non-empty list sorted nearest first. A track at 300 m with the next at 1,500 m is
// linked; with the next at 800 m it is only suggested. A place with several layouts is not linked
// either, as distance cannot tell them apart.
TrackDecisionResult decide_by_distance(std::span<const NearCandidate> near) {
  const NearCandidate& nearest = near.front();
  const bool others_far = std::all_of(near.begin() + 1, near.end(), [](const NearCandidate& n) { return n.distance_m > kExclusiveRadiusM; });
  if (others_far && nearest.distance_m <= kExclusiveRadiusM && !nearest.candidate->several_layouts) {
    return {link(nearest, LinkBasis::Distance), Case::D};
  }
  return {suggest(nearest.candidate->track_id, {TrackBasis::Distance{}}), Case::D};
}

const TrackCandidate* candidate_with_id(std::span<const TrackCandidate> candidates, const Uuid& id) {
  auto it = std::find_if(candidates.begin(), candidates.end(), [&](const TrackCandidate& c) { return c.track_id == id; });
  return it == candidates.end() ? nullptr : &*it;
}

// Lets a claimed name and the GPS result check each other. Without a candidate list the name is
// not consulted, and a name that normalizes to nothing leaves the GPS result as it is.
TrackDecisionResult decide_with_name(const TrackDecisionInput& input, std::string_view text) {
  if (!input.candidates) return {nothing(), Case::NoCandidateList};
  const std::string name = normalize_track_name(text);
  auto gps = decide_track_by_gps(input);
  if (name.empty()) return gps;
  const bool fix_present = input.first_fix.has_value();
  auto by_name = [&] { return TrackDecisionResult{decide_track_by_name(input.known_names, name, fix_present), Case::G}; };

  const auto* linked = std::get_if<Decision::Link>(&gps.first.value);
  // Only a GPS link can outweigh the name. A mere suggestion is given up for the name lookup, even
  // if that lookup then finds nothing.
  if (!linked) return by_name();
  const TrackCandidate* candidate = candidate_with_id(*input.candidates, linked->track_id);
  // A linked track that is not in the list gets an empty name, which cannot equal the claimed one
  // because empty claims have already returned.
  const std::string candidate_name = candidate ? normalize_track_name(candidate->name) : std::string();
  // Distance is the weaker basis, so such a link stands only when the names agree.
  if (linked->basis == LinkBasis::Distance) {
    if (candidate_name == name) return {gps.first, Case::F};
    return by_name();
  }
  // A shape link stands unless a well-founded footprint's track carries another name that names
  // a different known track.
  const bool footprint_checked = candidate && candidate->footprint && candidate->footprint->sessions >= kLeastCheckedSessions;
  if (!footprint_checked || candidate_name == name) return {gps.first, Case::F};
  if (name_matches_other_track(*input.candidates, input.known_names, linked->track_id, name)) {
    return {mark({TrackConflict::GpsOnOtherTrack{linked->track_id}}), Case::H};
  }
  // The claimed name belongs to no other known track, so it may be just another spelling and the
  // shape link stands.
  return {gps.first, Case::F};
}

// Rust-style debug text of a float: shortest round-trip digits, ".0" on whole numbers, exponent
// form from 1e16 up and below 1e-4.
std::string real_log_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  const std::string_view sci(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  const auto e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  int exponent = 0;
  // The exponent's plus sign is skipped because std::from_chars does not accept one.
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

  std::string out;
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // Here 1e16 becomes "1e16" and 0.000025 becomes "2.5e-5", without the padding zeros and plus
  // sign that to_chars writes.
  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + "e" + std::to_string(exponent);
  }
  // For 0.00025 the digits are "25" and the exponent is -4, so three zeros go in front: "0.00025".
  if (exponent < 0) return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  // For 1500 the digits are "15" and four whole places are needed, so two zeros are added:
  // "1500.0". With 123.25 the digits outnumber the whole places and the next line sets the point
  // after three of them.
  if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0') + ".0";
  return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string basis_text(const TrackBasis& basis) {
  if (const auto* name = std::get_if<TrackBasis::Name>(&basis.value)) {
    return std::string("Name { without_gps: ") + (name->without_gps ? "true" : "false") + " }";
  }
  return std::holds_alternative<TrackBasis::Shape>(basis.value) ? "Shape" : "Distance";
}

std::string conflict_text(const TrackConflict& conflict) {
  if (const auto* other = std::get_if<TrackConflict::GpsOnOtherTrack>(&conflict.value)) {
    return "GpsOnOtherTrack { track_id: " + to_string(other->track_id) + " }";
  }
  if (const auto* far = std::get_if<TrackConflict::FarFromChosen>(&conflict.value)) {
    return "FarFromChosen { distance_m: " + real_log_text(far->distance_m) + " }";
  }
  return "ShapeContradictsChosen";
}

}  // namespace

std::string to_string(const TrackDecision& decision) {
  if (const auto* l = std::get_if<Decision::Link>(&decision.value)) {
    return "Link { track_id: " + to_string(l->track_id) + ", basis: " + (l->basis == LinkBasis::Shape ? "Shape" : "Distance") +
           ", distance_m: " + real_log_text(l->distance_m) + " }";
  }
  if (const auto* s = std::get_if<Decision::Suggest>(&decision.value)) {
    return "Suggest { track_id: " + to_string(s->track_id) + ", basis: " + basis_text(s->basis) + " }";
  }
  if (const auto* m = std::get_if<Decision::Mark>(&decision.value)) return "Mark(" + conflict_text(m->conflict) + ")";
  return "Nothing";
}

std::string_view to_text(TrackDecisionCase decision_case) {
  // Indexed by the enumerator's value, so the order must follow the enum and a new case needs an
  // entry here.
  static constexpr std::array<std::string_view, 10> kCases{"A", "B", "C", "D", "E", "F", "G", "H", "I", "NoCandidateList"};
  return kCases[static_cast<std::size_t>(decision_case)];
}

TrackDecisionResult decide_track_identity(const TrackDecisionInput& input) {
  // A chosen track takes precedence and skips the candidate search altogether; the result can only
  // be a mark or nothing.
  if (const auto* chosen = std::get_if<TrackClaim::Chosen>(&input.claim.value)) {
    return {check_chosen_track(input, chosen->track), Case::I};
  }
  if (const auto* name = std::get_if<TrackClaim::Name>(&input.claim.value)) return decide_with_name(input, name->text);
  return decide_track_by_gps(input);
}

TrackDecisionResult decide_track_by_gps(const TrackDecisionInput& input) {
  // A missing list and an empty one are kept apart: the first gives its own case, the second means
  // that no track is near.
  if (!input.candidates) return {nothing(), Case::NoCandidateList};
  if (!input.first_fix) return {nothing(), Case::A};
  auto near = near_candidates(*input.candidates, *input.first_fix);
  if (near.empty()) return {nothing(), Case::A};
  // Both deciders below depend on this order. The entries point into input.candidates, which must
  // outlive them.
  std::stable_sort(near.begin(), near.end(),
                   [](const NearCandidate& a, const NearCandidate& b) { return numeric::total_order_less(a.distance_m, b.distance_m); });
  const bool any_footprint = std::any_of(near.begin(), near.end(), [](const NearCandidate& n) { return n.candidate->footprint.has_value(); });
  // One footprint among the near candidates is enough to compare shapes; those without one then
  // take part with no evidence.
  if (input.trace && any_footprint) return decide_by_shape(near, *input.trace);
  return decide_by_distance(near);
}

TrackDecision decide_track_by_name(std::span<const KnownTrackName> known_names, std::string_view normalized_name,
                                   bool first_fix_present) {
  std::vector<Uuid> ids;
  for (const KnownTrackName& known : known_names) {
    // Only the stored names are normalized here, so the caller must pass a name that has already
    // been through normalize_track_name.
    if (normalize_track_name(known.name) == normalized_name) ids.push_back(known.track_id);
  }
  // One track may be listed under several names that normalize alike; removing repeats, which
  // needs sorted ids, counts it once. Two different tracks with the same name stay ambiguous and
  // give nothing.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.size() != 1) return nothing();
  return suggest(ids.front(), {TrackBasis::Name{!first_fix_present}});
}

TrackDecision check_chosen_track(const TrackDecisionInput& input, const TrackCandidate& chosen) {
  if (input.first_fix) {
    const double d = candidate_distance_m(chosen, *input.first_fix);
    // Distance is judged first and ends the check, so a track that is both far and of another
    // shape is reported as far. Without a fix this test is skipped and only the shape is checked.
    if (d > kChosenRadiusM) return mark({TrackConflict::FarFromChosen{d}});
  }
  const auto& footprint = chosen.footprint;
  if (footprint && input.trace && footprint->sessions >= kLeastCheckedSessions) {
    const auto field = footprint_distance_field(*footprint, kChosenFieldMarginM);
    // An unsure verdict leaves the choice alone; only a clear mismatch marks it.
    if (compare_loop_shapes(*input.trace, *footprint, field).verdict == ShapeVerdict::Mismatch) {
      return mark({TrackConflict::ShapeContradictsChosen{}});
    }
  }
  return nothing();
}

namespace {

// The accent-free form of a Latin-1 letter, or none for every other character.
std::optional<std::string_view> latin1_fold(UChar32 c) {
  if (c < 0xC0 || c > 0xFF) return std::nullopt;
  static constexpr std::array<std::string_view, 64> kFolds{
      "A", "A", "A", "A", "A", "A", "",  "C", "E", "E", "E", "E", "I", "I", "I", "I",   // C0-CF
      "",  "N", "O", "O", "O", "O", "O", "",  "",  "U", "U", "U", "U", "",  "",  "ss",  // D0-DF
      "a", "a", "a", "a", "a", "a", "",  "c", "e", "e", "e", "e", "i", "i", "i", "i",   // E0-EF
      "",  "n", "o", "o", "o", "o", "o", "",  "",  "u", "u", "u", "u", "",  "",  ""};   // F0-FF
  // The table starts at 0xC0, so "É" (0xC9) reads entry 9, "E". An empty entry gives none, and the
  // character then goes through lower-casing unchanged.
  const std::string_view fold = kFolds[static_cast<std::size_t>(c - 0xC0)];
  if (fold.empty()) return std::nullopt;
  return fold;
}

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  // The alphabetic property does not cover digits, so the number types are added; without them
  // "Circuit 2" and "Circuit 3" would normalize alike.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The full lower-case mapping of one character on its own (no context), as code points.
void append_lower(UChar32 c, std::vector<UChar32>& out) {
  // Two units because a character beyond U+FFFF takes a surrogate pair in UTF-16.
  std::array<UChar, 2> source{};
  int32_t length = 0;
  UBool error = false;
  U16_APPEND(source.data(), length, 2, c, error);
  std::array<UChar, 8> lower{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t lower_length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), source.data(), length, "", &status);
  // If the character cannot be encoded or mapped it is kept as it stands, so no input character
  // vanishes at this step.
  if (U_FAILURE(status) || error) {
    out.push_back(c);
    return;
  }
  for (int32_t i = 0; i < lower_length;) {
    UChar32 l = 0;
    U16_NEXT(lower.data(), i, lower_length, l);
    out.push_back(l);
  }
}

}  // namespace

// Brings spellings to one form for comparison: accents folded, lower case, and each run of other
// characters turned into one space. "Nürburgring  GP-Strecke" becomes "nurburgring gp strecke". A
// text without letters or digits gives an empty string.
std::string normalize_track_name(std::string_view text) {
  std::vector<UChar32> lowered;
  lowered.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT reports malformed bytes as a negative value but still moves on, so the loop ends.
    // The replacement character is not alphanumeric and so acts as a separator.
    if (c < 0) {
      lowered.push_back(0xFFFD);
      continue;
    }
    if (const auto fold = latin1_fold(c)) {
      // The folded text may be a capital or two letters, as with "ss" for "ß", so each letter is
      // lowered on its own.
      for (char f : *fold) append_lower(static_cast<UChar32>(f), lowered);
      continue;
    }
    append_lower(c, lowered);
  }

  std::string out;
  bool separated = false;
  for (UChar32 c : lowered) {
    if (!is_alphanumeric(c)) {
      separated = true;
      continue;
    }
    // The space is written only when a further letter or digit follows, which leaves none at
    // either end.
    if (separated && !out.empty()) out.push_back(' ');
    separated = false;
    std::array<std::uint8_t, 4> encoded{};
    int32_t n = 0;
    // This macro does no bounds check; four bytes are the most that one code point needs in UTF-8.
    U8_APPEND_UNSAFE(encoded.data(), n, c);
    out.append(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n));
  }
  return out;
}

// Searches both the candidates and the full list of known names. The linked track itself is
// skipped in each, so a second name of the same track is not taken for a conflict. The name must
// already be normalized.
bool name_matches_other_track(std::span<const TrackCandidate> candidates, std::span<const KnownTrackName> known_names,
                              const Uuid& linked_track_id, std::string_view normalized_name) {
  for (const TrackCandidate& c : candidates) {
    if (c.track_id != linked_track_id && normalize_track_name(c.name) == normalized_name) return true;
  }
  for (const KnownTrackName& known : known_names) {
    if (known.track_id != linked_track_id && normalize_track_name(known.name) == normalized_name) return true;
  }
  return false;
}

namespace {

TrackDecisionInput gps_decision_input(std::optional<GeoPoint> first_fix, std::span<const CachedTrack> near_tracks) {
  TrackDecisionInput input;
  input.first_fix = first_fix;
  // The list is set even when no track is near, so the decision sees "nothing near" rather than a
  // missing list.
  input.candidates = collect_track_candidates(near_tracks);
  return input;
}

// Reads the candidates without a check, so it may only be given an input on which they are set, as
// gps_decision_input does.
bool any_footprint(const TrackDecisionInput& input) {
  return std::any_of(input.candidates->begin(), input.candidates->end(),
                     [](const TrackCandidate& c) { return c.footprint.has_value(); });
}

}  // namespace

TrackDecisionInput parsed_session_decision_input(std::span<const ParsedLap> laps, std::optional<GeoPoint> first_fix,
                                                 std::span<const CachedTrack> near_tracks) {
  auto input = gps_decision_input(first_fix, near_tracks);
  // Only the shape comparison uses the trace on this path, so without a footprint the laps need
  // not be classified or projected.
  if (!any_footprint(input)) return input;
  const auto racing = lap_classifier::classify_laps_for_track_decision(laps);
  input.trace = lap_validity::project_session_trace(lap_validity::collect_trace_laps(laps, racing));
  return input;
}

// The counterpart for laps already in storage: the racing and valid flags come with the laps
// instead of being classified here. The trace is likewise built only when a footprint can use it.
TrackDecisionInput stored_session_decision_input(std::span<const FlaggedLap> laps, std::optional<GeoPoint> first_fix,
                                                 std::span<const CachedTrack> near_tracks) {
  auto input = gps_decision_input(first_fix, near_tracks);
  if (!any_footprint(input)) return input;
  input.trace = lap_validity::project_session_trace(stored_trace_laps(laps));
  return input;
}

}  // namespace corvale_core::track_identity
