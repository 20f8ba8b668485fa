/*
 * Places boundaries at equal distances along a path, finds when a lap's fixes cross them in order,
 * and turns the crossing times into whole-millisecond sector times. The per-lap results then feed
 * the choice of the fastest time for each sector and their sum. A lap that misses one boundary
 * gets no sector times, so partial laps do not reach the best times. The functions share no state;
 * callers pass boundaries and fixes from one step to the next.
 */
#include "sectors.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "parser.hpp"
#include "telemetry_rows.hpp"

namespace corvale_core::sectors {

using lap_validity::haversine_m;
using lap_validity::kDegreesToRadians;
using lap_validity::kMetresPerDegree;
using lap_validity::kRadiansToDegrees;

namespace {

constexpr std::size_t kLeastBoundaryFixes = 10;
constexpr std::size_t kChordBefore = 3;
constexpr std::size_t kChordAfter = 4;
// This length only fixes the direction of the line and the scale of side(); how far from the
// centre a crossing counts is set by the 25 m reach.
constexpr double kGateHalfLengthM = 50.0;
constexpr double kCrossingReachM = 25.0;
constexpr double kLapTimeLeadMs = -50.0;  // lap time - GPS span accepted as the total ...
constexpr double kLapTimeLagMs = 500.0;   // ... from this low to this high

// The first fmod leaves a value between -360 and 360, adding 360 makes it positive, and the second
// brings it below 360: -90 becomes 270 and 450 becomes 90.
double degrees_0_360(double degrees) { return std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0); }

// A boundary as a gate 50 m to each side of its centre, and the side of the gate a fix lies on.
class Gate {
 public:
  // The heading runs clockwise from north, so the cosine gives the northward part and the sine the
  // eastward part. Longitude offsets are divided by the cosine of the latitude because a degree of
  // longitude shrinks away from the equator. The right end becomes the origin and (gx_, gy_) the
  // vector in metres from it to the left end.
  explicit Gate(const SectorBoundary& b) : centre_{b.lat, b.lon} {
    const double h = b.heading * kDegreesToRadians;
    const double c = std::cos(b.lat * kDegreesToRadians);
    const double left_angle = h - 90.0 * kDegreesToRadians;
    const double right_angle = h + 90.0 * kDegreesToRadians;
    const double left_lat = b.lat + std::cos(left_angle) * kGateHalfLengthM / kMetresPerDegree;
    const double left_lon = b.lon + std::sin(left_angle) * kGateHalfLengthM / (c * kMetresPerDegree);
    right_lat_ = b.lat + std::cos(right_angle) * kGateHalfLengthM / kMetresPerDegree;
    right_lon_ = b.lon + std::sin(right_angle) * kGateHalfLengthM / (c * kMetresPerDegree);
    east_scale_ = std::cos((left_lat + right_lat_) / 2.0 * kDegreesToRadians) * kMetresPerDegree;
    gx_ = (left_lon - right_lon_) * east_scale_;
    gy_ = (left_lat - right_lat_) * kMetresPerDegree;
  }

  // Cross product with the gate vector: the sign tells the side, zero means on the line, and the
  // size is the distance from the line times the gate length. With heading 0 a fix 10 m north
  // gives about -1000 and one 10 m south about +1000.
  double side(const SectorFix& p) const {
    return (p.lat - right_lat_) * kMetresPerDegree * gx_ - (p.lon - right_lon_) * east_scale_ * gy_;
  }

  // side() treats the gate as an endless line, so without this check another part of the track
  // that crosses its extension would count.
  bool within_reach(const SectorFix& p) const {
    return haversine_m(GeoPoint{p.lat, p.lon}, centre_) <= kCrossingReachM;
  }

 private:
  GeoPoint centre_;
  double right_lat_ = 0.0;
  double right_lon_ = 0.0;
  double east_scale_ = 0.0;
  double gx_ = 0.0;
  double gy_ = 0.0;
};

// A zero in either coordinate is taken as a missing position.
bool has_position(const SectorFix& f) {
  return !std::isnan(f.lat) && !std::isnan(f.lon) && f.lat != 0.0 && f.lon != 0.0;
}

std::int32_t saturate(std::int64_t value) { return numeric::saturating_narrow<std::int32_t>(value); }

}  // namespace

std::optional<std::vector<SectorBoundary>> default_sector_boundaries(std::span<const GeoPoint> points,
                                                                     int sector_count) {
  const std::size_t n = points.size();
  if (n < kLeastBoundaryFixes || sector_count <= 1) return std::nullopt;

  // d[i] is the path length from the first point to point i, so it never decreases and can be
  // searched by bisection.
  std::vector<double> d(n, 0.0);
  for (std::size_t i = 1; i < n; ++i) d[i] = d[i - 1] + haversine_m(points[i - 1], points[i]);
  const double total = d.back();
  if (!std::isfinite(total) || !(total > 0.0)) return std::nullopt;

  std::vector<SectorBoundary> boundaries;
  for (int j = 1; j < sector_count; ++j) {
    // With a path of 3000 m and 3 sectors the boundaries lie at 1000 m and 2000 m.
    const double s = j * total / sector_count;
    // A point exactly at s, else the last point before s.
    const std::size_t below = static_cast<std::size_t>(std::ranges::lower_bound(d, s) - d.begin());
    std::size_t i = below < n && d[below] == s ? below : (below == 0 ? 0 : below - 1);
    // Keeps i + 1 a valid index for the segment that is interpolated below.
    i = std::min(i, n - 2);

    const double g = d[i + 1] - d[i];
    // For d[i] = 990, d[i + 1] = 1010 and s = 1000 the boundary lies halfway, f = 0.5. Repeated
    // points give g = 0, and f = 0 avoids dividing by it.
    const double f = g > 0.0 ? std::clamp((s - d[i]) / g, 0.0, 1.0) : 0.0;
    const GeoPoint& p = points[i];
    const GeoPoint& q = points[i + 1];

    // The heading comes from a chord that reaches 3 points beyond each end of the segment i to i +
    // 1, cut short at the ends of the path, so that jitter in a single step turns the gate less.
    const GeoPoint& a = points[i >= kChordBefore ? i - kChordBefore : 0];
    const GeoPoint& b = points[std::min(n - 1, i + kChordAfter)];
    const double mean_lat = (a.lat + b.lat) / 2.0 * kDegreesToRadians;
    // East is the first argument and north the second, which gives an angle clockwise from north,
    // as Gate expects.
    const double heading = std::atan2(std::cos(mean_lat) * kMetresPerDegree * (b.lon - a.lon),
                                      (b.lat - a.lat) * kMetresPerDegree) *
                           kRadiansToDegrees;
    boundaries.push_back({p.lat + f * (q.lat - p.lat), p.lon + f * (q.lon - p.lon), degrees_0_360(heading)});
  }
  return boundaries;
}

std::vector<std::int32_t> split_sector_times(std::span<const double> crossings_ms, double span_ms,
                                             std::int32_t lap_time_ms) {
  // Without boundaries the whole lap is one sector, and a positive lap time is used here without
  // comparing it with the span.
  if (crossings_ms.empty()) return {lap_time_ms > 0 ? lap_time_ms : numeric::round_to<std::int32_t>(span_ms)};

  // Example: lap time 90300, span 90000 and crossings at 30000 and 60000 give a gap of 300 and a
  // lead of 150, so the sectors are 30150, 30000 and 30150, which add up to 90300.
  const double gap = static_cast<double>(lap_time_ms) - span_ms;
  const bool lap_time_agrees = lap_time_ms > 0 && gap >= kLapTimeLeadMs && gap <= kLapTimeLagMs;
  const std::int64_t total = lap_time_agrees ? lap_time_ms : numeric::round_to<std::int32_t>(span_ms);
  // Half of the time the fixes miss is placed before the first crossing.
  const double lead = lap_time_agrees ? std::max(0.0, gap * 0.5) : 0.0;

  std::vector<std::int32_t> sectors;
  sectors.reserve(crossings_ms.size() + 1);
  sectors.push_back(numeric::round_to<std::int32_t>(lead + crossings_ms[0]));
  for (std::size_t i = 1; i < crossings_ms.size(); ++i) {
    sectors.push_back(numeric::round_to<std::int32_t>(crossings_ms[i] - crossings_ms[i - 1]));
  }
  std::int64_t before = 0;
  for (std::int32_t s : sectors) before += s;
  // The last sector is the remainder, not a rounded difference, so it absorbs the rounding of the
  // others and the sum stays exact unless the value saturates.
  sectors.push_back(saturate(total - before));
  return sectors;
}

std::optional<std::vector<std::int32_t>> lap_sector_times(std::span<const SectorFix> fixes,
                                                          std::span<const SectorBoundary> boundaries,
                                                          std::int32_t lap_time_ms) {
  if (fixes.size() < 2) return std::nullopt;
  std::vector<SectorFix> kept;
  kept.reserve(fixes.size());
  for (const SectorFix& f : fixes) {
    if (has_position(f)) kept.push_back(f);
  }
  if (kept.size() < 2) return std::nullopt;

  // Milliseconds since the first fix that has a position, so leading fixes without one do not
  // count towards the span.
  std::vector<double> t(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    t[i] = telemetry_rows::seconds_between(kept.front().time, kept[i].time) * 1000.0;
  }

  std::vector<double> crossings;
  crossings.reserve(boundaries.size());
  // The fix from which the next boundary is searched. It only moves forward, which is what
  // enforces the order of the boundaries.
  std::size_t k = 0;
  for (const SectorBoundary& boundary : boundaries) {
    if (k + 1 >= kept.size()) return std::nullopt;
    const Gate gate(boundary);
    std::optional<double> crossing;
    double side_m = gate.side(kept[k]);
    for (std::size_t m = k; m + 1 < kept.size(); ++m) {
      const double side_next = gate.side(kept[m + 1]);
      // A change of sign in either direction counts as a crossing. The reach is tested on the fix
      // before the line, not on the crossing point.
      if (side_m * side_next < 0.0 && gate.within_reach(kept[m])) {
        // Linear interpolation by distance from the line: times 1000 and 1100 with sides 300 and
        // -100 give 1000 + 100 * 300 / 400 = 1075.
        crossing = t[m] + (t[m + 1] - t[m]) * std::fabs(side_m) / (std::fabs(side_next) + std::fabs(side_m));
        k = m + 1;
        break;
      }
      // A fix exactly on the line, between fixes on either side of it, is the crossing, at that
      // fix's time; the default boundaries themselves can lie on a fix. The next boundary is then
      // searched from that fix on.
      if (side_next == 0.0 && side_m != 0.0 && m + 2 < kept.size() &&
          side_m * gate.side(kept[m + 2]) < 0.0 && gate.within_reach(kept[m + 1])) {
        crossing = t[m + 1];
        k = m + 1;
        break;
      }
      side_m = side_next;
    }
    if (!crossing) return std::nullopt;
    crossings.push_back(*crossing);
  }

  std::vector<std::int32_t> sectors = split_sector_times(crossings, t.back(), lap_time_ms);
  // The remainder can drop below 1 ms: with a lap time 30 ms under the span and the last crossing
  // 10 ms before its end, the last sector is -20.
  if (std::ranges::any_of(sectors, [](std::int32_t s) { return s < 1; })) return std::nullopt;
  return sectors;
}

std::vector<LapSectorTimes> racing_lap_sectors(std::span<const SectorLap> laps,
                                               std::span<const SectorBoundary> boundaries) {
  std::vector<LapSectorTimes> out;
  out.reserve(laps.size());
  for (const SectorLap& lap : laps) {
    // Each lap gets an entry, with or without sectors, so the result lines up with the input by
    // index.
    LapSectorTimes times{.sectors = std::nullopt, .lap_id = lap.lap_id, .lap_number = lap.lap_number};
    if (lap.lap_type == "racing" && lap.lap_time_ms >= 1) {
      if (auto ms = lap_sector_times(lap.fixes, boundaries, lap.lap_time_ms)) {
        std::vector<SectorTime> sectors;
        sectors.reserve(ms->size());
        for (std::size_t i = 0; i < ms->size(); ++i)
          sectors.push_back({static_cast<std::int32_t>(i + 1), (*ms)[i]});
        times.sectors = std::move(sectors);
      }
    }
    out.push_back(std::move(times));
  }
  return out;
}

std::optional<TheoreticalBest> theoretical_best(const Uuid& track_id, int sector_count,
                                                std::span<const LapSectorTimes> laps,
                                                std::optional<std::int32_t> best_lap_ms) {
  if (sector_count < 1) return std::nullopt;
  // Slot i holds the best of sector i + 1 and stays empty until a lap has timed it.
  std::vector<std::optional<SectorBest>> best(static_cast<std::size_t>(sector_count));
  for (const LapSectorTimes& lap : laps) {
    if (!lap.sectors) continue;
    for (const SectorTime& s : *lap.sectors) {
      // Keeps the slot index below in range.
      if (s.sector_number < 1 || s.sector_number > sector_count || s.time_ms <= 0) continue;
      std::optional<SectorBest>& slot = best[static_cast<std::size_t>(s.sector_number - 1)];
      // Strictly less, so on a tie the earlier lap in the input keeps the sector.
      if (!slot || s.time_ms < slot->time_ms)
        slot = SectorBest{s.sector_number, s.time_ms, lap.lap_id, lap.lap_number};
    }
  }

  TheoreticalBest out{.track_id = track_id};
  std::int64_t sum = 0;
  for (const std::optional<SectorBest>& b : best) {
    if (!b) return std::nullopt;
    sum += b->time_ms;
    out.sectors.push_back(*b);
  }
  out.theoretical_time_ms = saturate(sum);
  out.actual_best_ms = best_lap_ms;
  // Positive when the best lap is slower than the sum: 91200 against 90900 gives 300.
  if (best_lap_ms) out.gap_ms = saturate(std::int64_t{*best_lap_ms} - out.theoretical_time_ms);
  return out;
}

// Samples that lack a value are dropped, so an index into the result is not a sample index.
std::vector<SectorFix> timed_sector_fixes(const ChannelSeriesMap& lap, std::size_t first, std::size_t end) {
  const telemetry_rows::LapSeries series(lap);
  std::vector<SectorFix> fixes;
  for (std::size_t i = first; i < end; ++i) {
    const std::optional<double> time = telemetry_rows::series_value_at(series.time, i);
    const std::optional<double> lat = series.gps_lat_at(i);
    const std::optional<double> lon = series.gps_lon_at(i);
    if (!time || !lat || !lon || *lat == 0.0 || *lon == 0.0) continue;
    fixes.push_back({*lat, *lon, telemetry_rows::seconds_to_datetime(*time)});
  }
  return fixes;
}

// Needs no time value, so for the same range it can return more entries than timed_sector_fixes.
std::vector<GeoPoint> lap_positions(const ChannelSeriesMap& lap, std::size_t first, std::size_t end) {
  const telemetry_rows::LapSeries series(lap);
  std::vector<GeoPoint> positions;
  for (std::size_t i = first; i < end; ++i) {
    const std::optional<double> lat = series.gps_lat_at(i);
    const std::optional<double> lon = series.gps_lon_at(i);
    if (lat && lon) positions.push_back({*lat, *lon});
  }
  return positions;
}

}  // namespace corvale_core::sectors
