/*
 * Checks how the samples of one lap become rows and then the answer for a lap. Seconds become a
 * DateTime, lap_telemetry_rows pairs each time with the channel values at the same index, and
 * row_channels_object or build_lap_telemetry turns rows into keyed channel values. Known channels
 * have fixed slots in a row, while all other keys go to the row's extra values. The tests pin down
 * where a value counts as missing, since the rule differs between these stages.
 */
#include "telemetry_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lap_maps.hpp"

namespace corvale_core::telemetry_rows {
namespace {

using namespace corvale_core::telemetry_test;

// A time that cannot be written becomes a marker text, so the comparison fails with a readable
// message.
std::string text_of(const DateTime& time) { return format_rfc3339(time).value_or("<unwritable>"); }

TEST(SampleTime, RoundsToTheMicrosecondAndFallsBackToTheEpoch) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Half a microsecond rounds away from zero: 0.0000005 becomes one microsecond after the epoch
  // and -0.0000005 one before it. Times that are not finite, or that fall after the year 9999,
  // give the epoch itself. 253402300799.5 is still inside the last second of 9999 and is kept.
  const Case cases[] = {
      {0.0, "1970-01-01T00:00:00Z"},
      {0.0000004, "1970-01-01T00:00:00Z"},
      {-0.0000005, "1969-12-31T23:59:59.999999Z"},
      {0.0000005, "1970-01-01T00:00:00.000001Z"},
      {1714557600.25, "2024-05-01T10:00:00.25Z"},
      {kNaN, "1970-01-01T00:00:00Z"},
      {kInf, "1970-01-01T00:00:00Z"},
      {-kInf, "1970-01-01T00:00:00Z"},
      {1e300, "1970-01-01T00:00:00Z"},
      {253402300800.0, "1970-01-01T00:00:00Z"},
      {253402300799.5, "9999-12-31T23:59:59.5Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(seconds_to_datetime(c.seconds)), c.text) << c.seconds;

  // The first second of the year -9999 is kept; the second before it is not.
  EXPECT_EQ(seconds_to_datetime(-377705116800.0).utc.time_since_epoch().count(), -377705116800);
  // The result is the epoch, not the nearest time in range.
  EXPECT_EQ(seconds_to_datetime(-377705116801.0).utc.time_since_epoch().count(), 0);
}

TEST(SampleTime, DifferencesAreExactToTheMicrosecond) {
  const DateTime a = seconds_to_datetime(1000.000001);
  const DateTime b = seconds_to_datetime(1002.5);
  // The result is the second time less the first, 1002.5 - 1000.000001, and it turns negative when
  // the arguments are swapped.
  EXPECT_DOUBLE_EQ(seconds_between(a, b), 2.499999);
  EXPECT_DOUBLE_EQ(seconds_between(b, a), -2.499999);
  EXPECT_EQ(seconds_between(a, a), 0.0);
  EXPECT_TRUE(earlier(a, b));
  EXPECT_FALSE(earlier(b, a));
}

TEST(ChannelValuesByKey, KeepKeysInByteOrderOnce) {
  ChannelValues values;
  values.set("rpm", 1.0);
  values.set("Zed", 2.0);  // upper case sorts first
  // Setting a key again replaces its value and adds no second entry.
  values.set("rpm", 3.0);
  const std::vector<std::pair<std::string_view, double>> more{{"a", 4.0}, {"rpm", 5.0}, {"zz", 6.0}};
  // Merges a list that is itself in key order. rpm is replaced once more and ends at 5.0, a and zz
  // are added in their places, and Zed stays although the list lacks it. The empty list after it
  // changes nothing.
  values.set_sorted(more);
  values.set_sorted({});
  std::vector<std::pair<std::string, double>> entries(values.begin(), values.end());
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, double>>{
                         {"Zed", 2.0}, {"a", 4.0}, {"rpm", 5.0}, {"zz", 6.0}}));
  // A key that is absent gives a null pointer, so callers must check before they dereference the
  // result.
  EXPECT_EQ(values.find("b"), nullptr);
}

TEST(TelemetryRows, TimeSeriesMustMatchTheSampleCount) {
  // The last argument of lap_map sets the sample count apart from the series lengths. Four times
  // against a count of 5 or 3 give no rows, not a shortened lap, and neither does a lap without a
  // time series.
  EXPECT_TRUE(lap_telemetry_rows(lap_map(1, {{"time", ramp(4)}}, 5)).empty());
  EXPECT_TRUE(lap_telemetry_rows(lap_map(1, {{"time", ramp(4)}}, 3)).empty());
  EXPECT_TRUE(lap_telemetry_rows(lap_map(1, {{"rpm", ramp(4)}}, 4)).empty());
  EXPECT_EQ(lap_telemetry_rows(lap_map(1, {{"time", ramp(4)}})).size(), 4u);
}

TEST(TelemetryRows, ReadValuesByTheMissingValueRule) {
  const ChannelSeriesMap map = lap_map(7, {{"time", {100.0, 100.5, 101.0}},
                                           {"rpm", {9000.0, kInf}},  // shorter than the lap
                                           {"gps_lat", {45.1, kNaN, 45.2}},
                                           {"boost", {1.5, kInf, kNaN}},
                                           {"alpha", {-2.0, 3.0, 4.0}}});
  // The time series sets the number of rows. The other series may be shorter, as rpm is here: it
  // has no value at index 2, and that row simply lacks it.
  const std::vector<TelemetryRow> rows = lap_telemetry_rows(map);
  ASSERT_EQ(rows.size(), 3u);

  EXPECT_EQ(rows[0].value(ChannelSlot::rpm), 9000.0);
  EXPECT_EQ(rows[1].value(ChannelSlot::rpm), kInf);  // an infinite named value is a value
  EXPECT_EQ(rows[2].value(ChannelSlot::rpm), std::nullopt);
  EXPECT_EQ(rows[0].gps_lat, 45.1);
  EXPECT_EQ(rows[1].gps_lat, std::nullopt);
  EXPECT_EQ(rows[0].value(ChannelSlot::speed), std::nullopt);
  EXPECT_EQ(text_of(rows[1].time), "1970-01-01T00:01:40.5Z");
  EXPECT_EQ(rows[2].lap_id, lap_id(7));

  // Other channels keep finite values only, in byte order of their keys.
  ASSERT_TRUE(rows[0].extra.has_value());
  std::vector<std::string> keys;
  for (const auto& entry : *rows[0].extra) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "boost"}));
  // boost is infinite at index 1, so this row's extra values hold alpha alone, unlike the infinite
  // rpm in the same row, which is kept.
  EXPECT_FALSE(rows[1].extra->contains("boost"));
  EXPECT_EQ(*rows[2].extra->find("alpha"), 4.0);

  // Rows at chosen positions, in the given order, positions past the lap left out.
  const std::vector<std::size_t> positions{2, 0, 3};
  // Position 3 is one past the last sample and is skipped. The rest keep the order asked for, so
  // the row at 101 s comes before the one at 100 s.
  const std::vector<TelemetryRow> picked = lap_telemetry_rows_at(map, positions);
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(text_of(picked[0].time), "1970-01-01T00:01:41Z");
  EXPECT_EQ(text_of(picked[1].time), "1970-01-01T00:01:40Z");

  // The single-row call takes the keys of the other channels and the time series ready-made, so a
  // caller can look them up once for many rows. Its result must match the row that the whole-lap
  // call builds for the same index.
  const auto others = other_channel_keys(map);
  EXPECT_EQ(telemetry_row_at(map, others, map.find("time"), 3), std::nullopt);
  const auto one = telemetry_row_at(map, others, map.find("time"), 1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->extra, rows[1].extra);
}

TEST(TelemetryRows, OnlyTimeGivesEmptyRows) {
  const std::vector<TelemetryRow> rows = lap_telemetry_rows(lap_map(1, {{"time", ramp(2)}}));
  ASSERT_EQ(rows.size(), 2u);
  for (const TelemetryRow& row : rows) {
    for (std::size_t c = 0; c < kRowChannelCount; ++c) EXPECT_FALSE(row.channels[c].has_value());
    // Each optional is tested for presence here, so even a stored 0.0 would fail the check.
    EXPECT_FALSE(row.gps_lat || row.gps_lon || row.gps_speed || row.gps_heading || row.gps_altitude);
    // Without other channels the extra values are absent, not an empty set.
    EXPECT_FALSE(row.extra.has_value());
  }
}

TEST(TelemetryRows, ChannelsObjectKeepsAllowedFiniteRowChannelsAndEveryExtra) {
  const ChannelSeriesMap map =
      lap_map(1, {{"time", {0.0}}, {"rpm", {kInf}}, {"speed", {80.0}}, {"egt", {600.0}}, {"boost", {1.2}}});
  const TelemetryRow row = lap_telemetry_rows(map).at(0);

  // The allowed keys filter only the known row channels. An infinite value may sit in a row but is
  // left out of the object.
  const auto object = row_channels_object(row, ChannelKeySet{"rpm", "speed", "boost"});
  ASSERT_TRUE(object.has_value());
  std::vector<std::string> keys;
  for (const auto& entry : *object) keys.push_back(entry.first);
  // rpm is infinite and egt is not allowed; an extra needs no allowance.
  EXPECT_EQ(keys, (std::vector<std::string>{"boost", "speed"}));

  const auto only_extra = row_channels_object(row, ChannelKeySet{});
  ASSERT_TRUE(only_extra.has_value());
  EXPECT_EQ(only_extra->size(), 1u);

  const TelemetryRow bare = lap_telemetry_rows(lap_map(1, {{"time", {0.0}}, {"rpm", {1.0}}})).at(0);
  // When nothing is left the answer is no object at all, not an empty one.
  EXPECT_EQ(row_channels_object(bare, ChannelKeySet{}), std::nullopt);
}

TEST(LapTelemetry, ThinsByTheDownsampleStep) {
  const ChannelSeriesMap map = lap_map(3, {{"time", ramp(10)}, {"rpm", ramp(10, 1000.0, 10.0)}});
  // Step 3 over 10 samples keeps indexes 0, 3, 6 and 9, hence 4 points. The id in the answer is
  // the one passed in, 9, although the map belongs to lap 3.
  const LapTelemetry thinned = build_lap_telemetry(lap_id(9), &map, 3);
  EXPECT_TRUE(thinned.downsampled);
  EXPECT_EQ(thinned.point_count, 4u);
  ASSERT_EQ(thinned.data.size(), 4u);
  EXPECT_EQ(thinned.lap_id, lap_id(9));
  std::vector<double> rpm;
  for (const auto& sample : thinned.data) rpm.push_back(*sample.channels.find("rpm"));
  EXPECT_EQ(rpm, (std::vector<double>{1000.0, 1030.0, 1060.0, 1090.0}));

  // Steps of 1, 0, a negative number or none all mean no thinning, and the answer then does not
  // claim to be downsampled.
  for (std::optional<std::int32_t> step : {std::optional<std::int32_t>{1}, std::optional<std::int32_t>{0},
                                           std::optional<std::int32_t>{-4}, std::optional<std::int32_t>{}}) {
    const LapTelemetry all = build_lap_telemetry(lap_id(3), &map, step);
    EXPECT_FALSE(all.downsampled);
    EXPECT_EQ(all.point_count, 10u);
  }

  // A null map stands for a lap without samples. The flag still follows the requested step, so it
  // is true although there was nothing to thin.
  const LapTelemetry none = build_lap_telemetry(lap_id(3), nullptr, 5);
  EXPECT_TRUE(none.downsampled);
  EXPECT_EQ(none.point_count, 0u);
  EXPECT_TRUE(none.data.empty());
}

TEST(LapTelemetry, GpsSpeedStandsInForAMissingSpeed) {
  const ChannelSeriesMap without =
      lap_map(1, {{"time", {0.0, 1.0}}, {"gps_speed", {12.5, kNaN}}, {"boost", {1.0, 2.0}}});
  // The GPS speed is copied to the speed key and also stays in its own field. In the second sample
  // it is not a number, so no speed entry is made.
  const LapTelemetry a = build_lap_telemetry(lap_id(1), &without, std::nullopt);
  EXPECT_EQ(*a.data[0].channels.find("speed"), 12.5);
  EXPECT_EQ(a.data[0].gps_speed, 12.5);
  EXPECT_EQ(*a.data[0].channels.find("boost"), 1.0);
  EXPECT_FALSE(a.data[1].channels.contains("speed"));

  const ChannelSeriesMap with = lap_map(1, {{"time", {0.0}}, {"gps_speed", {12.5}}, {"speed", {11.0}}});
  // A measured speed of 11.0 wins over the GPS value of 12.5.
  EXPECT_EQ(*build_lap_telemetry(lap_id(1), &with, std::nullopt).data[0].channels.find("speed"), 11.0);
}

}  // namespace
}  // namespace corvale_core::telemetry_rows
