/*
 * Checks the packing of one lap's logged rows into channel columns, the peak figures taken over
 * several laps, and the choice of a pilot name. The pack tests fill a ChannelTable row by row,
 * hand it to pack_lap_telemetry and look the columns up by name. The peak tests build StoredLap
 * values, which peaks_of turns into views and passes to compute_telemetry_peaks in one call. The
 * expected numbers follow from the ranks, thresholds and fallbacks, so a change to one of these
 * shows up as a wrong figure here.
 */
#include "telemetry_pack.hpp"
#include "testkit/numbers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace corvale_core {
namespace {

using testkit::kInf;
using testkit::kNaN;

// The cast cuts off fractions of a nanosecond. The half-second steps used below convert exactly,
// so both time arguments of a row agree.
void add_row_at(ChannelTable& rows, double seconds) {
  rows.add_row(seconds, Timestamp(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9))));
}

Uuid lap_uuid() { return *parse_uuid("0f8fad5b-d9cb-469f-a165-70867728950e"); }

TEST(LapTelemetryPack, KeepsOnlyChannelsWithFiniteValuesAndMarksGapsWithNaN) {
  ChannelTable rows;
  for (int i = 0; i < 5; ++i) add_row_at(rows, 100.0 + i * 0.5);
  rows.set(2, ChannelSlot::rpm, 9000.0);
  rows.set(4, ChannelSlot::rpm, 9100.0);
  rows.set(0, ChannelSlot::throttle, kNaN);  // never finite: no column
  rows.set(1, ChannelSlot::throttle, kInf);
  rows.set_extra(3, "exhaust_lambda", 0.92);
  rows.set_extra(3, "dead_channel", kInf);

  // The table is moved into the call, so rows must not be relied on afterwards.
  const LapTelemetryPack pack = pack_lap_telemetry(lap_uuid(), LapRows(std::move(rows)));

  EXPECT_EQ(pack.lap_id, lap_uuid());
  EXPECT_EQ(pack.sample_count, 5u);
  ASSERT_EQ(pack.columns.size(), 3u);  // time, rpm, exhaust_lambda
  EXPECT_EQ(*pack.column("time"), (std::vector<double>{100.0, 100.5, 101.0, 101.5, 102.0}));
  const auto& rpm = *pack.column("rpm");
  ASSERT_EQ(rpm.size(), 5u);
  // NaN compares unequal to itself, so the gaps need isnan; comparing the whole column with
  // EXPECT_EQ would fail.
  EXPECT_TRUE(std::isnan(rpm[0]) && std::isnan(rpm[1]) && std::isnan(rpm[3]));
  EXPECT_EQ(rpm[2], 9000.0);
  EXPECT_EQ(rpm[4], 9100.0);
  const auto& lambda = *pack.column("exhaust_lambda");
  EXPECT_EQ(lambda[3], 0.92);
  EXPECT_TRUE(std::isnan(lambda[0]) && std::isnan(lambda[4]));
  EXPECT_EQ(pack.column("throttle"), nullptr);
  EXPECT_EQ(pack.column("dead_channel"), nullptr);
}

TEST(LapTelemetryPack, EmptyLapHasOnlyAnEmptyTimeColumn) {
  // Time exists even without samples, while a sensor channel needs a finite value to get its
  // column.
  const LapTelemetryPack pack = pack_lap_telemetry(lap_uuid(), {});
  EXPECT_EQ(pack.sample_count, 0u);
  ASSERT_EQ(pack.columns.size(), 1u);
  EXPECT_TRUE(pack.column("time")->empty());
}

TEST(LapTelemetryPack, PutChannelValueCreatesOnceAndRefusesAnIndexPastTheLap) {
  LapTelemetryPack pack;
  pack.sample_count = 3;
  // Neither of these two calls may create the column: the first passes false as its flag, the
  // second passes NaN. It appears with the first call that has both the flag and a finite value.
  put_channel_value(pack, "egt", 1, false, 600.0);
  put_channel_value(pack, "egt", 1, true, kNaN);
  EXPECT_EQ(pack.column("egt"), nullptr);
  put_channel_value(pack, "egt", 1, true, 600.0);
  put_channel_value(pack, "egt", 2, true, 610.0);
  EXPECT_EQ((*pack.column("egt"))[1], 600.0);
  EXPECT_EQ((*pack.column("egt"))[2], 610.0);
  // sample_count is 3, so indexes 0 to 2 fit and 3 is the first one refused.
  EXPECT_THROW(put_channel_value(pack, "egt", 3, true, 1.0), std::out_of_range);
}

TEST(LapTelemetryPack, TimestampsBecomeUnixSecondsWhateverTheirOffset) {
  EXPECT_EQ(timestamp_to_unix_seconds(*parse_rfc3339("1970-01-01T00:00:01.5+00:00")), 1.5);
  // 01:00 at offset +01:00 is midnight UTC, hence 0; dropping the offset would give 3600.
  EXPECT_EQ(timestamp_to_unix_seconds(*parse_rfc3339("1970-01-01T01:00:00+01:00")), 0.0);
  // A double near 1.7e9 has steps of about 2.4e-7, so a tolerance takes the place of exact
  // equality.
  EXPECT_NEAR(timestamp_to_unix_seconds(*parse_rfc3339("2024-05-01T09:30:00.25Z")), 1714555800.25, 1e-6);
  EXPECT_EQ(timestamp_to_unix_seconds(Timestamp(std::chrono::nanoseconds(-1'500'000'000))), -1.5);
}

// A lap of stored series for the peaks; the series live in the map.
struct StoredLap {
  std::map<std::string, std::vector<double>> channels;
  std::uint64_t samples = 0;
  PeaksLap view() const { return peaks_lap_of(channels, samples); }
};

// laps outlives the compute call, so the series in the maps stay in place while the views are in
// use.
TelemetryPeaks peaks_of(const std::vector<StoredLap>& laps) {
  std::vector<PeaksLap> views;
  for (const auto& lap : laps) views.push_back(lap.view());
  return compute_telemetry_peaks(views);
}

TEST(TelemetryPeaks, PercentilesAndSpikeFollowTheInterpolatedRanks) {
  StoredLap lap;
  lap.channels["rpm"].resize(51);
  std::iota(lap.channels["rpm"].begin(), lap.channels["rpm"].end(), 1.0);
  lap.samples = 51;
  // The minimum is the 2nd percentile and the maximum the 98th, at rank p x (n - 1) of the sorted
  // values. With 51 values the ranks are 0.02 x 50 = 1 and 0.98 x 50 = 49, counted from 0, which
  // hold 2 and 50.
  TelemetryPeaks peaks = peaks_of({lap});
  EXPECT_EQ(peaks.rpm_min, 2.0);
  EXPECT_EQ(peaks.rpm_max, 50.0);
  EXPECT_FALSE(peaks.rpm_spike);  // 51 is not above 1.05 x 50

  lap.channels["rpm"].push_back(60.0);
  lap.samples = 52;
  peaks = peaks_of({lap});
  // With 52 values the rank is 0.98 x 51 = 49.98, between 50 and 51, which gives 50.98. The spike
  // limit becomes 1.05 x 50.98 = 53.529.
  EXPECT_NEAR(*peaks.rpm_max, 50.98, 1e-9);
  EXPECT_TRUE(peaks.rpm_spike);  // 60 > 53.529
}

TEST(TelemetryPeaks, ThresholdsAndLowRpmAtSpeed) {
  StoredLap lap;
  lap.samples = 4;
  lap.channels["rpm"] = {0.0, 0.0, 11000.0, 12000.0};
  lap.channels["speed"] = {31.0, 30.0, 80.0, kNaN};
  lap.channels["gps_speed"] = {10.0, 10.0, 95.5, 20.0};
  lap.channels["water_temp"] = {10.0, 55.0, kNaN};  // shorter than the lap
  lap.channels["egt"] = {100.0, 620.0, 640.0, 650.0};
  TelemetryPeaks peaks = peaks_of({lap});
  EXPECT_TRUE(peaks.rpm_low_at_speed);  // rpm 0 at 31 km/h
  // The zeros are left out of the percentile. Two values remain, so the rank is 0.02 x 1 and the
  // result lies 0.02 of the way from 11000 to 12000: 11020.
  EXPECT_EQ(peaks.rpm_min, 11000.0 + 1000.0 * 0.02);
  // Speed is a plain maximum over speed and gps_speed; an interpolated 98th percentile would fall
  // below 95.5.
  EXPECT_EQ(peaks.speed_max, 95.5);
  EXPECT_EQ(peaks.water_min, 55.0);  // exactly 10 does not count
  EXPECT_EQ(peaks.water_max, 55.0);
  EXPECT_NEAR(*peaks.egt_min, 620.0 + 20.0 * 0.04, 1e-9);  // exactly 100 does not count
  EXPECT_FALSE(peaks.lateral_g_max.has_value());
  EXPECT_FALSE(peaks.braking_g_min.has_value());

  // The second sample already had rpm 0 at exactly 30, so after this change no sample with rpm 0
  // is above the limit.
  lap.channels["speed"][0] = 30.0;  // exactly 30 km/h sets nothing
  EXPECT_FALSE(peaks_of({lap}).rpm_low_at_speed);
}

TEST(TelemetryPeaks, AccelerationFallsBackToGpsPerLap) {
  StoredLap imu;
  imu.samples = 3;
  imu.channels["lat_g"] = {0.5, -1.8, kNaN};
  imu.channels["gps_latacc"] = {3.0, 3.0, 3.0};  // not used: the lap has lat_g
  imu.channels["lon_g"] = {0.2, -0.4, -1.1};
  StoredLap gps;
  gps.samples = 2;
  gps.channels["lat_g"] = {kNaN, kNaN};
  gps.channels["gps_latacc"] = {-2.1, kInf};
  gps.channels["lon_g"] = {kNaN, kNaN};
  gps.channels["gps_lonacc"] = {kNaN, kNaN};

  // The fallback is decided lap by lap: the first lap keeps 1.8 from lat_g, the second has no
  // finite lat_g and takes gps_latacc. Lateral g compares magnitudes, so -2.1 counts as 2.1.
  // Braking keeps its sign and the lowest value wins.
  const TelemetryPeaks peaks = peaks_of({imu, gps});
  EXPECT_EQ(peaks.lateral_g_max, 2.1);
  EXPECT_EQ(peaks.braking_g_min, -1.1);
}

TEST(TelemetryPeaks, AnInfiniteValueOnAWholeRankStaysItself) {
  StoredLap lap;
  lap.samples = 1;
  lap.channels["rpm"] = {kInf};
  // One value puts both ranks at 0. Interpolating there could compute infinity minus infinity,
  // which is NaN, so a whole rank must return its value directly. Infinity is also not above 1.05
  // times infinity, hence no spike.
  const TelemetryPeaks peaks = peaks_of({lap});
  EXPECT_EQ(peaks.rpm_min, kInf);
  EXPECT_EQ(peaks.rpm_max, kInf);
  EXPECT_FALSE(peaks.rpm_spike);
}

TEST(TelemetryPeaks, NoRacingLapsGiveNothing) {
  EXPECT_EQ(compute_telemetry_peaks({}), TelemetryPeaks{});
  StoredLap empty;
  EXPECT_EQ(peaks_of({empty}), TelemetryPeaks{});
}

TEST(PilotSource, FirstNonBlankCandidateWinsTrimmed) {
  // The order is manual, mapping, device. A blank manual name is passed over, so the mapped name
  // wins and loses its padding.
  EXPECT_EQ(choose_pilot_source(std::string("  "), std::string(" Ana "), std::string("DEV")),
            (PilotChoice{std::string("Ana"), PilotSource::mapping}));
  // A no-break space counts as blank too, which leaves no candidate and gives the default choice.
  EXPECT_EQ(choose_pilot_source(std::nullopt, std::string(""), std::string("\u00a0")), PilotChoice{});
  EXPECT_EQ(choose_pilot_source(std::string("Bo"), std::nullopt, std::string("DEV")).source,
            PilotSource::manual);
  EXPECT_EQ(choose_pilot_source(std::nullopt, std::nullopt, std::string(" DEV")).pilot, "DEV");
  EXPECT_EQ(to_text(PilotSource::none), "none");
  EXPECT_EQ(parse_pilot_source("device"), PilotSource::device);
  EXPECT_EQ(parse_pilot_source("Device"), std::nullopt);
}

}  // namespace
}  // namespace corvale_core
