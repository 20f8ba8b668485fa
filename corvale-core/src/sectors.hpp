#pragma once

// Sector timing: default boundary lines placed along a session's fastest lap, the times at which a
// lap's GPS trace crosses each boundary in order, whole-millisecond sector times that add up to the
// lap time, and the session's theoretical best from the best time of each sector. Pure functions;
// what cannot be measured is none.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "geo.hpp"
#include "lap_validity.hpp"
#include "track_identity.hpp"

namespace corvale_core::sectors {

using lap_validity::GeoPoint;

// A GPS fix of a lap with the date-time of its sample.
struct SectorFix {
  double lat = 0.0;
  double lon = 0.0;
  DateTime time;
};

struct SectorLap {
  Uuid lap_id;
  std::int32_t lap_number = 0;
  std::string lap_type;
  std::int32_t lap_time_ms = 0;
  std::vector<SectorFix> fixes;  // in sample order
};

struct SectorTime {
  std::int32_t sector_number = 0;  // from 1
  std::int32_t time_ms = 0;

  bool operator==(const SectorTime&) const = default;
};

struct LapSectorTimes {
  std::optional<std::vector<SectorTime>> sectors;
  Uuid lap_id;
  std::int32_t lap_number = 0;
};

struct SectorBest {
  std::int32_t sector_number = 0;
  std::int32_t time_ms = 0;
  Uuid lap_id;
  std::int32_t lap_number = 0;

  bool operator==(const SectorBest&) const = default;
};

constexpr auto json_record(json::For<SectorBest>) {
  using R = SectorBest;
  return json::record<R>("BestSector", json::field("sector_number", &R::sector_number),
                         json::field("time_ms", &R::time_ms), json::field("lap_id", &R::lap_id),
                         json::field("lap_number", &R::lap_number));
}

struct TheoreticalBest {
  Uuid track_id;
  std::string scope = "session";
  std::vector<SectorBest> sectors;
  std::int32_t theoretical_time_ms = 0;
  std::optional<std::int32_t> actual_best_ms;
  std::optional<std::int32_t> gap_ms;
};

// The theoretical best answer: the sectors come last.
constexpr auto json_record(json::For<TheoreticalBest>) {
  using R = TheoreticalBest;
  return json::record<R>("TheoreticalBest", json::field("track_id", &R::track_id), json::field("scope", &R::scope),
                         json::field("theoretical_time_ms", &R::theoretical_time_ms),
                         json::field("actual_best_ms", &R::actual_best_ms), json::field("gap_ms", &R::gap_ms),
                         json::field("sectors", &R::sectors));
}

// sector_count - 1 boundaries at equal shares of the points' path, in order along it; none for 9
// points or fewer, fewer than 2 sectors or a path without length.
std::optional<std::vector<SectorBoundary>> default_sector_boundaries(std::span<const GeoPoint> points,
                                                                     int sector_count);

// The lap's boundaries + 1 sector times in milliseconds, or none when the trace misses a boundary,
// crosses them out of order, or a sector would come out below 1 ms. A boundary is crossed between
// two fixes on either side of it, or at a fix that lies exactly on it between two such fixes.
std::optional<std::vector<std::int32_t>> lap_sector_times(std::span<const SectorFix> fixes,
                                                          std::span<const SectorBoundary> boundaries,
                                                          std::int32_t lap_time_ms);

// Sector times from the crossing times (ms since the first fix) that add up to the lap time when
// it agrees with the GPS span (-50 to +500 ms), else to the rounded span.
std::vector<std::int32_t> split_sector_times(std::span<const double> crossings_ms, double span_ms,
                                             std::int32_t lap_time_ms);

// The sector times of every racing lap with a lap time; other laps have none.
std::vector<LapSectorTimes> racing_lap_sectors(std::span<const SectorLap> laps,
                                               std::span<const SectorBoundary> boundaries);

// The sum of each sector's best time, or none when some sector was never timed.
std::optional<TheoreticalBest> theoretical_best(const Uuid& track_id, int sector_count,
                                                std::span<const LapSectorTimes> laps,
                                                std::optional<std::int32_t> best_lap_ms);

// The fixes of samples first to end - 1 with a time and non-zero coordinates.
std::vector<SectorFix> timed_sector_fixes(const ChannelSeriesMap& lap, std::size_t first, std::size_t end);

// The positions of samples first to end - 1 with both coordinates (zeros kept).
std::vector<GeoPoint> lap_positions(const ChannelSeriesMap& lap, std::size_t first, std::size_t end);

}  // namespace corvale_core::sectors
