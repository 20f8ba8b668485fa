/*
 * Checks lap comparison along two paths. The first samples a reference lap and a comparison lap at
 * shared fractions of their length and builds a delta curve, from which the pair points, the delta
 * points by distance or time and the series per picked lap are read. The second makes points with
 * requested channels from a lap's rows or straight from its series, then turns the laps to start
 * where the reference starts. Hand-made laps of a few rows pin exact limits and means, while
 * OvalPair supplies generated laps with a known loss of pace. The tests share no mutable state, so
 * their order does not matter.
 */
#include "compare.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "lap_maps.hpp"
#include "lap_validity.hpp"
#include "testkit/telemetry_laps.hpp"

namespace corvale_core::compare {
namespace {

using namespace corvale_core::telemetry_test;
using lap_validity::GeoPoint;
using lap_validity::haversine_m;

const GeoPoint kCentre{45.0, 9.0};

// Without a fix the row's latitude and longitude stay unset rather than zero, so a lap built from
// such rows offers no position to align its start by.
ComparisonRow row_at(double distance_m, double elapsed_s, std::optional<GeoPoint> fix = std::nullopt) {
  ComparisonRow row;
  row.distance_m = distance_m;
  row.elapsed_s = elapsed_s;
  if (fix) {
    row.gps_lat = fix->lat;
    row.gps_lon = fix->lon;
  }
  return row;
}

// A lap that covers `metres` in `seconds` at an even pace, without fixes.
ComparisonLap straight_lap(double metres, double seconds, std::int32_t lap_time_ms) {
  // Two rows are enough because values between them are interpolated linearly, which lets the
  // tests state each expected delta as a simple multiple of the fraction. A lap time of 0 stands
  // for a lap whose official time cannot be used.
  return ComparisonLap{{row_at(0.0, 0.0), row_at(metres, seconds)}, lap_id(1), lap_time_ms};
}

// The largest longitude step east of kCentre whose great-circle length is at most `metres`.
double lon_step_for(double metres) {
  // Bisection keeps one rule: the step `lo` is within `metres` and `hi` is beyond it. The upper
  // start of 0.01 degrees is roughly 786 m at this latitude, so `metres` must stay below that for
  // the rule to hold.
  double lo = 0.0;
  double hi = 1e-2;
  // 200 halvings are more than a double can resolve, so `lo` and `hi` end up as close together as
  // the type allows.
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2.0;
    (haversine_m(kCentre, {kCentre.lat, kCentre.lon + mid}) <= metres ? lo : hi) = mid;
  }
  // Returning `lo` rather than `hi` or the middle keeps the result on the inner side of the limit,
  // which the inclusive 15 m check below depends on.
  return lo;
}

TEST(LapComparison, SamplesEveryTwoMetresOfTheReference) {
  struct Case {
    double metres;
    std::size_t samples;
  };
  // 1000 m gives 500 steps and so 501 samples. 1.5 m is shorter than one step but still gets both
  // ends, and 300,000 m would need 150,000 steps but is held to 100,000.
  for (const Case c : {Case{1000.0, 501}, Case{1.5, 2}, Case{300'000.0, 100'001}}) {
    // The comparison lap is 500 m in every case, so the sample count is shown to follow the
    // reference length alone.
    const auto alignment = compare_lap_pair(straight_lap(c.metres, 60.0, 0), straight_lap(500.0, 60.0, 0));
    ASSERT_TRUE(alignment.has_value());
    EXPECT_EQ(alignment->fractions.size(), c.samples) << c.metres;
    EXPECT_EQ(alignment->fractions.front(), 0.0);
    EXPECT_EQ(alignment->fractions.back(), 1.0);
    EXPECT_EQ(alignment->reference_distance_m, c.metres);
  }
  // No rows or no length: nothing to compare.
  EXPECT_FALSE(compare_lap_pair(ComparisonLap{}, straight_lap(10.0, 1.0, 0)));
  // A comparison lap of zero length is refused just like a missing reference, as no fraction of it
  // could be mapped to a distance.
  EXPECT_FALSE(compare_lap_pair(straight_lap(10.0, 1.0, 0), straight_lap(0.0, 1.0, 0)));
}

// The scale is the official lap time divided by the recorded span, and it falls back to exactly 1
// when that ratio is implausible or no lap time is given.
TEST(LapComparison, TimeFactorsAndTheOfficialDifference) {
  // 60,000 ms over a 59.0 s span is plausible; 1.5 and a lap time of 0 are not.
  EXPECT_DOUBLE_EQ(
      compare_lap_pair(straight_lap(1000, 60, 0), straight_lap(1000, 59.0, 60'000))->comparison_scale,
      60.0 / 59.0);
  EXPECT_EQ(compare_lap_pair(straight_lap(1000, 60, 0), straight_lap(1000, 60.0, 90'000))->comparison_scale,
            1.0);
  EXPECT_EQ(compare_lap_pair(straight_lap(1000, 60, 0), straight_lap(1000, 60.0, 0))->comparison_scale, 1.0);

  // Both lap times plausible: the curve ends on the official difference.
  const auto trusted = compare_lap_pair(straight_lap(1000, 60.0, 60'000), straight_lap(1000, 61.0, 61'500));
  ASSERT_TRUE(trusted.has_value());
  // The last value is set to 61.5 - 60.0 exactly. A plain centred mean would average it with the
  // samples before it and end below the official difference.
  EXPECT_EQ(trusted->delta_s.back(), 1.5);
  // In between, the raw delta 61.5 f - 60 f = 1.5 f is linear and the centred mean keeps it.
  EXPECT_NEAR(trusted->delta_s[250], 0.75, 1e-9);
  // Near the end the window shrinks: value 499 is the mean of raw deltas 494 to 500.
  EXPECT_NEAR(trusted->delta_s[499], 1.5 * (1.0 - 3.0 / 500.0), 1e-9);

  // Only one plausible: the end stays smoothed (raw 61 f - 60 f).
  const auto one = compare_lap_pair(straight_lap(1000, 60.0, 60'000), straight_lap(1000, 61.0, 0));
  // The last window holds only raw deltas 495 to 500, whose mean index is 497.5, so the curve ends
  // at 0.995 s instead of 1 s.
  EXPECT_NEAR(one->delta_s.back(), 1.0 - 2.5 / 500.0, 1e-9);
}

TEST(LapComparison, RotatesAComparisonStartingWithin15Metres) {
  // The next two assertions make sure this step sits just inside the limit, within a billionth of
  // a metre. Otherwise the test could pass without touching the boundary.
  const double step = lon_step_for(15.0);
  ASSERT_LE(haversine_m(kCentre, {kCentre.lat, kCentre.lon + step}), 15.0);
  ASSERT_GT(haversine_m(kCentre, {kCentre.lat, kCentre.lon + step}), 15.0 - 1e-9);
  const ComparisonLap reference{{row_at(0.0, 0.0, kCentre), row_at(100.0, 2.0)}, lap_id(1), 0};

  const auto comparison_with_start = [&](double lon_step) {
    // The first and last rows lie about 111 m and 56 m north of the reference start, so only the
    // middle row can come within 15 m and the outcome depends on `lon_step` alone.
    return ComparisonLap{{row_at(0.0, 0.0, GeoPoint{45.001, 9.0}),
                          row_at(50.0, 1.0, GeoPoint{kCentre.lat, kCentre.lon + lon_step}),
                          row_at(100.0, 2.0, GeoPoint{45.0005, 9.0})},
                         lap_id(2),
                         0};
  };
  // 15.0 m: the lap starts at its second row and wraps round to its first.
  const auto rotated = compare_lap_pair(reference, comparison_with_start(step));
  ASSERT_TRUE(rotated.has_value());
  // Two clocks are kept: `comparison_s` counts from the new start, while `comparison_own_s` keeps
  // the time in the lap's own recording. With the rows taken in the order 1, 2, 0, the own times
  // run 1, 2, 0.
  EXPECT_EQ(rotated->comparison_s.front(), 0.0);
  EXPECT_EQ(rotated->comparison_own_s.front(), 1.0);
  EXPECT_EQ(rotated->comparison_own_s.back(), 0.0);
  // 15.01 m: it keeps its order.
  const auto kept = compare_lap_pair(reference, comparison_with_start(lon_step_for(15.01)));
  EXPECT_EQ(kept->comparison_own_s.front(), 0.0);
  EXPECT_EQ(kept->comparison_own_s.back(), 2.0);
}

// A reference lap and a lap that loses 10 % of its pace over the second half, on a 914 m oval.
struct OvalPair {
  testkit::TrackOutline outline = testkit::TrackOutline::oval(kCentre, 300.0, 50.0);
  ChannelSeriesMap reference_map;
  ChannelSeriesMap comparison_map;
  ComparisonLap reference;
  ComparisonLap comparison;

  // `comparison_from_m` is where on the track the comparison recording begins. At 0 both laps
  // start at the same place and no rotation is needed.
  explicit OvalPair(double comparison_from_m = 0.0) {
    testkit::StoredLapSpec spec{.lap_id = lap_id(1), .start_time_s = 1000.0};
    reference_map = testkit::stored_lap(outline, spec);
    const double reference_s = testkit::stored_lap_duration_s(outline, spec);
    // The whole spec is replaced, so a field not named here returns to its default instead of
    // keeping the reference lap's value.
    spec = {.lap_id = lap_id(2),
            .start_time_s = 2000.0,
            .from_m = comparison_from_m,
            .slow_from = 0.5,
            .slow_factor = 0.9};
    comparison_map = testkit::stored_lap(outline, spec);
    const double comparison_s = testkit::stored_lap_duration_s(outline, spec);
    // The official time is the generated duration rounded to whole milliseconds. It therefore
    // agrees with the recorded span, counts as plausible, and lets the delta curve end on the
    // official difference.
    reference = {build_telemetry_rows(reference_map), lap_id(1),
                 static_cast<std::int32_t>(std::round(reference_s * 1000))};
    comparison = {build_telemetry_rows(comparison_map), lap_id(2),
                  static_cast<std::int32_t>(std::round(comparison_s * 1000))};
  }

  // The subtraction is done in whole milliseconds before the one division, so tests can compare
  // the result for exact equality.
  double official_difference_s() const { return (comparison.lap_time_ms - reference.lap_time_ms) / 1000.0; }
};

TEST(LapComparison, DeltaByDistanceAndByTime) {
  const OvalPair laps;
  const double length = laps.outline.length_m();
  const auto alignment = compare_lap_pair(laps.reference, laps.comparison);
  ASSERT_TRUE(alignment.has_value());
  // `n` is the number of steps and also the index of the last sample, so `n / 2` is the middle of
  // the lap. On this oval it is about 457.
  const std::size_t n = alignment->fractions.size() - 1;
  EXPECT_EQ(n, static_cast<std::size_t>(std::floor(0.5 * alignment->reference_distance_m)));
  EXPECT_NEAR(alignment->reference_distance_m, length, 3.0);

  // Even over the first half; at three quarters, a quarter lap driven at 18 instead of 20 m/s.
  EXPECT_NEAR(alignment->delta_s[n / 4], 0.0, 0.02);
  // With a length of about 914 m this is 228.5 m x (1/18 - 1/20) s/m, or about 1.27 s, half of the
  // loss over the whole lap.
  EXPECT_NEAR(alignment->delta_s[3 * n / 4], 0.25 * length * (1.0 / 18.0 - 1.0 / 20.0), 0.05);
  EXPECT_EQ(alignment->delta_s.back(), laps.official_difference_s());

  const std::vector<PairComparisonPoint> pair = pair_comparison_points(*alignment);
  ASSERT_EQ(pair.size(), n + 1);
  EXPECT_EQ(pair[n / 2].fraction, alignment->fractions[n / 2]);
  EXPECT_EQ(pair[n / 2].distance_m, alignment->reference_distance_m * alignment->fractions[n / 2]);
  // The pair points show the comparison lap's own recorded time, not the time counted from the
  // aligned start.
  EXPECT_EQ(pair[n / 2].comparison_s, alignment->comparison_own_s[n / 2]);

  const std::vector<DeltaPoint> by_distance =
      lap_delta_points(laps.reference, laps.comparison, AlignBy::distance);
  const std::vector<DeltaPoint> by_time = lap_delta_points(laps.reference, laps.comparison, AlignBy::time);
  ASSERT_EQ(by_distance.size(), n + 1);
  ASSERT_EQ(by_time.size(), n + 1);
  EXPECT_EQ(by_distance.back().position, alignment->reference_distance_m);
  // Time positions are the comparison lap's times scaled to its official lap time.
  EXPECT_EQ(by_time[n / 3].position, alignment->comparison_s[n / 3] * alignment->comparison_scale);
  EXPECT_NEAR(by_time.back().position, laps.comparison.lap_time_ms / 1000.0, 1e-9);
  EXPECT_TRUE(std::ranges::is_sorted(by_time, {}, &DeltaPoint::position));
  // The alignment choice changes only the position axis; the delta at each index is the same
  // either way.
  for (std::size_t l = 0; l <= n; ++l) {
    EXPECT_EQ(by_distance[l].delta_seconds, alignment->delta_s[l]) << l;
    EXPECT_EQ(by_time[l].delta_seconds, alignment->delta_s[l]) << l;
  }
}

TEST(LapComparison, LapRecordedFromMidTrackIsAlignedToTheReferenceStart) {
  // 457 m is half the oval, so the slow second half of the recording covers the first half of the
  // reference lap.
  const OvalPair laps(457.0);
  const auto alignment = compare_lap_pair(laps.reference, laps.comparison);
  ASSERT_TRUE(alignment.has_value());
  // The slow half now comes first: the comparison loses time over the first half of the lap.
  const std::size_t n = alignment->fractions.size() - 1;
  // By the middle of the reference lap the slow half is over, so nearly the full loss, about 2.5
  // s, has already built up.
  EXPECT_NEAR(alignment->delta_s[n / 2], laps.official_difference_s(), 0.05);
  // The aligned times must keep rising across the wrap, even though the recording's own clock
  // jumps back there.
  EXPECT_TRUE(std::ranges::is_sorted(alignment->comparison_s));
}

TEST(LapComparison, DeltaSeriesPerPickedLap) {
  const OvalPair laps;
  const std::vector<ChannelSeriesMap> telemetry{laps.comparison_map, laps.reference_map};
  const std::vector<PickedLap> picked{{lap_id(2), 7, laps.comparison.lap_time_ms, "Heat 1"},
                                      {lap_id(1), 3, laps.reference.lap_time_ms, "Heat 1"},
                                      {lap_id(9), 8, 50'000, "Heat 2"}};
  const std::vector<LapDeltaSeries> series =
      lap_delta_series(picked, telemetry, laps.reference, AlignBy::distance);
  // Three laps are picked but the reference gets no series against itself, so the remaining two
  // follow in picked order.
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(series[0].lap_id, lap_id(2));
  EXPECT_EQ(series[0].lap_number, 7);
  EXPECT_EQ(series[0].total_delta_seconds, laps.official_difference_s());
  // A picked lap without telemetry gets an empty series.
  EXPECT_EQ(series[1].session_name, "Heat 2");
  EXPECT_TRUE(series[1].points.empty());
  // The total is absent rather than 0, since 0 would read as a lap exactly as fast as the
  // reference.
  EXPECT_EQ(series[1].total_delta_seconds, std::nullopt);
}

TEST(LapComparison, CentredMeanShrinksAtTheEnds) {
  const std::vector<double> values{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The second argument is the reach to each side. With 2, the first value is (1 + 2 + 3) / 3 = 2
  // and the second (1 + 2 + 3 + 4) / 4 = 2.5; the divisor is the number of values really in the
  // window.
  EXPECT_EQ(moving_average_centred(values, 2), (std::vector<double>{2.0, 2.5, 3, 4, 5, 6, 7, 8, 8.5, 9}));
  EXPECT_EQ(moving_average_centred(values, 0), values);
  EXPECT_TRUE(moving_average_centred({}, 5).empty());
}

TEST(TelemetryComparison, PointsCarryTheRequestedChannels) {
  const ChannelSeriesMap map = lap_map(1, {{"time", {10.0, 10.5, 11.0}},
                                           {"gps_lat", {45.0, kNaN, 45.001}},
                                           {"gps_lon", {9.0, 9.0, 9.0}},
                                           {"gps_speed", {30.0, 31.0, kNaN}},
                                           {"rpm", {kInf, 9000.0, 9100.0}},
                                           {"boost", {1.0, 2.0, 3.0}}});
  const std::vector<std::string> keys{"speed", "rpm", "boost", "gps_lat", "time", "egt"};
  const std::vector<ComparisonPoint> points =
      comparison_lap_points(telemetry_rows::lap_telemetry_rows(map), keys);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[1].elapsed_seconds, 0.5);
  EXPECT_EQ(points[1].distance_meters, 0.0);  // no fix at the second sample
  // The distance bridges the sample without a fix: it is measured from the last known fix, about
  // 111 m away, so a gap does not lose ground.
  EXPECT_NEAR(points[2].distance_meters, haversine_m({45.0, 9.0}, {45.001, 9.0}), 1e-9);

  EXPECT_EQ(*points[0].channels.find("speed"), 30.0);  // from the GPS speed
  EXPECT_EQ(*points[0].channels.find("rpm"), kInf);    // written as null
  EXPECT_EQ(*points[0].channels.find("boost"), 1.0);
  EXPECT_EQ(points[0].channels.size(), 3u);  // no "gps_lat", "time" or missing "egt"
  // NaN leaves the channel out of that point altogether, unlike infinity, which stays in the
  // point's channels.
  EXPECT_FALSE(points[2].channels.contains("speed"));
  EXPECT_EQ(points[0].gps_lat, 45.0);
  EXPECT_TRUE(comparison_lap_points({}, keys).empty());
}

// The points read from the lap's series are the points read from its rows, member for member,
// whatever keys are asked: named and other channels, missing ones, "time", repeated keys.
TEST(TelemetryComparison, PointsFromTheSeriesAreThePointsFromTheRows) {
  const ChannelSeriesMap map = lap_map(1, {{"time", {10.0, 10.5, 11.0, 11.5}},
                                           {"gps_lat", {45.0, kNaN, 45.001, 45.002}},
                                           {"gps_lon", {9.0, 9.0, 9.0, 9.0}},
                                           {"gps_speed", {30.0, 31.0, kNaN, 33.0}},
                                           {"speed", {kNaN, 20.0, kNaN, 22.0}},
                                           {"rpm", {kInf, 9000.0, 9100.0, kNaN}},
                                           {"boost", {1.0, -kInf, kNaN}},
                                           {"Zeta", {5.0, 6.0, 7.0, 8.0}},
                                           {"a b", {kNaN, kNaN, kNaN, 1.0}}});
  const std::vector<std::vector<std::string>> asked{
      {},
      {"speed", "rpm", "boost", "gps_lat", "time", "egt"},
      {"rpm", "rpm", "boost", "Zeta", "a b", "gps_speed", "gps_heading", "speed"},
      {"a b", "Zeta", "boost", "rpm", "gps_lon", "gps_speed"}};
  for (const std::vector<std::string>& keys : asked) {
    const std::vector<ComparisonPoint> from_rows =
        comparison_lap_points(telemetry_rows::lap_telemetry_rows(map), keys);
    const std::vector<ComparisonPoint> from_series = comparison_points_of_lap(map, keys);
    ASSERT_EQ(from_series.size(), 4u);
    // Comparing the JSON form covers all written members at once, including which channels are
    // absent from a point.
    EXPECT_EQ(json::to_json(from_series).value(), json::to_json(from_rows).value()) << keys.size() << " keys";
  }
  // A lap whose "time" series is short of its samples has no points either way.
  const ChannelSeriesMap short_time = lap_map(2, {{"time", {1.0}}, {"rpm", {1.0, 2.0}}}, 2);
  EXPECT_TRUE(comparison_points_of_lap(short_time, asked[1]).empty());
  EXPECT_TRUE(comparison_lap_points(telemetry_rows::lap_telemetry_rows(short_time), asked[1]).empty());
}

// Needs at least one point, and a fix on the first one, because both optionals are dereferenced
// unchecked.
GeoPoint first_point_fix(const std::vector<ComparisonPoint>& points) {
  return {*points.front().gps_lat, *points.front().gps_lon};
}

TEST(TelemetryComparison, RotationToTheReferenceStart) {
  const OvalPair laps(300.0);
  const std::vector<std::string> keys{"speed"};
  const std::vector<ComparisonTelemetryLap> original{
      {lap_id(1), comparison_lap_points(telemetry_rows::lap_telemetry_rows(laps.reference_map), keys)},
      {lap_id(2), comparison_lap_points(telemetry_rows::lap_telemetry_rows(laps.comparison_map), keys)}};
  const std::vector<ComparisonPoint>& before = original[1].points;

  std::vector<ComparisonTelemetryLap> telemetry = original;
  // With no reference named, the first lap in the list serves as the reference.
  rotate_laps_to_reference(telemetry, std::nullopt);
  const std::vector<ComparisonPoint>& after = telemetry[1].points;
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.front().elapsed_seconds, 0.0);
  EXPECT_EQ(after.front().distance_meters, 0.0);
  EXPECT_LE(haversine_m(first_point_fix(after), first_point_fix(original[0].points)), 0.5);
  // Past the end of its recording the lap continues with its totals added: still ascending.
  EXPECT_TRUE(std::ranges::is_sorted(after, {}, &ComparisonPoint::elapsed_seconds));
  EXPECT_TRUE(std::ranges::is_sorted(after, {}, &ComparisonPoint::distance_meters));
  // Finds which recorded point became the first one. Rotation moves fixes without altering them,
  // so exact equality can identify the point.
  const auto start = static_cast<std::size_t>(
      std::ranges::find_if(before,
                           [&](const ComparisonPoint& p) {
                             return p.gps_lat == after.front().gps_lat && p.gps_lon == after.front().gps_lon;
                           }) -
      before.begin());
  ASSERT_GT(start, 0u);
  const std::size_t wrap = before.size() - start;  // where the recording's first point lands
  EXPECT_EQ(after[wrap].gps_lat, before[0].gps_lat);
  EXPECT_EQ(after[wrap].gps_lon, before[0].gps_lon);
  // Times before the new start get the lap's total added. In a 48 s recording turned to start at
  // 33 s, the first point lands at (0 - 33) + 48 = 15 s, the same time as the recording's last
  // point. The grouping matters, as the values are compared exactly.
  EXPECT_EQ(after[wrap].elapsed_seconds,
            (before[0].elapsed_seconds - before[start].elapsed_seconds) + before.back().elapsed_seconds);
  EXPECT_EQ(after[wrap].distance_meters,
            (before[0].distance_meters - before[start].distance_meters) + before.back().distance_meters);
  EXPECT_EQ(telemetry[0].points.front().gps_lat, original[0].points.front().gps_lat);  // the reference stays

  // A reference named by id stays; the other laps turn to it.
  std::vector<ComparisonTelemetryLap> named = original;
  rotate_laps_to_reference(named, lap_id(2));
  EXPECT_EQ(named[1].points.front().gps_lat, before.front().gps_lat);
  EXPECT_EQ(named[0].points.front().elapsed_seconds, 0.0);
  EXPECT_LE(haversine_m(first_point_fix(named[0].points), first_point_fix(before)), 0.5);

  std::vector<ComparisonTelemetryLap> single{original[1]};
  // A single lap is its own reference, so it keeps its recorded start.
  rotate_laps_to_reference(single, std::nullopt);
  EXPECT_EQ(single[0].points.front().gps_lat, before.front().gps_lat);
}

TEST(TelemetryComparison, CommonChannelsInByteOrder) {
  const auto d = [](std::string key, std::optional<std::string> unit = {},
                    std::optional<std::string> label = {}) {
    return ChannelDescriptor{std::move(key), std::move(unit), std::move(label)};
  };
  const std::vector<std::vector<ChannelDescriptor>> laps{{d("rpm", "1/min", "RPM"), d("egt")},
                                                         {d("rpm", "rpm", "Engine"), d("throttle")}};
  // Only "rpm" is in both laps, and its unit and label come from the first lap. "gps_speed" is
  // added although neither lap lists it.
  EXPECT_EQ(common_channels_of_laps(laps, std::nullopt),
            (std::vector<CommonChannel>{{"gps_speed", "km/h", "GPS Speed"}, {"rpm", "1/min", "RPM"}}));
  EXPECT_EQ(common_channels_of_laps(laps, std::vector<std::string>{"rpm"}),
            (std::vector<CommonChannel>{{"rpm", "1/min", "RPM"}}));
  // An empty request yields nothing, while no request at all means every common channel.
  EXPECT_TRUE(common_channels_of_laps(laps, std::vector<std::string>{}).empty());

  const std::vector<std::vector<ChannelDescriptor>> apart{{d("egt")}, {d("throttle")}};
  // "gps_speed" is not offered by itself: when the laps share no channel, the result is empty.
  EXPECT_TRUE(common_channels_of_laps(apart, std::nullopt).empty());
  EXPECT_TRUE(common_channels_of_laps({}, std::nullopt).empty());
  // A key without a label is its own label.
  const std::vector<std::vector<ChannelDescriptor>> one{{d("water_temp", "C")}};
  // Index 1, because "gps_speed" sorts before "water_temp".
  EXPECT_EQ(common_channels_of_laps(one, std::nullopt)[1], (CommonChannel{"water_temp", "C", "water_temp"}));
}

TEST(TelemetryComparison, AlignByTexts) {
  EXPECT_EQ(parse_align_by("distance"), AlignBy::distance);
  EXPECT_EQ(parse_align_by("time"), AlignBy::time);
  // The match is case-sensitive, and an unknown text gives no value rather than a default
  // alignment.
  EXPECT_EQ(parse_align_by("Time"), std::nullopt);
  EXPECT_EQ(to_text(AlignBy::time), "time");
}

}  // namespace
}  // namespace corvale_core::compare
