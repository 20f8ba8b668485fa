#include "lap_validity.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "testkit/gps_laps.hpp"

namespace corvale_core::lap_validity {
namespace {

const GeoPoint kStart{45.5, 9.2};

// Points on a 1,000 m stretch due north of kStart, evenly spaced.
std::vector<GeoPoint> along_line(std::size_t count, double to_m = 1'000.0) {
  std::vector<GeoPoint> points;
  for (std::size_t i = 0; i < count; ++i) {
    points.push_back(testkit::offset(kStart, 0.0, to_m * static_cast<double>(i) / static_cast<double>(count - 1)));
  }
  return points;
}

// A lap along the whole stretch that then leaves it sideways in 40 m steps: one point 40 m off,
// then `far` points from 80 m off.
ValidityLap lap_leaving_line(std::size_t on_line, std::size_t far) {
  ValidityLap lap{along_line(on_line), 60'000};
  for (std::size_t i = 0; i <= far; ++i) lap.points.push_back(testkit::offset(kStart, 40.0 * static_cast<double>(i + 1), 1'000.0));
  return lap;
}

std::vector<LapVerdict> judge_with_reference(const ValidityLap& lap) {
  const std::vector<ValidityLap> laps{{along_line(404), 60'000}, {along_line(404), 60'000}, {along_line(404), 60'000}, lap};
  return judge_laps_validity(laps);
}

TEST(LapValidity, ReasonsAgainstTheReferenceLine) {
  using enum InvalidReason;
  // Exactly a tenth of the points far away is not yet far; one more is.
  EXPECT_EQ(judge_with_reference(lap_leaving_line(404, 45)).back(), std::nullopt);
  EXPECT_EQ(judge_with_reference(lap_leaving_line(404, 46)).back(), gps_far);

  // Reference points are 1000/199 m apart: a lap through the first 160 of them covers exactly 0.8.
  auto through = [](std::size_t count) {
    std::vector<GeoPoint> points;
    for (std::size_t j = 0; j < count; ++j) points.push_back(testkit::offset(kStart, 0.0, 1'000.0 * static_cast<double>(j) / 199.0));
    return ValidityLap{points, 60'000};
  };
  EXPECT_EQ(judge_with_reference(through(160)).back(), std::nullopt);
  EXPECT_EQ(judge_with_reference(through(159)).back(), low_coverage);
  // Half the track, close to the line all the way.
  EXPECT_EQ(judge_with_reference({along_line(200, 500.0), 60'000}).back(), low_coverage);
  // Fewer than 50 points are not judged against the reference, however far they lie.
  std::vector<GeoPoint> far_away;
  for (int i = 0; i < 49; ++i) far_away.push_back(testkit::offset(kStart, 5'000.0, 10.0 * i));
  EXPECT_EQ(judge_with_reference({far_away, 60'000}).back(), std::nullopt);
  far_away.push_back(testkit::offset(kStart, 5'000.0, 490.0));
  EXPECT_EQ(judge_with_reference({far_away, 60'000}).back(), gps_far);
}

// A point d metres north on the sphere that haversine_m measures.
GeoPoint north_of(GeoPoint p, double d) { return {p.lat + d / 6'371'000.0 * kRadiansToDegrees, p.lon}; }

TEST(LapValidity, FragmentsAndJumpsComeFirst) {
  using enum InvalidReason;
  const GeoPoint a = kStart;
  ASSERT_NEAR(haversine_m(a, north_of(a, 50.0)), 50.0, 1e-6);
  struct Case {
    ValidityLap lap;
    LapVerdict verdict;
  };
  const std::vector<Case> cases{
      {{{}, 14'999}, time_fragment},
      {{{}, 15'000}, std::nullopt},
      {{{a}, 15'000}, std::nullopt},
      {{{a, north_of(a, 49.99)}, 15'000}, std::nullopt},
      {{{a, north_of(a, 50.01)}, 15'000}, gps_jump},
      // A short lap with a jump is a fragment.
      {{{a, testkit::offset(a, 0.0, 500.0)}, 14'000}, time_fragment},
      // A lap the recording cuts short is partial before anything else.
      {{{}, 60'000, true}, partial_lap},
      {{{a, testkit::offset(a, 0.0, 500.0)}, 900, true}, partial_lap},
  };
  for (const Case& c : cases) EXPECT_EQ(judge_laps_validity(std::vector<ValidityLap>{c.lap}).front(), c.verdict);

  // Two laps of 50 points give no reference: both are judged by time and jumps alone.
  const std::vector<ValidityLap> two{{along_line(101), 60'000}, {along_line(60, 300.0), 60'000}};
  EXPECT_EQ(judge_laps_validity(two), (std::vector<LapVerdict>{std::nullopt, std::nullopt}));
  EXPECT_TRUE(judge_laps_validity({}).empty());

  EXPECT_EQ(to_text(gps_far), "gps_far");
  EXPECT_EQ(parse_invalid_reason("low_coverage"), low_coverage);
  EXPECT_EQ(parse_invalid_reason("partial_lap"), partial_lap);
  EXPECT_EQ(parse_invalid_reason("Low_coverage"), std::nullopt);
}

TEST(TraceLaps, TakeValidRacingLapsMeasuredFromTheEarliestStart) {
  const auto outline = testkit::TrackOutline::oval(kStart, 250, 70);
  testkit::SessionSpec spec{.outline = outline, .laps = testkit::racing_laps(6, 50.0), .rate_hz = 5.0};
  spec.jumps.push_back({3, 40, 120.0, 0.0});
  auto session = generate_session(spec);
  session.laps.emplace_back();  // a lap without samples

  std::vector<bool> racing(session.laps.size(), true);
  racing[1] = false;
  const auto laps = collect_trace_laps(session.laps, racing);
  // Lap 2 is not racing, lap 4 jumps and lap 7 has no samples.
  ASSERT_EQ(laps.size(), 4u);
  EXPECT_EQ(laps[0].start_offset_s, 0.0);
  EXPECT_NEAR(laps[1].start_offset_s, session.laps[2].rows.front().time, 1e-9);
  EXPECT_EQ(laps[1].points.size(), session.laps[2].rows.size());
  EXPECT_NEAR(laps[1].length_m, outline.length_m(), 0.05 * outline.length_m());

  // A shorter flag list leaves the laps past its end out.
  EXPECT_EQ(collect_trace_laps(session.laps, std::vector<bool>{true}).size(), 1u);
  EXPECT_TRUE(collect_trace_laps(std::vector<ParsedLap>(3), racing).empty());
}

}  // namespace
}  // namespace corvale_core::lap_validity
