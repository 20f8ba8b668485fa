/*
 * Checks the distance, projection and line measures, then the two results built from GPS points: a
 * session's trace and its position. Small cases worked by hand fix the exact values and the
 * results for empty input, while a seeded random test compares the line measures with plain full
 * scans. The trace tests vary point count, start offset, length and noise one at a time, and the
 * position tests place points at known distances east of a shared centre.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lap_validity.hpp"
#include "testkit/channel_rows.hpp"
#include "testkit/gps_laps.hpp"
#include "track_shape.hpp"

namespace corvale_core::lap_validity {
namespace {

const GeoPoint kCentre{45.5, 9.2};

TEST(Geometry, DistancesAndProjection) {
  EXPECT_EQ(haversine_m(kCentre, kCentre), 0.0);
  // Both points lie on the equator, so the haversine formula reduces to twice the earth radius of
  // 6,371,000 m times half of one degree, about 111,195 m.
  EXPECT_DOUBLE_EQ(haversine_m({0.0, 0.0}, {0.0, 1.0}), 12'742'000.0 * std::asin(std::sin(0.5 * kDegreesToRadians)));
  // The projection uses 111,320 m per degree, about 0.1 % more than haversine_m gives for the same
  // pair, so lengths from the two must not be compared exactly.
  EXPECT_DOUBLE_EQ(project_local({0.0, 1.0}, {0.0, 0.0}).x, 111'320.0);

  const GeoPoint p{45.51, 9.19};
  const LocalPoint q = project_local(p, kCentre);
  EXPECT_NEAR(q.y, 0.01 * 111'320.0, 1e-6);
  // Degrees of longitude shrink with the cosine of the origin's latitude, 45.5, not the point's
  // 45.51. The point's own latitude would move x by about 0.14 m, far outside the tolerance.
  EXPECT_NEAR(q.x, -0.01 * 111'320.0 * std::cos(45.5 * kDegreesToRadians), 1e-6);
  const GeoPoint back = unproject_local(q, kCentre);
  EXPECT_NEAR(back.lat, p.lat, 1e-12);
  EXPECT_NEAR(back.lon, p.lon, 1e-12);
  EXPECT_EQ(project_local(std::vector<GeoPoint>{p}, kCentre).front(), q);

  // A latitude of 0 alone makes a fix unusable, even with a real longitude beside it.
  EXPECT_FALSE(is_usable_fix({0.0, 9.0}));
  EXPECT_FALSE(is_usable_fix({45.0, std::numeric_limits<double>::quiet_NaN()}));
  EXPECT_TRUE(is_usable_fix({-45.0, 9.0}));
}

TEST(Geometry, MediansAndLineDistances) {
  EXPECT_EQ(median({4.0, 1.0, 3.0, 2.0}), 2.5);
  EXPECT_EQ(median({5.0}), 5.0);

  EXPECT_EQ(point_segment_distance_m({3, 4}, {0, 0}, {0, 0}), 5.0);
  EXPECT_EQ(point_segment_distance_m({5, 3}, {0, 0}, {10, 0}), 3.0);
  // The foot of the perpendicular would fall before the segment's start, so the distance is taken
  // to the end point (0, 0).
  EXPECT_EQ(point_segment_distance_m({-3, 4}, {0, 0}, {10, 0}), 5.0);
  const std::vector<LocalPoint> one{{0, 0}};
  EXPECT_EQ(distance_to_polyline_m({3, 4}, one), 5.0);
  EXPECT_EQ(distance_to_polyline_m({3, 4}, {}), std::numeric_limits<double>::infinity());
  const std::vector<LocalPoint> line{{0, 0}, {10, 0}, {10, 10}};
  EXPECT_EQ(distance_to_polyline_m({12, 5}, line), 2.0);
  EXPECT_EQ(median_distance_to_polyline_m(std::vector<LocalPoint>{{5, 1}, {5, 2}, {11, 5}}, line), 1.0);
  // A line of one point has no segment and gives 0 here, though distance_to_polyline_m does
  // measure to a lone point. A median of 0 therefore does not prove that the points lie on the
  // line.
  EXPECT_EQ(median_distance_to_polyline_m(std::vector<LocalPoint>{{5, 1}}, one), 0.0);
  // Distances run to the line's points, not its segments: 1 and 3 give 2. Measured to segments,
  // (10, 3) would be at 0 and the median 0.5.
  EXPECT_EQ(median_nearest_distance_m(std::vector<LocalPoint>{{0, 1}, {10, 3}}, line), 2.0);
  EXPECT_EQ(median_nearest_distance_m({}, line), 0.0);

  // The limit is inclusive: (0, 0) has a point exactly 1 m away and counts, (10, 0) is hit, and
  // (10, 10) is 10 m off, which makes two of three.
  EXPECT_EQ(lap_coverage_of_line(line, std::vector<LocalPoint>{{0, 1}, {10, 0}}, 1.0), 2.0 / 3.0);
  EXPECT_EQ(lap_coverage_of_line({}, line, 1.0), 0.0);
}

TEST(Geometry, ResamplingAndReferenceLines) {
  // A length of 199 m puts the resampled points 1 m apart, so index 57 must lie at x = 57.
  const auto resampled = resample_by_arc_length(std::vector<LocalPoint>{{0, 0}, {199, 0}});
  ASSERT_TRUE(resampled);
  ASSERT_EQ(resampled->size(), kLinePoints);
  EXPECT_EQ(resampled->front(), (LocalPoint{0, 0}));
  EXPECT_EQ(resampled->back(), (LocalPoint{199, 0}));
  EXPECT_NEAR((*resampled)[57].x, 57.0, 1e-9);
  EXPECT_FALSE(resample_by_arc_length(std::vector<LocalPoint>{{1, 1}}));
  EXPECT_FALSE(resample_by_arc_length(std::vector<LocalPoint>{{1, 1}, {1, 1}}));

  // A lap whose points coincide is left out; the others give the point-by-point median.
  const std::vector<std::vector<LocalPoint>> laps{{{0, 0}, {0, 0}}, {{0, 0}, {199, 0}}, {{0, 2}, {199, 2}}, {{0, 9}, {199, 9}}};
  const std::vector<std::size_t> all{0, 1, 2, 3};
  const auto reference = build_reference_line(laps, all);
  ASSERT_TRUE(reference);
  // The kept laps have y values 0, 2 and 9; a mean would give about 3.67.
  EXPECT_EQ((*reference)[10].y, 2.0);
  EXPECT_FALSE(build_reference_line(laps, std::vector<std::size_t>{0}));
}

// The searches behind these measures skip far parts of the line; they must give what a full scan
// gives, ties included.
TEST(Geometry, LineSearchesAgreeWithFullScans) {
  // A fixed seed makes each run use the same numbers, and the state carries on between rounds, so
  // the rounds differ. The shift keeps 53 bits, which a double holds exactly, and the division
  // brings them into 0 up to but not including 1.
  std::uint64_t state = 7;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int round = 0; round < 20; ++round) {
    std::vector<LocalPoint> line;
    std::vector<LocalPoint> points;
    for (int i = 0; i < 200; ++i) {
      const double a = 0.0314 * i;
      line.push_back({300 * std::cos(a) + 20 * next(), 150 * std::sin(a) + 20 * next()});
    }
    for (int i = 0; i < 301; ++i) points.push_back({700 * next() - 350, 400 * next() - 200});
    points.push_back(line[37]);  // on a point: distance 0, and a tie with nothing else
    // The copy also creates two segments of over 500 m across the loop. A point can lie close to
    // such a segment while both its ends are far away, which a search that skips parts of the line
    // must allow for.
    line[120] = line[5];         // two equal targets: the first one is nearest

    std::vector<double> nearest;
    std::vector<double> to_line;
    std::vector<bool> hit(line.size(), false);
    std::size_t within = 0;
    for (const LocalPoint& p : points) {
      double best = std::numeric_limits<double>::infinity();
      std::size_t best_index = 0;
      for (std::size_t k = 0; k < line.size(); ++k) {
        const double d = (p.x - line[k].x) * (p.x - line[k].x) + (p.y - line[k].y) * (p.y - line[k].y);
        // The strict comparison keeps the first of equal targets, so index 120 never counts as
        // hit. With <= the later twin would win and a different entry would be marked.
        if (d < best) {
          best = d;
          best_index = k;
        }
      }
      // The root is taken once, from the smallest square. The comparisons below are exact, and
      // another formula such as std::hypot may differ in the last bit.
      nearest.push_back(std::sqrt(best));
      hit[best_index] = true;
      double segment = std::numeric_limits<double>::infinity();
      for (std::size_t k = 0; k + 1 < line.size(); ++k) segment = std::min(segment, point_segment_distance_m(p, line[k], line[k + 1]));
      to_line.push_back(segment);
    }
    for (const LocalPoint& q : line) {
      if (std::any_of(points.begin(), points.end(), [&](LocalPoint p) { return std::hypot(p.x - q.x, p.y - q.y) <= 40.0; })) ++within;
    }
    EXPECT_EQ(median_nearest_distance_m(points, line), median(nearest));
    EXPECT_EQ(median_distance_to_polyline_m(points, line), median(to_line));
    // This is the share of line points that are nearest to at least one point, however far away;
    // lap_coverage_of_line below asks for a point within the limit instead.
    EXPECT_EQ(nearest_point_coverage(points, line),
              static_cast<double>(std::count(hit.begin(), hit.end(), true)) / static_cast<double>(line.size()));
    EXPECT_EQ(lap_coverage_of_line(line, points, 40.0), static_cast<double>(within) / static_cast<double>(line.size()));
  }
}

// A lap along the outline with count points, its haversine length and its start offset.
TraceLap lap_on(const testkit::TrackOutline& outline, std::size_t count, double offset_s, double stretch = 1.0) {
  TraceLap lap{outline.geo_points(count), 0.0, offset_s};
  for (std::size_t i = 1; i < lap.points.size(); ++i) lap.length_m += haversine_m(lap.points[i - 1], lap.points[i]);
  // Only the stated length is scaled. The points stay on the outline, so a test can make a lap
  // disagree in length alone.
  lap.length_m *= stretch;
  return lap;
}

TEST(SessionTrace, NeedsThreeLapsOfFiftyPointsFromThirtySeconds) {
  const auto outline = testkit::TrackOutline::oval(kCentre, 200, 60);
  // The first lap has enough points but starts at 0 s, so exactly three laps qualify. The cases
  // below spoil one of them, by one point or by 0.1 s, and the trace is gone.
  std::vector<TraceLap> laps{lap_on(outline, 60, 0.0), lap_on(outline, 50, 30.0), lap_on(outline, 50, 90.0),
                             lap_on(outline, 50, 150.0)};
  const auto trace = project_session_trace(laps);
  ASSERT_TRUE(trace);
  EXPECT_EQ(trace->points.size(), kLinePoints);
  EXPECT_NEAR(haversine_m(trace->points.front(), laps[1].points.front()), 0.0, 1e-6);
  EXPECT_DOUBLE_EQ(trace->length_m, laps[1].length_m);
  EXPECT_EQ(trace->tolerance_m, 6.0);  // laps on top of each other

  auto short_lap = laps;
  short_lap[2] = lap_on(outline, 49, 90.0);
  EXPECT_FALSE(project_session_trace(short_lap));
  auto early_lap = laps;
  early_lap[1].start_offset_s = 29.9;
  EXPECT_FALSE(project_session_trace(early_lap));
  EXPECT_FALSE(project_session_trace({}));
  EXPECT_FALSE(project_session_trace(std::vector<TraceLap>{{{}, 0.0, 40.0}}));
}

TEST(SessionTrace, DropsLapsOfAnotherLengthAndNeedsThreeThatAgree) {
  const auto outline = testkit::TrackOutline::oval(kCentre, 200, 60);
  std::vector<TraceLap> laps{lap_on(outline, 80, 30.0), lap_on(outline, 80, 90.0), lap_on(outline, 80, 150.0, 1.1)};
  EXPECT_FALSE(project_session_trace(laps));  // only two laps agree
  // The lengths are now 1, 1, 1.01 and 1.1 times the outline's, with a median of 1.005. The lap at
  // 1.01 is close enough to stay and the one at 1.1 is dropped.
  laps.push_back(lap_on(outline, 80, 210.0, 1.01));
  const auto trace = project_session_trace(laps);
  ASSERT_TRUE(trace);
  // The median length of the three kept laps, not of all four.
  EXPECT_DOUBLE_EQ(trace->length_m, laps[0].length_m);

  // Lengths of 0 skip the length test.
  for (TraceLap& lap : laps) lap.length_m = 0.0;
  EXPECT_TRUE(project_session_trace(laps));
}

TEST(SessionTrace, ToleranceGrowsWithScatter) {
  const auto outline = testkit::TrackOutline::oval(kCentre, 300, 80);
  testkit::SessionSpec spec{.outline = outline, .laps = testkit::racing_laps(6, 50.0), .rate_hz = 10.0, .noise_m = 8.0};
  const auto session = generate_session(spec);
  std::vector<TraceLap> laps;
  for (const ParsedLap& lap : session.laps) {
    // All laps are measured against the session's first timestamp, because the trace selects laps
    // by their start offset from one common origin.
    auto measured = measure_trace_lap(lap, usable_fixes_of(lap), session.laps.front().rows.front().timestamp);
    laps.push_back(*measured);
  }
  // Noise of 8 m per coordinate puts laps a median of about 7 m from the trace.
  const auto trace = project_session_trace(laps);
  ASSERT_TRUE(trace);
  EXPECT_EQ(trace->tolerance_m, 15.0);
}

// ---------------------------------------------------------------------------------------------
// Session position

using track_shape::settle_first_fix;
using track_shape::settle_import_session_position;
using track_shape::settle_stored_session_position;

std::vector<GeoPoint> cluster(GeoPoint centre, int count) {
  std::vector<GeoPoint> points;
  for (int i = 0; i < count; ++i) points.push_back(testkit::offset(centre, 10.0 * i, 0.0));
  return points;
}

TEST(SessionPosition, AGivenFixHoldsOnlyWhenThePointsConfirmIt) {
  const auto points = cluster(kCentre, 5);  // 0 to 40 m east of the centre; median 20 m east
  // This fix is 900 m from the last point and 920 m from the median; the far one is 1,100 m and
  // 1,120 m away. The limit lies between the two, whichever distance is used.
  const GeoPoint near = testkit::offset(kCentre, 40.0 + 900.0, 0.0);
  const GeoPoint far = testkit::offset(kCentre, 40.0 + 1'100.0, 0.0);
  EXPECT_EQ(settle_first_fix(near, points), near);
  const auto median = settle_first_fix(far, points);
  ASSERT_TRUE(median);
  EXPECT_NEAR(haversine_m(*median, testkit::offset(kCentre, 20.0, 0.0)), 0.0, 1e-6);
  EXPECT_EQ(settle_first_fix(std::nullopt, points), median);
  // The only point has latitude 0 and is unusable, so nothing can contradict the fix and it
  // stands.
  EXPECT_EQ(settle_first_fix(far, std::vector<GeoPoint>{{0.0, 9.0}}), far);
  EXPECT_EQ(settle_first_fix(std::nullopt, {}), std::nullopt);

  // Points split between two places so far apart that none lies near the median: all are near.
  std::vector<GeoPoint> split = cluster(kCentre, 2);
  // The points lie at 0, 10, 50,000 and 50,010 m east, so their median falls near 25,005 m, where
  // there is no point at all. The given fix is 490 m from the last point and holds.
  const GeoPoint away = testkit::offset(kCentre, 50'000.0, 0.0);
  split.push_back(away);
  split.push_back(testkit::offset(away, 10.0, 0.0));
  EXPECT_EQ(settle_first_fix(testkit::offset(away, 500.0, 0.0), split), testkit::offset(away, 500.0, 0.0));
}

ParsedLap lap_with_positions(const std::vector<std::pair<double, double>>& positions) {
  std::vector<testkit::RowSpec> rows;
  for (auto [lat, lon] : positions) rows.push_back({.slots = {{ChannelSlot::gps_lat, lat}, {ChannelSlot::gps_lon, lon}}});
  ParsedLap lap;
  lap.rows = testkit::lap_rows(rows);
  return lap;
}

TEST(SessionPosition, ImportTakesTheKnownFixOrTheFirstSamplePosition) {
  const GeoPoint a = kCentre;
  const GeoPoint b = testkit::offset(kCentre, 5.0, 0.0);
  std::vector<ParsedLap> laps{lap_with_positions({{0.0, 0.0}, {a.lat, a.lon}, {b.lat, b.lon}})};
  // A known fix at latitude 0 is ignored; the (0, 0) sample is skipped; the first position holds.
  EXPECT_EQ(settle_import_session_position(GeoPoint{0.0, 9.2}, laps), a);
  // A known fix 300 m off is returned unchanged, not pulled to the nearer median.
  const GeoPoint known = testkit::offset(kCentre, 300.0, 0.0);
  EXPECT_EQ(settle_import_session_position(known, laps), known);

  // A first position with one zero coordinate ends the search without a fix: the median holds.
  std::vector<ParsedLap> zero{lap_with_positions({{12.5, 0.0}, {a.lat, a.lon}, {b.lat, b.lon}})};
  const auto settled = settle_import_session_position(std::nullopt, zero);
  ASSERT_TRUE(settled);
  // The median of a and b alone is 2.5 m east. Had (12.5, 0) been counted as well, the median of
  // three would fall on a.
  EXPECT_NEAR(haversine_m(*settled, testkit::offset(kCentre, 2.5, 0.0)), 0.0, 1e-6);

  // Only the first three laps' points count; without usable points the fix stays as found, here
  // the fourth lap's first position.
  std::vector<ParsedLap> four(4, lap_with_positions({{0.0, 0.0}}));
  four[3] = lap_with_positions({{a.lat, a.lon}});
  EXPECT_EQ(settle_import_session_position(std::nullopt, four), a);
  EXPECT_EQ(settle_import_session_position(known, four), known);
  EXPECT_EQ(settle_import_session_position(std::nullopt, std::vector<ParsedLap>(2)), std::nullopt);
}

TEST(SessionPosition, StoredSessionsWithoutAFixTakeTheMeanOfTheirPoints) {
  const auto points = cluster(kCentre, 3);
  // The points lie at 0, 0 and 90 m, so the mean of 30 m cannot be mistaken for the median of 0.
  const std::vector<GeoPoint> skewed{points[0], points[0], testkit::offset(kCentre, 90.0, 0.0)};
  const auto mean = settle_stored_session_position(std::nullopt, {}, skewed);
  ASSERT_TRUE(mean);
  EXPECT_NEAR(haversine_m(*mean, testkit::offset(kCentre, 30.0, 0.0)), 0.0, 1e-6);
  // The second argument can confirm a fix but never supplies one; the mean comes from the third
  // argument only. A fix of (0, 0) counts as absent.
  EXPECT_EQ(settle_stored_session_position(std::nullopt, points, {}), std::nullopt);
  EXPECT_EQ(settle_stored_session_position(GeoPoint{0.0, 0.0}, points, {}), std::nullopt);
  EXPECT_EQ(settle_stored_session_position(points[1], points, skewed), points[1]);
}

}  // namespace
}  // namespace corvale_core::lap_validity
