#include "library/comparison_traces.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "testkit/gps_laps.hpp"
#include "testkit/telemetry_laps.hpp"

namespace corvale_core::library {
namespace {

using testkit::numbered_lap_id;

// A stadium whose southern straight is 400 m long; laps are driven at 20 m/s from its middle.
const testkit::TrackOutline kOval = testkit::TrackOutline::oval({45.5, 9.2}, 400.0, 60.0);
// A line 100 m along the straight from where the laps begin: passed 5 s into a lap.
const StartFinishLine kLine = testkit::line_at(kOval, 100.0);

ChannelSeriesMap stored_lap(std::uint32_t number, double from_m, double length_m = -1.0) {
  return testkit::stored_lap(kOval, {.lap_id = numbered_lap_id(number),
                                     .start_time_s = 1'714'550'400.0,
                                     .from_m = from_m,
                                     .length_m = length_m,
                                     .channels = 2});
}

TEST(ComparisonTraces, TraceOfTheFirstItemOfTheLap) {
  const ChannelSeriesMap first = stored_lap(1, 0.0, 200.0);
  const ChannelSeriesMap again = stored_lap(1, 0.0, 100.0);
  ChannelSeriesMap timeless = stored_lap(2, 0.0, 100.0);
  timeless.channels.erase("time");
  const std::vector<ChannelSeriesMap> items{stored_lap(3, 0.0, 100.0), first, again, timeless};

  const LapTrace reference = reference_lap_trace(items, {numbered_lap_id(1), 7, 61'234});
  EXPECT_EQ(reference.lap.rows.size(), first.sample_count);
  EXPECT_EQ(reference.lap.rows.size(), compare::build_telemetry_rows(first).size());
  EXPECT_EQ(reference.lap.lap_id, numbered_lap_id(1));
  EXPECT_EQ(reference.lap.lap_time_ms, 61'234);
  EXPECT_EQ(reference.lap_number, 7);
  EXPECT_TRUE(reference.reference);

  // A lap without the read channels, or without a "time" channel, traces no rows but keeps its facts.
  for (const std::uint32_t number : {2u, 9u}) {
    const LapTrace empty = reference_lap_trace(items, {numbered_lap_id(number), 3, 60'000});
    EXPECT_TRUE(empty.lap.rows.empty());
    EXPECT_EQ(empty.lap.lap_id, numbered_lap_id(number));
    EXPECT_EQ(empty.lap_number, 3);
    EXPECT_TRUE(empty.reference);
  }
  EXPECT_FALSE(lap_trace(items, {numbered_lap_id(3), 4, 0}, false).reference);
}

TEST(ComparisonTraces, LineCrossingsInEachLapsOwnFrame) {
  const std::vector<ChannelSeriesMap> items{stored_lap(1, 0.0), stored_lap(2, 50.0),
                                            stored_lap(3, 0.0, 80.0)};
  const LapTrace from_start = lap_trace(items, {numbered_lap_id(1), 1, 0}, true);
  const LapTrace later = lap_trace(items, {numbered_lap_id(2), 2, 0}, false);
  const LapTrace short_of_line = lap_trace(items, {numbered_lap_id(3), 3, 0}, false);

  // Unshifted: the crossings of the line as it stands, in seconds from each lap's first sample.
  auto [a, b] = line_crossings_of_traces({}, {}, from_start, later, kLine);
  ASSERT_TRUE(a && b);
  EXPECT_NEAR(*a, 5.0, 0.01);
  EXPECT_NEAR(*b, 2.5, 0.01);

  // A lap that never reaches the line has no crossing; the other lap's crossing is still given.
  auto [c, none] = line_crossings_of_traces({}, {}, from_start, short_of_line, kLine);
  EXPECT_NEAR(c.value_or(-1.0), 5.0, 0.01);
  EXPECT_FALSE(none);

  // Positions recorded 0.0001 degrees south of the map (about 11 m, beyond the line's half width):
  // the lap's session shift of 0.0001 moves the line south onto them.
  ChannelSeriesMap south = stored_lap(4, 0.0);
  for (double& lat : south.channels.at("gps_lat")) lat -= 0.0001;
  const LapTrace shifted = lap_trace(std::vector{south}, {numbered_lap_id(4), 4, 0}, false);
  EXPECT_FALSE(line_crossings_of_traces({}, {}, from_start, shifted, kLine).second);
  auto [d, e] = line_crossings_of_traces({}, {.lat = 0.0001, .lon = 0.0}, from_start, shifted, kLine);
  EXPECT_NEAR(d.value_or(-1.0), 5.0, 0.01);
  EXPECT_NEAR(e.value_or(-1.0), 5.0, 0.01);
  // The same shift on the first lap moves the line away from it.
  EXPECT_FALSE(line_crossings_of_traces({.lat = 0.0001, .lon = 0.0}, {}, from_start, shifted, kLine).first);
}

}  // namespace
}  // namespace corvale_core::library
