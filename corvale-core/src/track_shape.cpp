/*
 * Draws one representative line from a session's laps and settles on one position for the session.
 * For the line, finite points give a shared centroid, laps are projected about it, a first line is
 * built from the laps that qualify, and a second one replaces it when some of those laps disagree.
 * For the position, a given fix is tested against the session's usable points and gives way to
 * their median when none nearby supports it. The import and stored variants differ in where the
 * given fix comes from; when a fix is tested, both use the same test.
 */
#include "track_shape.hpp"

#include <algorithm>
#include <cmath>

namespace corvale_core::track_shape {

using lap_validity::LocalPoint;

namespace {

constexpr std::size_t kLeastLapPoints = 50;
constexpr double kLeastStartOffsetS = 30.0;
constexpr std::size_t kLeastLaps = 3;
// The margins work differently: coverage may fall at most 0.05 below the median and has no upper
// limit, while the length may differ by 3% either way.
constexpr double kCoverageMargin = 0.05;
constexpr double kLengthMargin = 0.03;

constexpr double kNearRadiusM = 3'000.0;
constexpr double kConfirmRadiusM = 1'000.0;
constexpr std::size_t kImportLaps = 3;

std::vector<double> lengths_of(std::span<const TraceLap> laps, std::span<const std::size_t> indices) {
  std::vector<double> lengths;
  lengths.reserve(indices.size());
  for (std::size_t i : indices) lengths.push_back(laps[i].length_m);
  return lengths;
}

std::vector<GeoPoint> usable_only(std::span<const GeoPoint> points) {
  std::vector<GeoPoint> out;
  for (const GeoPoint& p : points) {
    if (lap_validity::is_usable_fix(p)) out.push_back(p);
  }
  return out;
}

}  // namespace

std::vector<GeoPoint> finite_points(std::span<const GeoPoint> points) {
  std::vector<GeoPoint> out;
  out.reserve(points.size());
  for (const GeoPoint& p : points) {
    if (std::isfinite(p.lat) && std::isfinite(p.lon)) out.push_back(p);
  }
  return out;
}

std::optional<TraceLine> build_trace_line(std::span<const TraceLap> laps) {
  if (laps.empty()) return std::nullopt;
  std::vector<std::vector<GeoPoint>> kept;
  kept.reserve(laps.size());
  double lat_sum = 0.0;
  double lon_sum = 0.0;
  std::size_t count = 0;
  for (const TraceLap& lap : laps) {
    kept.push_back(finite_points(lap.points));
    for (const GeoPoint& p : kept.back()) {
      lat_sum += p.lat;
      lon_sum += p.lon;
    }
    count += kept.back().size();
  }
  // Without a finite point in any lap there is no centroid, and the division below would give NaN.
  if (count == 0) return std::nullopt;
  const GeoPoint centroid{lat_sum / static_cast<double>(count), lon_sum / static_cast<double>(count)};

  std::vector<std::size_t> selected;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    // Indices are kept instead of laps, because they address `laps`, `kept` and `projected` alike.
    // A lap with 49 finite points is passed over, as is one with a start offset of 29 s.
    if (kept[i].size() >= kLeastLapPoints && laps[i].start_offset_s >= kLeastStartOffsetS) selected.push_back(i);
  }
  if (selected.size() < kLeastLaps) return std::nullopt;

  std::vector<std::vector<LocalPoint>> projected;
  projected.reserve(laps.size());
  // Every lap is projected, even an unselected one, so that positions here still equal lap
  // indices. All share one centroid, which makes the laps comparable and lets the finished line be
  // turned back into latitude and longitude.
  for (const auto& points : kept) projected.push_back(lap_validity::project_local(points, centroid));

  auto first_line = lap_validity::build_reference_line(projected, selected);
  if (!first_line) return std::nullopt;

  // Keep the laps that cover the first line about as well as the others and are about as long.
  std::vector<double> deviations;
  for (std::size_t i : selected) deviations.push_back(lap_validity::median_nearest_distance_m(projected[i], *first_line));
  // The radius follows how far the laps typically stray from the line, within 3 to 15 m: a median
  // deviation of 0.2 m gives 3 m, 1 m gives 6 m and 4 m gives 15 m.
  const double radius = std::min(15.0, std::max(3.0, 6.0 * lap_validity::median(deviations)));
  std::vector<double> coverages;
  for (std::size_t i : selected) coverages.push_back(lap_validity::lap_coverage_of_line(*first_line, projected[i], radius));
  const double typical_coverage = lap_validity::median(coverages);
  const double typical_length = lap_validity::median(lengths_of(laps, selected));

  std::vector<std::size_t> agreeing;
  for (std::size_t k = 0; k < selected.size(); ++k) {
    const std::size_t i = selected[k];
    // The negated comparison also drops a lap whose coverage is NaN. With a typical coverage of
    // 0.97, a lap at 0.93 stays and one at 0.90 goes.
    if (!(coverages[k] >= typical_coverage - kCoverageMargin)) continue;
    // For a typical length of 4,000 m, a lap of 4,100 m stays (2.5%) and one of 4,150 m goes
    // (3.75%). The test is skipped when the typical length is not above 0, as there is nothing to
    // divide by.
    if (typical_length > 0 && !(std::abs(laps[i].length_m - typical_length) / typical_length <= kLengthMargin)) continue;
    agreeing.push_back(i);
  }

  std::vector<LocalPoint> line;
  // This is a view of `selected` or `agreeing`, not a copy, so neither vector may change while it
  // is in use.
  std::span<const std::size_t> makers = selected;
  // When every selected lap agrees, a rebuild would use the same laps again, so the first line is
  // kept.
  if (agreeing.size() == selected.size()) {
    line = std::move(*first_line);
  } else {
    if (agreeing.size() < kLeastLaps) return std::nullopt;
    auto second_line = lap_validity::build_reference_line(projected, agreeing);
    if (!second_line) return std::nullopt;
    line = std::move(*second_line);
    makers = agreeing;
  }

  TraceLine out;
  out.length_m = lap_validity::median(lengths_of(laps, makers));
  out.points.reserve(line.size());
  for (const LocalPoint& q : line) out.points.push_back(lap_validity::unproject_local(q, centroid));
  // These are all the selected laps, including those that the agreement test left out of the line.
  out.selected = std::move(selected);
  return out;
}

std::optional<std::pair<std::vector<GeoPoint>, double>> build_session_trace(std::span<const TraceLap> laps) {
  auto line = build_trace_line(laps);
  if (!line) return std::nullopt;
  return std::pair{std::move(line->points), line->length_m};
}

// ---------------------------------------------------------------------------------------------
// Session position

std::optional<GeoPoint> settle_first_fix(std::optional<GeoPoint> given, std::span<const GeoPoint> points) {
  const auto usable = usable_only(points);
  if (usable.empty()) return given;

  std::vector<double> lats;
  std::vector<double> lons;
  lats.reserve(usable.size());
  lons.reserve(usable.size());
  for (const GeoPoint& p : usable) {
    lats.push_back(p.lat);
    lons.push_back(p.lon);
  }
  // Latitude and longitude get separate medians, so the middle need not be a recorded point, but a
  // few stray fixes hardly move it.
  const GeoPoint middle{lap_validity::median(std::move(lats)), lap_validity::median(std::move(lons))};
  if (!given) return middle;

  std::vector<GeoPoint> near;
  for (const GeoPoint& p : usable) {
    if (lap_validity::haversine_m(p, middle) <= kNearRadiusM) near.push_back(p);
  }
  // Points scattered so widely that none lies near their median all count as near.
  std::span<const GeoPoint> candidates = near.empty() ? std::span<const GeoPoint>(usable) : std::span<const GeoPoint>(near);
  // The given position is compared with the points, not with the middle: one about 4 km from the
  // middle can still be confirmed by a point 3 km out on the same side.
  const bool confirmed = std::any_of(candidates.begin(), candidates.end(),
                                     [&](const GeoPoint& p) { return lap_validity::haversine_m(*given, p) <= kConfirmRadiusM; });
  return confirmed ? given : std::optional<GeoPoint>(middle);
}

std::optional<GeoPoint> settle_import_session_position(std::optional<GeoPoint> known, std::span<const ParsedLap> laps) {
  std::optional<GeoPoint> fix;
  if (known && lap_validity::is_usable_fix(*known)) {
    fix = known;
  } else {
    // The first sample with a finite position that is not (0, 0) decides; one zero coordinate
    // there means the session has no first fix.
    bool found = false;
    for (const ParsedLap& lap : laps) {
      for (const ChannelRow& row : lap.rows) {
        const auto lat = row.get(ChannelSlot::gps_lat);
        const auto lon = row.get(ChannelSlot::gps_lon);
        if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) continue;
        if (*lat == 0.0 && *lon == 0.0) continue;
        if (*lat != 0.0 && *lon != 0.0) fix = GeoPoint{*lat, *lon};
        found = true;
        break;
      }
      if (found) break;
    }
  }

  std::vector<GeoPoint> points;
  // `first` must not be asked for more laps than there are, hence the minimum. If these laps hold
  // no usable fix, the position found above is returned unchecked, or none if there was none.
  for (const ParsedLap& lap : laps.first(std::min(laps.size(), kImportLaps))) {
    const auto fixes = lap_validity::usable_fixes_of(lap);
    points.insert(points.end(), fixes.begin(), fixes.end());
  }
  return settle_first_fix(fix, points);
}

std::optional<GeoPoint> settle_stored_session_position(std::optional<GeoPoint> stored, std::span<const GeoPoint> points,
                                                       std::span<const GeoPoint> fallback) {
  // Only a usable stored fix is tested against `points`; otherwise `points` is not read and the
  // fallback alone decides.
  if (stored && lap_validity::is_usable_fix(*stored)) return settle_first_fix(stored, points);
  const auto usable = usable_only(fallback);
  if (usable.empty()) return std::nullopt;
  double lat_sum = 0.0;
  double lon_sum = 0.0;
  for (const GeoPoint& p : usable) {
    lat_sum += p.lat;
    lon_sum += p.lon;
  }
  const auto n = static_cast<double>(usable.size());
  return GeoPoint{lat_sum / n, lon_sum / n};
}

}  // namespace corvale_core::track_shape
