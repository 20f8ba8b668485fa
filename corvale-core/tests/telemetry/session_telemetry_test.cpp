/*
 * Feeds small hand-made laps through the session telemetry code and checks the rows and answers
 * that come out. build_session_telemetry_rows turns channel maps into time-stamped rows, thinned
 * by a step, cut by a time window or picked by chart selection. assemble_session_telemetry then
 * turns such rows into points with elapsed seconds and lap spans. The last test covers
 * session_detail_laps, which works from stored lap rows and best values instead of samples.
 * Expected numbers follow from the ramps, so changing a ramp means working them out again.
 */
#include "session_telemetry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "chart_selection.hpp"
#include "lap_maps.hpp"

namespace corvale_core::session_telemetry {
namespace {

using namespace corvale_core::telemetry_test;
using telemetry_rows::LapInfo;

// Joins whole seconds and nanoseconds into one double, so that a test can compare row times with
// plain numbers of seconds.
std::vector<double> times_of(const SessionTelemetryRows& out) {
  std::vector<double> times;
  for (const auto& row : out.rows) {
    times.push_back(static_cast<double>(row.time.utc.time_since_epoch().count()) + row.time.nanos / 1e9);
  }
  return times;
}

// The time ramp rises by one second a sample, so a lap of 100 samples from 1000 runs from 1000 to
// 1099.
ChannelSeriesMap simple_lap(std::uint8_t id, std::size_t n, double start) {
  return lap_map(id, {{"time", ramp(n, start)}, {"rpm", ramp(n, 5000.0)}, {"gps_speed", ramp(n, 10.0)}});
}

TEST(SessionTelemetry, DownsampleCountsStraightAcrossLaps) {
  const std::vector<ChannelSeriesMap> laps{simple_lap(1, 100, 1000.0), simple_lap(2, 100, 1100.0)};
  const LapRoles roles{{lap_id(1), LapInfo{1, "racing"}}, {lap_id(2), LapInfo{2, "racing"}}};

  // Every fifth of 200 rows leaves 40. Lap 1 supplies the first 20, at 1000 to 1095, so index 20
  // is the first row of lap 2, at 1100, and the last row is at 1195.
  const SessionTelemetryRows thinned = build_session_telemetry_rows(laps, roles, {}, 5, std::nullopt);
  ASSERT_EQ(thinned.rows.size(), 40u);
  EXPECT_EQ(times_of(thinned).front(), 1000.0);
  EXPECT_EQ(times_of(thinned)[20], 1100.0);
  EXPECT_EQ(times_of(thinned).back(), 1195.0);
  EXPECT_EQ(thinned.rows[20].lap_number, 2u);
  EXPECT_EQ(thinned.session_start, telemetry_rows::seconds_to_datetime(1000.0));

  // A step of 1 or 0 thins nothing: all 200 rows come back.
  for (std::int32_t n : {1, 0})
    EXPECT_EQ(build_session_telemetry_rows(laps, roles, {}, n, std::nullopt).rows.size(), 200u);
}

TEST(SessionTelemetry, WindowKeepsBothEnds) {
  // Lap 2 starts first, so the earliest time is 1000 s.
  const std::vector<ChannelSeriesMap> laps{simple_lap(1, 50, 1025.0), simple_lap(2, 25, 1000.0)};
  // The window counts seconds from the earliest time in the session, not from the first lap in the
  // list. 10 to 20 therefore means 1010 to 1020, and with both ends included that is 11 rows, all
  // from lap 2.
  const TimeWindow window{10.0, 20.0};
  const SessionTelemetryRows every = build_session_telemetry_rows(laps, {}, {}, 1, window);
  EXPECT_EQ(times_of(every), ramp(11, 1010.0));

  // With no step the rows go through chart selection instead, which may leave out samples between
  // the ends but must keep the first and last of the window.
  const SessionTelemetryRows chart = build_session_telemetry_rows(laps, {}, {}, std::nullopt, window);
  EXPECT_EQ(times_of(chart).front(), 1010.0);
  EXPECT_EQ(times_of(chart).back(), 1020.0);

  // Without any time the window is not applied and there is no start.
  const SessionTelemetryRows none = build_session_telemetry_rows(
      std::vector<ChannelSeriesMap>{lap_map(1, {{"rpm", {1.0}}}, 1)}, {}, {}, 1, window);
  // The lap has one sample of rpm but no time series, so it yields no row at all, and with no
  // earliest time the window has nothing to count from.
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.session_start, std::nullopt);
}

TEST(SessionTelemetry, ChartSelectionKeepsTheSessionWithinItsBudget) {
  // 30 laps of 2000 samples make 60,000 rows, well over the budget of 25,000, so the selection has
  // to leave samples out.
  std::vector<ChannelSeriesMap> laps;
  for (std::uint8_t l = 0; l < 30; ++l) {
    std::vector<double> wave(2000);
    // The products modulo 1000 make a jagged rpm curve that differs from lap to lap, unlike the
    // straight ramps of the other channels.
    for (std::size_t i = 0; i < wave.size(); ++i)
      wave[i] = static_cast<double>((i * 7919 + l * 104729) % 1000);
    // 2000 samples at 0.05 s cover 100 s, so each lap ends at 99.95 s after its start, just before
    // the next one begins. The laps never overlap, and rows in lap order are also in time order.
    laps.push_back(lap_map(l, {{"time", ramp(2000, 100.0 * l, 0.05)},
                               {"rpm", wave},
                               {"egt", ramp(2000)},
                               {"gps_lat", ramp(2000, 45.0, 1e-5)},
                               {"gps_lon", ramp(2000, 9.0, 1e-5)}}));
  }
  const SessionTelemetryRows out =
      build_session_telemetry_rows(laps, {}, {"rpm"}, std::nullopt, std::nullopt);
  // Asks the selection directly with the same laps. The builder must return exactly as many rows
  // as were chosen, so neither side may drop or add samples on its own.
  const auto chosen =
      chart_selection::select_chart_samples_within_budget(laps, {}, 1500, std::nullopt, 25'000);
  std::size_t total = 0;
  for (const auto& list : chosen) total += list.size();
  EXPECT_LE(out.rows.size(), 25'000u);
  EXPECT_EQ(out.rows.size(), total);
  EXPECT_TRUE(std::ranges::is_sorted(times_of(out)));
}

TEST(SessionTelemetry, RowsCarryTheChannelsTheSessionLists) {
  const std::vector<ChannelSeriesMap> laps{lap_map(
      1, {{"time", {0.0}}, {"rpm", {8000.0}}, {"egt", {600.0}}, {"boost", {1.5}}, {"gps_speed", {33.0}}})};
  // Only rpm is listed for the session. egt is a known row channel that is not listed, so it is
  // dropped, while boost is an extra channel and stays without being listed.
  const SessionTelemetryRows out = build_session_telemetry_rows(laps, {}, {"rpm"}, 1, std::nullopt);
  ASSERT_EQ(out.rows.size(), 1u);
  ASSERT_TRUE(out.rows[0].channels.has_value());
  EXPECT_TRUE(out.rows[0].channels->contains("rpm"));
  EXPECT_TRUE(out.rows[0].channels->contains("boost"));
  EXPECT_FALSE(out.rows[0].channels->contains("egt"));
  // No roles were passed, so the lap falls back to number 0 and type "racing".
  EXPECT_EQ(out.rows[0].lap_number, 0u);
  EXPECT_EQ(out.rows[0].lap_type, "racing");

  // Assembly adds gps_speed to the point's channels, which makes three together with rpm and
  // boost.
  const SessionTelemetry answer = assemble_session_telemetry(out.rows, out.session_start, "10:00", "J. Doe");
  ASSERT_EQ(answer.data.size(), 1u);
  EXPECT_EQ(*answer.data[0].channels.find("gps_speed"), 33.0);
  EXPECT_EQ(answer.data[0].channels.size(), 3u);
  EXPECT_EQ(answer.driver_short_name, "J. Doe");
}

// Builds a row without channels, enough to test elapsed times and lap spans. The lap number also
// gives the lap id through a cast to 8 bits, so it must stay below 256.
SessionTelemetryRow row_at(double seconds, std::uint32_t lap_number) {
  SessionTelemetryRow row;
  row.time = telemetry_rows::seconds_to_datetime(seconds);
  row.lap_number = lap_number;
  row.lap_type = lap_number == 3 ? "out_lap" : "racing";
  row.lap_id = lap_id(static_cast<std::uint8_t>(lap_number));
  return row;
}

TEST(SessionTelemetry, AnswerOpensALapSpanAtEveryChangeOfLap) {
  const std::vector<SessionTelemetryRow> rows{row_at(10.0, 3), row_at(10.5, 3), row_at(11.0, 4),
                                              row_at(11.5, 3), row_at(12.25, 4)};
  // Elapsed time is the row time less the session start: 10.0 - 9.0 gives 1.0 and 12.25 - 9.0
  // gives 3.25. All these values are exact in binary, so plain equality works.
  const SessionTelemetry answer =
      assemble_session_telemetry(rows, telemetry_rows::seconds_to_datetime(9.0), std::nullopt, std::nullopt);
  std::vector<double> elapsed;
  for (const auto& point : answer.data) elapsed.push_back(point.elapsed_s);
  EXPECT_EQ(elapsed, (std::vector<double>{1.0, 1.5, 2.0, 2.5, 3.25}));

  struct Span {
    std::uint32_t lap;
    std::size_t start, end;
  };
  // Both indexes are inclusive, so a span of one row starts and ends at the same index. Coming
  // back to lap 3 at row 3 opens a new span and does not extend the first one.
  const std::vector<Span> expected{{3, 0, 1}, {4, 2, 2}, {3, 3, 3}, {4, 4, 4}};
  ASSERT_EQ(answer.laps.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(answer.laps[i].lap_number, expected[i].lap);
    EXPECT_EQ(answer.laps[i].start_index, expected[i].start);
    EXPECT_EQ(answer.laps[i].end_index, expected[i].end);
  }
  EXPECT_EQ(answer.laps[0].lap_type, "out_lap");
  EXPECT_EQ(answer.laps[1].lap_id, lap_id(4));

  // Without a session start the first row is the base.
  EXPECT_EQ(assemble_session_telemetry(rows, std::nullopt, std::nullopt, std::nullopt).data[0].elapsed_s,
            0.0);
  // With no rows there are no spans and no points, but the session time is still passed through.
  const SessionTelemetry empty = assemble_session_telemetry({}, std::nullopt, "t", "d");
  EXPECT_TRUE(empty.laps.empty() && empty.data.empty());
  EXPECT_EQ(empty.session_time, "t");
}

TEST(SessionDetail, LapDeltasSectorEntriesAndShift) {
  // An entry's sector number is its place in this array plus one. The null, the fractional number
  // and the text yield no entry, yet they keep their places, so 30110 is still sector 4.
  json::JsonArray sectors{json::JsonValue(31200), json::JsonValue(nullptr), json::JsonValue(29850.5),
                          json::JsonValue(30110), json::JsonValue("31000")};
  std::vector<StoredLapRow> rows(4);
  rows[0] = {
      .id = "a", .lap_number = 1, .lap_time_ms = 65000, .sector_times = sectors, .lap_type = "out_lap"};
  rows[1] = {.id = "b", .lap_number = 2, .lap_time_ms = 61000, .lap_type = "racing"};
  rows[2] = {.id = "c",
             .lap_number = 3,
             .lap_time_ms = 62500,
             .sector_times = json::JsonValue("[1]"),
             .lap_type = "racing",
             .role_uncertain = true,
             .role_uncertain_reason = "pit"};
  rows[3] = {
      .id = "d", .lap_number = 4, .lap_time_ms = 0, .sector_times = json::JsonArray{}, .lap_type = "racing"};
  // The two offsets add up to 0 in the first part and 0.0000000004 in the second. The effective
  // shift is expected to be exactly zero, so a remainder that small must not survive.
  const SessionDetailValues values{.best_lap_ms = 61000,
                                   .best_sectors = {{1, 31000}, {4, 30110}},
                                   .first_offset = GpsOffsetPair{0.00001, 0.0000000004},
                                   .second_offset = GpsOffsetPair{-0.00001, 0.0}};
  const std::vector<SessionDetailLap> laps = session_detail_laps(rows, values);
  ASSERT_EQ(laps.size(), 4u);

  EXPECT_EQ(laps[0].delta_to_best_ms, std::nullopt);  // not a racing lap
  EXPECT_EQ(laps[1].delta_to_best_ms, 0);
  // 62500 - 61000 = 1500 ms behind the best lap.
  EXPECT_EQ(laps[2].delta_to_best_ms, 1500);
  EXPECT_EQ(laps[3].delta_to_best_ms, std::nullopt);  // no lap time

  ASSERT_TRUE(laps[0].sector_times.has_value());
  // Sector 1 is 31200 - 31000 = 200 ms off its best. Sector 4 equals its best of 30110, so it is
  // marked as the best with a difference of 0.
  EXPECT_EQ(*laps[0].sector_times,
            (std::vector<SectorTimeEntry>{{1, 31200, false, 200}, {4, 30110, true, 0}}));
  EXPECT_EQ(laps[1].sector_times, std::nullopt);
  EXPECT_EQ(laps[2].sector_times, std::nullopt);  // a text is not an array
  // An empty array gives an empty list, which is distinct from the missing value of a lap without
  // sector times.
  EXPECT_EQ(laps[3].sector_times, std::vector<SectorTimeEntry>{});

  EXPECT_TRUE(laps[2].needs_check);
  EXPECT_EQ(laps[2].role_uncertain_reason, "pit");
  EXPECT_EQ(laps[2].top_speed_kmh, std::nullopt);
  for (const auto& lap : laps) EXPECT_EQ(lap.gps_shift_effective, (GpsShift{0.0, 0.0}));

  // No best lap: no deltas; a sector without a best is never the best.
  const auto alone = session_detail_laps(rows, SessionDetailValues{});
  EXPECT_EQ(alone[1].delta_to_best_ms, std::nullopt);
  EXPECT_EQ(alone[0].sector_times->at(0), (SectorTimeEntry{1, 31200, false, std::nullopt}));
  // With only the first offset set, the shift is that offset alone.
  const auto shifted =
      session_detail_laps(rows, SessionDetailValues{.first_offset = GpsOffsetPair{0.5, -0.25}});
  EXPECT_EQ(shifted[0].gps_shift_effective, (GpsShift{0.5, -0.25}));
}

}  // namespace
}  // namespace corvale_core::session_telemetry
