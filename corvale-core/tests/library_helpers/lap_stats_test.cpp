/*
 * Checks the per-channel statistics of a lap on channel maps written by hand and on channels
 * stored as blobs in a seeded library. The stored tests encode samples, insert them, read channels
 * and units back through the library readers and pass both to the same statistics function.
 * Expected lists are compared whole, so entry order, unit and sample count matter as much as the
 * numbers.
 */
#include "library/lap_stats.hpp"

#include <cmath>
#include <initializer_list>

#include <gtest/gtest.h>

#include "library/telemetry.hpp"
#include "library_fixture.hpp"

namespace corvale_core::library {
namespace {

const double kMissingValue = std::nan("");

TEST(LapChannelStatistics, SummariesFullThrottleAndUnits) {
  // Time, position, heading and altitude give no entry, and water_temp drops out because it holds
  // nothing but NaN. For rpm the NaN is skipped, so two samples remain and the mean is (1 + 3) / 2
  // = 2. Two of the four throttle samples count as full throttle, which gives 50 and puts the
  // limit above 90 and no higher than 95.
  const LapChannels lap{{"time", {0, 1, 2, 3}},         {"gps_lat", {45, 45, 45, 45}},
                        {"gps_lon", {9, 9, 9, 9}},      {"gps_heading", {1, 2, 3, 4}},
                        {"gps_altitude", {1, 2, 3, 4}}, {"throttle", {100, 95, 90, 50}},
                        {"rpm", {1, kMissingValue, 3}},          {"water_temp", {kMissingValue, kMissingValue}},
                        {"gps_speed", {10, 20}},        {"Zebra", {-INFINITY, 1}}};
  // The speed is listed as m/s but expected as km/h with its numbers unchanged: the function sets
  // the label and converts nothing.
  const ChannelUnits units{{"throttle", "%"}, {"rpm", std::nullopt}, {"gps_speed", "m/s"}, {"Zebra", "z"}};
  const std::vector<ChannelStat> expected{
      {"Zebra", "z", -INFINITY, 1, -INFINITY, 2},  // upper case sorts first in byte order; infinities stay
      {"full_throttle_pct", "%", std::nullopt, std::nullopt, 50, 4},
      {"gps_speed", "km/h", 10, 20, 15, 2},
      {"rpm", std::nullopt, 1, 3, 2, 2},
      {"throttle", "%", 50, 100, 83.75, 4},
  };
  EXPECT_EQ(lap_channel_statistics(lap, units), expected);
}

TEST(LapChannelStatistics, NoEntriesWithoutMeasuredSamples) {
  EXPECT_TRUE(lap_channel_statistics({{"time", {0, 1}}, {"gps_lat", {45}}, {"gps_lon", {9}}}, {}).empty());
  // Throttle samples without a "throttle" unit entry give the channel's own entry only.
  auto stats = lap_channel_statistics({{"throttle", {100, 0}}}, {});
  // Stops the test here if the list is empty, as the next lines index into it.
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].name, "throttle");
  EXPECT_EQ(stats[0].unit, std::nullopt);
  // A listed throttle whose samples are all NaN gives nothing at all.
  EXPECT_TRUE(lap_channel_statistics({{"throttle", {kMissingValue}}}, {{"throttle", "%"}}).empty());
}

// The stored blob forms of the samples.
std::vector<std::uint8_t> f4(std::initializer_list<double> values) {
  return telemetry::encode_values_f4(values);
}
std::vector<std::uint8_t> f8(std::initializer_list<double> values) {
  return telemetry::encode_values_f8(values);
}

// One lap with four channels, two stored as f4 and two as f8. The speed channel has no
// session_channels row, so its unit must come from the statistics themselves.
class StoredLapStatistics : public LibraryTest {
 protected:
  // The base SetUp must come first, since it opens the connection that c() dereferences.
  void SetUp() override {
    LibraryTest::SetUp();
    testkit::seed_session(c(), "s1");
    testkit::seed_lap(c(), "l1", "s1", 1);
    testkit::run_sql(
        c(),
        "INSERT INTO telemetry_channels (id, key, precision_class) VALUES (1, 'time', 'f8'), "
        "(2, 'throttle', 'f4'), (3, 'gps_speed', 'f4'), (4, 'rpm', 'f8');"
        "INSERT INTO session_channels (session_id, channel_key, unit) VALUES ('s1', 'throttle', '%'), "
        "('s1', 'rpm', 'rpm'), ('s1', 'time', 's')");
    // Times such as 0.1 have no exact 32-bit form, so they are stored as f8 and can be compared
    // exactly after the read.
    store(1, 4, std::nullopt, f8({0.0, 0.1, 0.2, 0.3}));
    store(2, 4, f4({100, 95, 90, 50}), std::nullopt);
    store(3, 4, f4({80.5, 100.25, 90, 70}), std::nullopt);
    store(4, 2, std::nullopt, f8({9000.5, 11000.25}));
  }
  // Binds NULL for the form that is not given. A failed insert ends this helper at once, and the
  // fatal failure inside SetUp keeps the test body from running.
  void store(int channel, int n, std::optional<std::vector<std::uint8_t>> v4,
             std::optional<std::vector<std::uint8_t>> v8) {
    auto done = c().execute(
        "INSERT INTO lap_telemetry (lap_id, channel_id, n_samples, values_f4, values_f8) VALUES ('l1', ?1, "
        "?2, ?3, ?4)",
        {channel, n, v4 ? db::Param(db::Blob{*v4}) : db::Param(nullptr),
         v8 ? db::Param(db::Blob{*v8}) : db::Param(nullptr)});
    ASSERT_TRUE(done) << done.error().to_string();
  }
};

TEST_F(StoredLapStatistics, ReadsTheBlobsAndSumsThemUp) {
  auto channels = read_stored_lap_channels(c(), "l1");
  ASSERT_TRUE(channels) << channels.error().to_string();
  EXPECT_EQ(channels->at("time"), (std::vector<double>{0.0, 0.1, 0.2, 0.3}));
  auto units = read_lap_channel_units(c(), "l1");
  ASSERT_TRUE(units);
  EXPECT_EQ(units->size(), 3u);

  const std::vector<ChannelStat> expected{
      {"full_throttle_pct", "%", std::nullopt, std::nullopt, 50, 4},
      {"gps_speed", "km/h", 70, 100.25, 85.1875, 4},
      {"rpm", "rpm", 9000.5, 11000.25, 10000.375, 2},
      {"throttle", "%", 50, 100, 83.75, 4},
  };
  EXPECT_EQ(lap_channel_statistics(*channels, *units), expected);
  // An unknown lap gives an empty map and not an error.
  EXPECT_TRUE(read_stored_lap_channels(c(), "no-such-lap")->empty());
}

TEST_F(StoredLapStatistics, ABlobShorterThanItsSampleCountFailsTheRead) {
  // The throttle blob still holds four values, so a count of five makes the whole read fail
  // instead of giving a shorter channel.
  testkit::run_sql(c(), "UPDATE lap_telemetry SET n_samples = 5 WHERE channel_id = 2");
  auto channels = read_stored_lap_channels(c(), "l1");
  ASSERT_FALSE(channels);
  EXPECT_EQ(channels.error().kind(), LibraryError::Kind::database);
}

}  // namespace
}  // namespace corvale_core::library
