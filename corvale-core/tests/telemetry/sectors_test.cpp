#include "sectors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "lap_maps.hpp"
#include "telemetry_rows.hpp"
#include "testkit/telemetry_laps.hpp"

namespace corvale_core::sectors {
namespace {

using namespace corvale_core::telemetry_test;
using lap_validity::haversine_m;

constexpr double kMetresPerDegreeNorth = 6'371'000.0 * 0.017453292519943295;

// count points due north (or east) of (45, 9), step_m apart.
std::vector<GeoPoint> line_of(std::size_t count, double step_m, bool east = false) {
  std::vector<GeoPoint> points;
  for (std::size_t i = 0; i < count; ++i) {
    const double d = static_cast<double>(i) * step_m / kMetresPerDegreeNorth;
    points.push_back(east ? GeoPoint{45.0, 9.0 + d / std::cos(45.0 * 0.017453292519943295)}
                          : GeoPoint{45.0 + d, 9.0});
  }
  return points;
}

// The points as fixes one second apart.
std::vector<SectorFix> fixes_of(const std::vector<GeoPoint>& points, double seconds_apart = 1.0) {
  std::vector<SectorFix> fixes;
  for (std::size_t i = 0; i < points.size(); ++i) {
    fixes.push_back({points[i].lat, points[i].lon,
                     telemetry_rows::seconds_to_datetime(1000.0 + seconds_apart * static_cast<double>(i))});
  }
  return fixes;
}

std::int32_t sum(const std::vector<std::int32_t>& v) { return std::accumulate(v.begin(), v.end(), 0); }

TEST(Sectors, DefaultBoundariesAtEqualSharesOfTheLap) {
  EXPECT_EQ(default_sector_boundaries(line_of(9, 10.0), 3), std::nullopt);
  EXPECT_EQ(default_sector_boundaries(line_of(10, 10.0), 1), std::nullopt);
  EXPECT_EQ(default_sector_boundaries(std::vector<GeoPoint>(12, GeoPoint{45.0, 9.0}), 3), std::nullopt);

  const auto north = default_sector_boundaries(line_of(10, 10.0), 3);
  ASSERT_TRUE(north.has_value());
  ASSERT_EQ(north->size(), 2u);
  EXPECT_NEAR(haversine_m({45.0, 9.0}, {(*north)[0].lat, (*north)[0].lon}), 30.0, 1e-6);
  EXPECT_NEAR(haversine_m({45.0, 9.0}, {(*north)[1].lat, (*north)[1].lon}), 60.0, 1e-6);
  EXPECT_NEAR((*north)[0].heading, 0.0, 1e-9);

  // Between points: interpolated; heading along the local chord, here due east.
  const auto east = default_sector_boundaries(line_of(13, 10.0, true), 4);
  ASSERT_EQ(east->size(), 3u);
  EXPECT_NEAR(haversine_m({45.0, 9.0}, {(*east)[0].lat, (*east)[0].lon}), 30.0, 1e-3);
  EXPECT_NEAR(haversine_m({45.0, 9.0}, {(*east)[2].lat, (*east)[2].lon}), 90.0, 1e-3);
  EXPECT_NEAR((*east)[1].heading, 90.0, 0.01);

  // Due south is 180, never negative.
  std::vector<GeoPoint> south = line_of(10, 10.0);
  std::ranges::reverse(south);
  EXPECT_NEAR((*default_sector_boundaries(south, 2))[0].heading, 180.0, 1e-9);
}

// A lap round a 914 m oval at 20 m/s, with boundaries placed on it.
struct OvalLap {
  testkit::TrackOutline outline = testkit::TrackOutline::oval({45.0, 9.0}, 300.0, 50.0);
  ChannelSeriesMap map = testkit::stored_lap(outline, {.lap_id = lap_id(1), .start_time_s = 500.0});
  std::vector<SectorFix> fixes = timed_sector_fixes(map, 0, map.sample_count);
  std::vector<SectorBoundary> boundaries =
      default_sector_boundaries(lap_positions(map, 0, map.sample_count), 3).value();
  std::int32_t lap_time_ms = static_cast<std::int32_t>(
      std::round(testkit::stored_lap_duration_s(outline, {.lap_id = lap_id(1)}) * 1000.0));
};

TEST(Sectors, LapSplitIntoSectorsThatAddUpToTheLapTime) {
  const OvalLap lap;
  const auto times = lap_sector_times(lap.fixes, lap.boundaries, lap.lap_time_ms);
  ASSERT_TRUE(times.has_value());
  ASSERT_EQ(times->size(), 3u);
  EXPECT_EQ(sum(*times), lap.lap_time_ms);
  for (std::int32_t t : *times) EXPECT_NEAR(t, lap.lap_time_ms / 3.0, 60.0);

  // Boundaries crossed out of order, or never approached within 25 m: no times.
  std::vector<SectorBoundary> reversed(lap.boundaries.rbegin(), lap.boundaries.rend());
  EXPECT_EQ(lap_sector_times(lap.fixes, reversed, lap.lap_time_ms), std::nullopt);
  std::vector<SectorBoundary> away = lap.boundaries;
  away[1].lat += 30.0 / kMetresPerDegreeNorth;
  EXPECT_EQ(lap_sector_times(lap.fixes, away, lap.lap_time_ms), std::nullopt);
  EXPECT_EQ(lap_sector_times({lap.fixes.data(), 1}, lap.boundaries, lap.lap_time_ms), std::nullopt);
}

TEST(Sectors, CrossingIsInterpolatedAndZeroFixesAreLeftOut) {
  // Fixes 10 m and 1 s apart due north; a boundary at 25 m across the track.
  std::vector<SectorFix> fixes = fixes_of(line_of(6, 10.0));
  fixes.insert(fixes.begin() + 2, SectorFix{0.0, 9.0, telemetry_rows::seconds_to_datetime(1001.5)});
  const std::vector<GeoPoint> at_25 = line_of(2, 25.0);
  const std::vector<SectorBoundary> boundary{{at_25[1].lat, at_25[1].lon, 0.0}};
  const auto times = lap_sector_times(fixes, boundary, 5100);
  ASSERT_TRUE(times.has_value());
  // Crossing at 2.5 s, span 5 s, lap time 5.1 s: 50 ms lead before the crossing.
  EXPECT_EQ(*times, (std::vector<std::int32_t>{2550, 2550}));

  // A crossing so late that the last sector comes out at or below zero: no times.
  const std::vector<GeoPoint> at_49 = line_of(2, 49.9);
  EXPECT_EQ(lap_sector_times(fixes, std::vector<SectorBoundary>{{at_49[1].lat, at_49[1].lon, 0.0}}, 4950),
            std::nullopt);
}

TEST(Sectors, AFixExactlyOnABoundaryIsItsCrossingOnce) {
  // Ten fixes 1/4096 degree (about 27 m) and 1 s apart due north: the lap's own default boundaries
  // fall exactly on fixes 3 and 6, so both of those fixes lie on their lines (side 0).
  std::vector<GeoPoint> north;
  for (int i = 0; i < 10; ++i) north.push_back({45.0 + i / 4096.0, 9.0});
  const std::vector<SectorFix> fixes = fixes_of(north);
  const auto own = default_sector_boundaries(north, 3);
  ASSERT_TRUE(own.has_value());
  ASSERT_EQ(own->size(), 2u);
  ASSERT_EQ((*own)[0].lat, north[3].lat);
  ASSERT_EQ((*own)[1].lat, north[6].lat);
  EXPECT_EQ(lap_sector_times(fixes, *own, 9000), (std::vector<std::int32_t>{3000, 3000, 3000}));

  const SectorBoundary on_fix_2{north[2].lat, north[2].lon, 0.0};
  // A trace that reaches the line at a fix and turns back crosses nothing.
  std::vector<GeoPoint> back{north[0], north[1], north[2], north[1], north[0]};
  EXPECT_EQ(lap_sector_times(fixes_of(back), std::vector<SectorBoundary>{on_fix_2}, 4000), std::nullopt);
  // The line on the first or the last fix: no fix before or after it, no crossing.
  const SectorBoundary on_first{north[0].lat, north[0].lon, 0.0};
  const SectorBoundary on_last{north[9].lat, north[9].lon, 0.0};
  EXPECT_EQ(lap_sector_times(fixes, std::vector<SectorBoundary>{on_first}, 9000), std::nullopt);
  EXPECT_EQ(lap_sector_times(fixes, std::vector<SectorBoundary>{on_last}, 9000), std::nullopt);
  // The crossing at the fix counts once: the same line given twice is not crossed a second time.
  EXPECT_EQ(lap_sector_times(fixes, std::vector<SectorBoundary>{on_fix_2, on_fix_2}, 9000), std::nullopt);
  EXPECT_EQ(lap_sector_times(fixes, std::vector<SectorBoundary>{on_fix_2}, 9000),
            (std::vector<std::int32_t>{2000, 7000}));
}

TEST(Sectors, SplitPlacesTheMissingTimeAndClosesOnTheTotal) {
  struct Case {
    std::vector<double> crossings;
    double span;
    std::int32_t lap_time;
    std::vector<std::int32_t> sectors;
  };
  const std::vector<Case> cases{
      {{}, 59'999.6, 60'000, {60'000}},
      {{}, 59'999.6, 0, {60'000}},
      {{20'000, 40'000}, 59'800, 60'000, {20'100, 20'000, 19'900}},  // 200 ms missing: 100 ms lead
      {{20'000, 40'000}, 59'400, 60'000, {20'000, 20'000, 19'400}},  // 600 ms: the span is the total
      {{20'000, 40'000}, 60'000, 59'950, {20'000, 20'000, 19'950}},  // 50 ms over: no lead
      {{20'000, 40'000}, 60'001, 59'950, {20'000, 20'000, 20'001}},  // 51 ms over: the span
      {{20'000.5, 40'000}, 60'000.4, 0, {20'001, 20'000, 19'999}},   // rounding half away from zero
  };
  for (const Case& c : cases) {
    const std::vector<std::int32_t> sectors = split_sector_times(c.crossings, c.span, c.lap_time);
    EXPECT_EQ(sectors, c.sectors) << c.span << " " << c.lap_time;
  }
}

TEST(Sectors, RacingLapsAndTheTheoreticalBest) {
  const OvalLap oval;
  std::vector<SectorLap> laps{
      {lap_id(1), 1, "out_lap", oval.lap_time_ms, oval.fixes},
      {lap_id(2), 2, "racing", oval.lap_time_ms, oval.fixes},
      {lap_id(3), 3, "racing", 0, oval.fixes},
  };
  const std::vector<LapSectorTimes> timed = racing_lap_sectors(laps, oval.boundaries);
  ASSERT_EQ(timed.size(), 3u);
  EXPECT_EQ(timed[0].sectors, std::nullopt);
  EXPECT_EQ(timed[2].sectors, std::nullopt);
  ASSERT_TRUE(timed[1].sectors.has_value());
  EXPECT_EQ(timed[1].sectors->size(), 3u);
  EXPECT_EQ((*timed[1].sectors)[2].sector_number, 3);
  EXPECT_EQ(timed[1].lap_number, 2);

  const Uuid track = lap_id(77);
  const auto lap = [](std::uint8_t id, std::vector<SectorTime> sectors) {
    return LapSectorTimes{std::move(sectors), lap_id(id), id};
  };
  const std::vector<LapSectorTimes> session{
      lap(1, {{1, 20'000}, {2, 21'000}, {3, 22'000}}),
      LapSectorTimes{std::nullopt, lap_id(2), 2},
      lap(3, {{1, 19'500}, {2, 21'000}, {3, 0}, {4, 1}}),  // 0 is no time; sector 4 is out of range
      lap(4, {{1, 19'500}, {3, 21'900}}),
  };
  const auto best = theoretical_best(track, 3, session, 61'000);
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(best->track_id, track);
  EXPECT_EQ(best->scope, "session");
  EXPECT_EQ(best->sectors,
            (std::vector<SectorBest>{
                {1, 19'500, lap_id(3), 3}, {2, 21'000, lap_id(1), 1}, {3, 21'900, lap_id(4), 4}}));
  EXPECT_EQ(best->theoretical_time_ms, 62'400);
  EXPECT_EQ(best->actual_best_ms, 61'000);
  EXPECT_EQ(best->gap_ms, -1'400);

  const auto without_lap = theoretical_best(track, 3, session, std::nullopt);
  EXPECT_EQ(without_lap->actual_best_ms, std::nullopt);
  EXPECT_EQ(without_lap->gap_ms, std::nullopt);
  EXPECT_EQ(theoretical_best(track, 5, session, 61'000), std::nullopt);  // sector 5 never timed
}

TEST(Sectors, FixesAndPositionsOfASampleRange) {
  const ChannelSeriesMap map = lap_map(1, {{"time", {0.0, 1.0, kNaN, 3.0, 4.0}},
                                           {"gps_lat", {45.0, 0.0, 45.2, 45.3, 45.4}},
                                           {"gps_lon", {9.0, 9.1, 9.2, kNaN, 9.4}}});
  const std::vector<SectorFix> fixes = timed_sector_fixes(map, 0, 5);
  ASSERT_EQ(fixes.size(), 2u);
  EXPECT_EQ(fixes[1].lat, 45.4);
  EXPECT_EQ(fixes[1].time, telemetry_rows::seconds_to_datetime(4.0));
  EXPECT_EQ(timed_sector_fixes(map, 1, 4).size(), 0u);

  const std::vector<GeoPoint> positions = lap_positions(map, 0, 5);
  EXPECT_EQ(positions, (std::vector<GeoPoint>{{45.0, 9.0}, {0.0, 9.1}, {45.2, 9.2}, {45.4, 9.4}}));
  EXPECT_EQ(lap_positions(map, 4, 9), (std::vector<GeoPoint>{{45.4, 9.4}}));
}

}  // namespace
}  // namespace corvale_core::sectors
