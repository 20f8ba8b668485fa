// The statistics of one stored lap: its figures picked from its channels, the distance along its
// GPS fixes, and the laps that have none.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../library_helpers/library_fixture.hpp"
#include "library/lap_stats.hpp"
#include "library/telemetry.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/numbers.hpp"

namespace corvale_core::library {
namespace {

using testkit::kNaN;

// Kept as text because the seeding helpers and compute_lap_stats take it so; the telemetry writer
// needs the parsed form.
const std::string kLap = "aaaaaaaa-0000-4000-8000-000000000001";

class LapStatistics : public LibraryTest {
 protected:
  // The base set-up runs first, then the session is seeded before the lap that names it.
  void SetUp() override {
    LibraryTest::SetUp();
    testkit::seed_session(c(), "s1");
    testkit::seed_lap(c(), kLap, "s1", 1);
    testkit::run_sql(c(), "INSERT INTO session_channels (session_id, channel_key, original_name, unit) VALUES "
                          "('s1', 'rpm', 'RPM', 'rpm'), ('s1', 'throttle', 'TPS', '%')");
  }
  // The second value() throws when no live lap is found, so tests that expect std::nullopt call
  // compute_lap_stats themselves.
  LapStats stats() { return compute_lap_stats(c(), kLap).value().value(); }
};

TEST_F(LapStatistics, PicksTheFiguresAndMeasuresTheDistance) {
  // Two fixes 0.001 degrees apart on one meridian, a stretch without a fix between them.
  ASSERT_TRUE(telemetry::write_lap_telemetry(c(), *parse_uuid(kLap),
                                             {{"time", {0.0, 1.0, 2.0}},
                                              {"gps_lat", {45.0, kNaN, 45.001}},
                                              {"gps_lon", {7.0, kNaN, 7.0}},
                                              {"gps_speed", {80.0, 90.0, 100.0}},
                                              {"rpm", {9000.0, 12000.0, kNaN}},
                                              {"throttle", {95.0, 50.0, 100.0}},
                                              {"exhaust_temp", {600.0, 650.0, 620.0}},
                                              {"lat_g", {-1.5, 0.2, 1.2}},
                                              {"gps_lonacc", {0.5, -2.0, 0.0}}},
                                             3));
  const LapStats s = stats();
  // An arc of 0.001 degrees on a sphere of radius 6371000 m, about 111.19 m: the row without a fix
  // is bridged and does not split the distance.
  EXPECT_NEAR(s.distance_meters.value(), 6371000.0 * 0.001 * 3.141592653589793 / 180.0, 1e-6);
  EXPECT_EQ(s.top_speed_kmh, 100.0);
  // The mean of all three rows, (80 + 90 + 100) / 3, so the row without a fix still counts for
  // speed.
  EXPECT_EQ(s.avg_speed_kmh, 90.0);
  EXPECT_EQ(s.max_rpm, 12000.0);
  EXPECT_EQ(s.min_rpm, 9000.0);
  // Two of the three samples, 95 and 100, count as full throttle and 50 does not, which gives
  // 66.67 %.
  EXPECT_NEAR(s.full_throttle_pct.value(), 200.0 / 3.0, 1e-9);
  EXPECT_EQ(s.max_egt, 650.0);  // no "egt": the exhaust temperature
  // The largest magnitude wins whatever its sign: -1.5 beats 1.2.
  EXPECT_EQ(s.max_lateral_g, 1.5);
  // Braking is the negative side of the longitudinal figure, reported as a positive number: -2.0
  // gives 2.0, and the 0.5 is not braking.
  EXPECT_EQ(s.max_braking_g, 2.0);
  EXPECT_FALSE(s.max_water_temp);
  EXPECT_FALSE(s.cached);
}

TEST_F(LapStatistics, LapsWithoutFiguresOrNotLive) {
  EXPECT_EQ(stats(), (LapStats{.lap_id = *parse_uuid(kLap)}));  // no telemetry: the id alone
  // The second row has a longitude but no latitude, so it is no fix, and a single fix gives an
  // empty distance, not zero.
  ASSERT_TRUE(telemetry::write_lap_telemetry(c(), *parse_uuid(kLap),
                                             {{"time", {0.0, 1.0}}, {"gps_lat", {45.0, kNaN}}, {"gps_lon", {7.0, 7.0}}},
                                             2));
  EXPECT_FALSE(stats().distance_meters);  // one fix
  // An unknown lap is a successful result that holds nothing, not an error.
  EXPECT_EQ(compute_lap_stats(c(), "bbbbbbbb-0000-4000-8000-000000000002").value(), std::nullopt);
  // Only the session is marked deleted; the lap's own row and telemetry stay, yet the lap no
  // longer yields statistics.
  testkit::run_sql(c(), "UPDATE sessions SET deleted_at = '2026-01-01T00:00:00.000Z'");
  EXPECT_EQ(compute_lap_stats(c(), kLap).value(), std::nullopt);
}

}  // namespace
}  // namespace corvale_core::library
