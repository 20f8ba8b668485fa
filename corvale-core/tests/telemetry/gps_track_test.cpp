/*
 * Builds small in-memory laps and checks how their GPS fixes become one track. build_gps_track
 * merges the laps by time and joins each fix with channel values, while format_gps_start_utc and
 * earliest_time_sample, also tested on their own, cover the start text and the time it is measured
 * from. Two clocks matter throughout: elapsed time counts from the first fix, the start text
 * shifts by the gap between the earliest sample and that fix.
 */
#include "gps_track.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "lap_maps.hpp"

namespace corvale_core::gps_track {
namespace {

using namespace corvale_core::telemetry_test;
using telemetry_rows::LapInfo;

DateTime at(const char* text) { return parse_rfc3339(text).value(); }

GpsTrackAnswer track_of(const std::vector<ChannelSeriesMap>& laps, const LapRoles& roles,
                        std::optional<DateTime> stored_start) {
  return build_gps_track(laps, roles, stored_start, "10:00:00", "gps");
}

TEST(GpsTrack, PointsOfAllLapsOnOneTimeLineWithCarriedValues) {
  // The sample count of 4 cuts off lap 1's fifth column, so its fix at 106 s gives no point;
  // counted, it would appear at 4.0 s elapsed.
  const std::vector<ChannelSeriesMap> laps{
      // Lap 1 starts with two samples without a fix; its "time" runs one value past its samples.
      lap_map(1,
              {{"time", {100.0, 101.0, 102.0, 104.0, 106.0}},
               {"gps_lat", {kNaN, 45.0, 45.1, 45.2, 45.9}},
               {"gps_lon", {9.0, kNaN, 9.1, 9.2, 9.9}},
               {"gps_speed", {1.0, 2.0, kNaN, 40.0, 50.0}},
               {"rpm", {8000.0, 8100.0, kNaN, 8300.0}},
               {"distance", {0.0, 5.0, 10.0, 15.0}}},
              4),
      // Lap 2 overlaps lap 1 in time.
      lap_map(2, {{"time", {103.0, 105.0}},
                  {"gps_lat", {46.0, 46.1}},
                  {"gps_lon", {10.0, 10.1}},
                  {"rpm", {9000.0, 9100.0}}}),
      // Lap 3 is not among the roles.
      lap_map(3, {{"time", {107.0}}, {"gps_lat", {47.0}}, {"gps_lon", {11.0}}}),
  };
  // Lap numbers 4 and 5 differ from the ids 1 and 2, so a mix-up of the two would show. Lap 3,
  // without a role, is expected with number 0 and type "racing".
  const LapRoles roles{{lap_id(1), LapInfo{4, "out_lap"}}, {lap_id(2), LapInfo{5, "racing"}}};
  const GpsTrackAnswer answer = track_of(laps, roles, at("2024-05-01T10:00:00Z"));

  EXPECT_EQ(answer.session_time, "10:00:00");
  EXPECT_EQ(answer.time_sync_fidelity, "gps");
  // The first fix (102 s) lies 2 s after the earliest sample (100 s).
  EXPECT_EQ(answer.gps_start_utc, "2024-05-01T10:00:02Z");

  struct Expected {
    double elapsed_s;
    double lat;
    std::optional<double> speed;
    std::optional<double> rpm;
    std::optional<double> dist;
    std::uint32_t lap_number;
    const char* lap_type;
  };
  // Elapsed time is relative to 102 s, so the fix at 107 s is at 5.0. Rpm and distance carry
  // across laps: lap 2 has no distance and takes 10.0 from lap 1. Speed does not carry: it is
  // absent at 102 s despite the 2.0 at 101 s.
  const std::vector<Expected> expected{
      {0.0, 45.1, std::nullopt, 8100.0, 10.0, 4, "out_lap"},  // rpm NaN at 102 s: the 101 s value carries
      {1.0, 46.0, std::nullopt, 9000.0, 10.0, 5, "racing"},
      {2.0, 45.2, 40.0, 8300.0, 15.0, 4, "out_lap"},  // a fix at exactly a sample's time takes it
      {3.0, 46.1, std::nullopt, 9100.0, 15.0, 5, "racing"},
      {5.0, 47.0, std::nullopt, 9100.0, 15.0, 0, "racing"},
  };
  // Stops the test on a size mismatch, since the loop indexes both lists by the same position.
  ASSERT_EQ(answer.points.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const GpsTrackAnswerPoint& p = answer.points[i];
    EXPECT_EQ(p.elapsed_s, expected[i].elapsed_s) << i;
    EXPECT_EQ(p.lat, expected[i].lat) << i;
    EXPECT_EQ(p.speed, expected[i].speed) << i;
    EXPECT_EQ(p.rpm, expected[i].rpm) << i;
    EXPECT_EQ(p.dist, expected[i].dist) << i;
    EXPECT_EQ(p.lap_number, expected[i].lap_number) << i;
    EXPECT_EQ(p.lap_type, expected[i].lap_type) << i;
  }
}

TEST(GpsTrack, ValuesBeforeTheFirstSampleAreAbsent) {
  const std::vector<ChannelSeriesMap> laps{lap_map(
      1, {{"time", {0.0, 1.0}}, {"gps_lat", {1.0, 1.0}}, {"gps_lon", {2.0, 2.0}}, {"rpm", {kNaN, 7000.0}}})};
  // Carrying only runs forward: the 7000 at 1 s does not fill the point at 0 s.
  const GpsTrackAnswer answer = track_of(laps, {}, std::nullopt);
  ASSERT_EQ(answer.points.size(), 2u);
  EXPECT_EQ(answer.points[0].rpm, std::nullopt);
  EXPECT_EQ(answer.points[0].dist, std::nullopt);
  EXPECT_EQ(answer.points[1].rpm, 7000.0);
  EXPECT_EQ(answer.gps_start_utc, std::nullopt);

  // Without a fix there are no points, yet the stored start still comes back, unshifted.
  const GpsTrackAnswer empty =
      track_of({lap_map(1, {{"time", {0.0}}, {"rpm", {1.0}}})}, {}, at("2024-05-01T10:00:00Z"));
  EXPECT_TRUE(empty.points.empty());
  EXPECT_EQ(empty.session_time, "10:00:00");
  EXPECT_EQ(empty.gps_start_utc, "2024-05-01T10:00:00Z");
}

TEST(GpsTrack, StartTextMovesWithTheFirstFixOnly) {
  const DateTime start = at("2024-05-01T10:00:00Z");
  // Only the difference to this time counts: 1002.5 - 1000 adds 2.5 s to the start.
  const DateTime earliest = telemetry_rows::seconds_to_datetime(1000.0);
  EXPECT_EQ(format_gps_start_utc(start, telemetry_rows::seconds_to_datetime(1002.5), earliest),
            "2024-05-01T10:00:02.5Z");
  EXPECT_EQ(format_gps_start_utc(start, earliest, earliest), "2024-05-01T10:00:00Z");
  // A fix before the earliest sample, here by 1 s, does not move the start back.
  EXPECT_EQ(format_gps_start_utc(start, telemetry_rows::seconds_to_datetime(999.0), earliest),
            "2024-05-01T10:00:00Z");
  EXPECT_EQ(format_gps_start_utc(start, std::nullopt, earliest), "2024-05-01T10:00:00Z");
  EXPECT_EQ(format_gps_start_utc(std::nullopt, earliest, earliest), std::nullopt);
  // A stored start kept in another offset is written in UTC; a year before 0 cannot be written.
  EXPECT_EQ(format_gps_start_utc(at("2024-05-01T12:00:00.123+02:00"), std::nullopt, std::nullopt),
            "2024-05-01T10:00:00.123Z");
  // This time falls in year -1. The result is an empty text, distinct from the nullopt of a
  // missing start.
  EXPECT_EQ(
      format_gps_start_utc(telemetry_rows::seconds_to_datetime(-62198755200.0), std::nullopt, std::nullopt),
      "");
}

TEST(GpsTrack, EarliestSampleLetsANumberBeatNaN) {
  EXPECT_EQ(earliest_time_sample({}), std::nullopt);
  // Only the first time value of a lap counts: the 1.0 behind lap 1's NaN is ignored, the empty
  // lap 2 adds nothing, and 20 beats 50.
  const std::vector<ChannelSeriesMap> laps{lap_map(1, {{"time", {kNaN, 1.0}}}), lap_map(2, {{"time", {}}}),
                                           lap_map(3, {{"time", {50.0}}}), lap_map(4, {{"time", {20.0}}})};
  EXPECT_EQ(earliest_time_sample(laps), telemetry_rows::seconds_to_datetime(20.0));
  // With NaN as the sole candidate the answer is second 0, not nullopt.
  EXPECT_EQ(earliest_time_sample(std::vector<ChannelSeriesMap>{lap_map(1, {{"time", {kNaN}}})}),
            telemetry_rows::seconds_to_datetime(0.0));
}

}  // namespace
}  // namespace corvale_core::gps_track
