// Start/finish line measurement: picks placed as marks through the alignment, the line fit with its
// spread, the line placed against a current line, and stored proposals checked against their marks.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "start_line_measure.hpp"
#include "testkit/gps_laps.hpp"
#include "testkit/numbers.hpp"

namespace corvale_core::start_line_measure {
namespace {

using testkit::kNaN;

// The kart drives an oval of about 400 m in 20 s a lap for 6 laps, from the middle of the southern
// straight heading east. Lap k runs 0.5 × (k − 3) m north of the driven line, so the marks of
// different laps lie on one line square to the travel direction. The painted line is 20 m into the
// straight: lap k crosses it at session time 20 (k − 1) + 1. The video starts 10 s into the session.
constexpr double kLapTime = 20.0;
// Six laps of 20 s.
constexpr double kLastTime = 120.0;
constexpr double kVideoStart = 10.0;
// Longer than the GPS on purpose: video time 200 s maps to session time 210 s, so a pick can lie
// inside the recording and still have no position.
constexpr double kDuration = 200.0;
const GeoPoint kCentre{45.0, 7.0};
// Two straights of 100 m and two half circles of radius 100/π, each 100 m long, make up the 400 m.
const testkit::TrackOutline kOval = testkit::TrackOutline::oval(kCentre, 100.0, 100.0 / M_PI);
// About 20 m/s, so 0.1 s late on a pick is about 2 m along the track.
const double kSpeed = kOval.length_m() / kLapTime;
const double kLineArc = kSpeed * 1.0;

// A time on a lap boundary belongs to the later lap: 20 s is lap 2, and 120 s is already lap 7.
std::int32_t lap_at(double t) { return static_cast<std::int32_t>(std::floor(t / kLapTime)) + 1; }
double lateral_m(std::int32_t lap) { return 0.5 * (lap - 3); }
// The distance keeps growing over the laps, so geo_at is given arcs longer than one lap. The
// sideways step of 0.5 m between laps falls on the lap boundary, 1 s before the line.
GeoPoint kart_at(double t) { return testkit::offset(kOval.geo_at(kSpeed * t), 0.0, lateral_m(lap_at(t))); }
double crossing_time(std::int32_t lap) { return kLapTime * (lap - 1) + kLineArc / kSpeed; }
// Turns a crossing into video time: lap 2 crosses at 21 s, which is 11 s in the video. Lap 1
// crosses at 1 s and would give -9 s, before the recording, so the tests pick from lap 2 on.
LineMarkPick pick_at_line(std::int32_t lap, double late_s = 0.0) {
  return {lap, crossing_time(lap) + late_s - kVideoStart};
}

// Stands in for the line correction: the saved sync agrees with its landmarks, and the kart's position
// is known wherever the session has GPS.
struct Kart {
  // Read again at each position lookup, but used for the points just once, in the constructor.
  // Replacing it later changes the looked-up positions and leaves the points as they were.
  std::function<GeoPoint(double)> where = kart_at;
  std::vector<LandmarkTrackPoint> points;
  // When set, the recheck fails with this text, which measure is expected to hand on unchanged.
  std::optional<std::string> recheck_error;
  // Each anchor is session time, then video time: 10 s with 0 s and 110 s with 100 s, so session
  // time is video time plus 10 at equal rates.
  std::vector<Anchor> rechecked_anchors = {{kVideoStart, 0.0}, {kVideoStart + 100.0, 100.0}};

  // Relies on where being declared before points, so that it is already set here. Gives a point
  // each 0.1 s from 0 to 120 s, both ends included.
  Kart() {
    for (int i = 0; i <= 1200; ++i) {
      const double t = i * 0.1;
      const GeoPoint p = where(t);
      points.push_back({t, p.lat, p.lon, lap_at(t)});
    }
  }

  // The callbacks hold a pointer to this Kart, so it must outlive the returned steps. They read
  // its members when called, which lets a test change a field between two measurements.
  LineCorrectionSteps steps() const {
    return {.recheck_landmark_sync = [this](std::span<const LandmarkTrackPoint>, const LandmarkSync& sync,
                                            double) -> std::expected<LandmarkSync, std::string> {
              if (recheck_error) return std::unexpected(*recheck_error);
              // Just the anchors are replaced, so what the caller passed as anchors never reaches
              // the measurement.
              LandmarkSync rechecked = sync;
              rechecked.anchors = rechecked_anchors;
              return rechecked;
            },
            .position_at_session_time =
                [this](std::span<const LandmarkTrackPoint>, double t,
                       std::optional<std::int32_t> lap) -> std::expected<GeoPoint, std::string> {
              // Has to come before lap_at, which converts to an integer and has no defined result
              // for a NaN or infinite time.
              if (!std::isfinite(t)) return std::unexpected("The mapped session time is not finite.");
              // A time is refused when it is outside the session or, if a lap was asked for, when
              // it falls in another lap: 42.01 s is lap 3 and fails for lap 4.
              if (t < 0.0 || t > kLastTime || (lap && lap_at(t) != *lap)) {
                return std::unexpected(fmt::format(
                    "Session time {:.3f}s has no continuous GPS coverage{}; choose another frame.", t,
                    lap ? fmt::format(" in lap {}", *lap) : ""));
              }
              return where(t);
            }};
  }

  std::expected<LineMeasurement, std::string> measure(std::vector<LineMarkPick> picks,
                                                      std::optional<StartFinishLine> current = std::nullopt,
                                                      double duration_s = kDuration) const {
    // An empty sync is enough, because the recheck callback supplies the anchors.
    return measure_start_line(points, LandmarkSync{}, picks, current, duration_s, steps());
  }
};

// Metres from a to b, east and north, in the flat plane about a.
std::pair<double, double> metres_between(GeoPoint a, GeoPoint b) {
  // A degree of longitude shrinks with the cosine of the latitude, to about 0.71 of a degree of
  // latitude at 45°. The flat plane is good enough for the few metres compared here.
  return {
      (b.lon - a.lon) * std::cos(a.lat * lap_validity::kDegreesToRadians) * lap_validity::kMetresPerDegree,
      (b.lat - a.lat) * lap_validity::kMetresPerDegree};
}

TEST(StartLineMeasure, MarksOnOneLineSquareToTravelGiveAWideLineAtTheirCentroid) {
  const Kart kart;
  // Picks out of order, lap 4 picked twice: the later pick counts and the marks come by lap.
  const auto measured =
      kart.measure({pick_at_line(4, 3.0), pick_at_line(5), pick_at_line(2), pick_at_line(4)});
  ASSERT_TRUE(measured.has_value()) << measured.error();

  // Four picks give three marks, as lap 4 counts once.
  ASSERT_EQ(measured->marks.size(), 3u);
  double mean_lat = 0.0;
  double mean_lon = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    const LineMark& m = measured->marks[i];
    const std::int32_t lap = std::array{2, 4, 5}[i];
    EXPECT_EQ(m.lap_number, lap);
    // For lap 4 this is 51 s, the later pick in the list, not the 54 s of the earlier one that was
    // 3 s late.
    EXPECT_DOUBLE_EQ(m.video_s, pick_at_line(lap).video_s);
    EXPECT_NEAR(m.elapsed_s, crossing_time(lap), 1e-9);
    // The line lies on the southern straight, driven due east.
    EXPECT_NEAR(m.heading_deg, 90.0, 1e-6);
    const auto [east, north] = metres_between(kart_at(crossing_time(lap)), GeoPoint{m.lat, m.lon});
    EXPECT_NEAR(std::hypot(east, north), 0.0, 1e-6);
    mean_lat += m.lat / 3;
    mean_lon += m.lon / 3;
  }
  // The marks differ only sideways to the direction of travel, and spread is measured along it.
  EXPECT_NEAR(measured->spread_m, 0.0, 1e-6);
  EXPECT_EQ(measured->distance_from_current_m, std::nullopt);
  EXPECT_DOUBLE_EQ(measured->line.lat, mean_lat);
  EXPECT_DOUBLE_EQ(measured->line.lon, mean_lon);
  EXPECT_NEAR(measured->line.heading_deg, 90.0, 1e-6);
  // Without a current line the width is 25 m; the next test shows that a current line's own width
  // is kept.
  EXPECT_EQ(measured->line.width_m, 25.0);

  // The measured line is exactly what its own evidence verifies.
  EXPECT_TRUE(verify_line_evidence(measured->line, measured->marks, measured->spread_m, 0.0).has_value());
}

TEST(StartLineMeasure, AMeasuredLineMovesTheCurrentLineAlongTheTrackOnly) {
  const Kart kart;
  // 2 m behind the marks along the track and 5 m to the side of them.
  const GeoPoint behind = testkit::offset(kOval.geo_at(kLineArc - 2.0), 0.0, 5.0);
  // The heading of 87° and the width of 8 m differ from what the marks alone would give, so the
  // checks below can tell which source each value came from.
  const StartFinishLine current{behind.lat, behind.lon, 87.0, 8.0};
  // Laps 2, 3 and 4 lie at -0.5, 0 and 0.5 m to the side, so their centroid is on the driven line.
  const auto measured = kart.measure({pick_at_line(2), pick_at_line(3), pick_at_line(4)}, current);
  ASSERT_TRUE(measured.has_value()) << measured.error();

  ASSERT_TRUE(measured->distance_from_current_m.has_value());
  // Within 0.1 mm: the test's flat plane and the measurement's differ that much over 5 m.
  EXPECT_NEAR(*measured->distance_from_current_m, 2.0, 1e-4);
  // The line moves 2 m east, along the track, and keeps its 5 m offset to the side; the marks'
  // centroid does not pull it across.
  const auto [east, north] = metres_between(behind, GeoPoint{measured->line.lat, measured->line.lon});
  EXPECT_NEAR(east, 2.0, 1e-4);
  EXPECT_NEAR(north, 0.0, 1e-4);
  EXPECT_EQ(measured->line.width_m, 8.0);
  EXPECT_NEAR(measured->line.heading_deg, 90.0, 1e-6);  // the marks' heading, not the current line's
  EXPECT_TRUE(verify_line_evidence(measured->line, measured->marks, measured->spread_m, 0.0).has_value());
}

TEST(StartLineMeasure, RefusalsComeWithTheirSentences) {
  const std::vector<LineMarkPick> good = {pick_at_line(2), pick_at_line(3), pick_at_line(4)};
  // Laps above 6 do not exist and the times are just 1 s apart, but the count is checked first, so
  // neither matters.
  std::vector<LineMarkPick> twenty_one;
  for (std::int32_t lap = 1; lap <= 21; ++lap) twenty_one.push_back({lap, 1.0 * lap});
  // A valid current line, so that the duration is the one thing wrong in the cases that use it.
  const StartFinishLine sound{45.0, 7.0, 90.0, 10.0};
  // Changes the middle pick, which is why the coverage errors for these cases name lap 3.
  auto with_video = [&](double video_s) {
    std::vector<LineMarkPick> picks = good;
    picks[1].video_s = video_s;
    return picks;
  };

  struct Case {
    const char* name;
    std::vector<LineMarkPick> picks;
    std::optional<StartFinishLine> current;
    double duration_s;
    std::string error;
  };
  // Each case breaks one thing, and the texts also show the order of checks. Exactly 1 s between
  // marks is still refused. Lap 3 is crossed at 41 s, so 1.01 s later is 42.010 s, not yet lap 4.
  // A pick 0.2 s late at 20 m/s lies 4 m on, over the 3 m limit. Video time 109.7 s is 119.7 s,
  // inside lap 6, but the error names 120.200 s and no lap: a position half a second later is
  // needed as well.
  const std::vector<Case> cases = {
      {"two distinct laps",
       {pick_at_line(3), pick_at_line(3), pick_at_line(5)},
       std::nullopt,
       kDuration,
       "Mark the painted line on at least 3 distinct laps; 2 supplied."},
      {"no picks",
       {},
       std::nullopt,
       kDuration,
       "Mark the painted line on at least 3 distinct laps; 0 supplied."},
      {"21 laps", twenty_one, std::nullopt, kDuration,
       "Mark the painted line on at most 20 distinct laps; 21 supplied."},
      {"current line heading 360", good, StartFinishLine{45.0, 7.0, 360.0, 10.0}, kDuration,
       "The current line has invalid coordinates, heading or width. Reload the track facts."},
      {"current line without width", good, StartFinishLine{45.0, 7.0, 90.0, 0.0}, kDuration,
       "The current line has invalid coordinates, heading or width. Reload the track facts."},
      {"current line off the globe", good, StartFinishLine{45.0, 180.5, 90.0, 10.0}, kDuration,
       "The current line has invalid coordinates, heading or width. Reload the track facts."},
      {"duration not a number", good, sound, kNaN, "The recording must have a finite, positive duration."},
      {"zero duration", good, sound, 0.0, "The recording must have a finite, positive duration."},
      {"before the recording", with_video(-0.001), std::nullopt, kDuration,
       "Video time -0.001s is outside this 200.000s recording. Choose a frame inside it."},
      {"after the recording", with_video(200.002), std::nullopt, kDuration,
       "Video time 200.002s is outside this 200.000s recording. Choose a frame inside it."},
      {"video time not a number", with_video(kNaN), std::nullopt, kDuration,
       "Video time NaNs is outside this 200.000s recording. Choose a frame inside it."},
      // The ends of the recording are inside it: these picks fail later, on the GPS coverage.
      {"at the very start", with_video(0.0), std::nullopt, kDuration,
       "Session time 10.000s has no continuous GPS coverage in lap 3; choose another frame."},
      {"at the very end", with_video(kDuration), std::nullopt, kDuration,
       "Session time 210.000s has no continuous GPS coverage in lap 3; choose another frame."},
      {"one second after another lap's mark",
       {pick_at_line(2), pick_at_line(3), {4, pick_at_line(3).video_s + 1.0}},
       std::nullopt,
       kDuration,
       "These marks are only 1.000s apart. Choose different crossings more than 1s apart, even when the lap "
       "labels "
       "differ."},
      // 1.01 s is far enough apart; the pick then fails on its lap's coverage.
      {"1.01 s after another lap's mark",
       {pick_at_line(2), pick_at_line(3), {4, pick_at_line(3).video_s + 1.01}},
       std::nullopt,
       kDuration,
       "Session time 42.010s has no continuous GPS coverage in lap 4; choose another frame."},
      {"lap 3 picked 0.2 s late",
       {pick_at_line(2), pick_at_line(3, 0.2), pick_at_line(4)},
       std::nullopt,
       kDuration,
       "The line marks span 4.00m along the track (maximum 3m). Check the selected frames."},
      {"half a second past the session's end",
       {pick_at_line(2), pick_at_line(3), {6, 109.7}},
       std::nullopt,
       kDuration,
       "Session time 120.200s has no continuous GPS coverage; choose another frame."},
  };
  // One Kart serves all cases because measure does not change it.
  const Kart kart;
  for (const Case& c : cases) {
    const auto measured = kart.measure(c.picks, c.current, c.duration_s);
    ASSERT_FALSE(measured.has_value()) << c.name;
    EXPECT_EQ(measured.error(), c.error) << c.name;
  }
}

TEST(StartLineMeasure, TheRecheckedSyncIsTheOneUsed) {
  Kart kart;
  const std::vector<LineMarkPick> picks = {pick_at_line(2), pick_at_line(3), pick_at_line(4)};

  kart.recheck_error =
      "The saved sync does not agree with its landmark evidence. Match the landmarks again before measuring "
      "the line.";
  EXPECT_EQ(kart.measure(picks).error(), *kart.recheck_error);

  kart.recheck_error.reset();
  // Without anchors there is no mapping from video to session time; the measurement is refused,
  // not run with a zero offset.
  kart.rechecked_anchors.clear();
  EXPECT_EQ(kart.measure(picks).error(), "Match independent landmarks before measuring the line.");

  // One anchor is a pure offset; a different offset moves every mark.
  kart.rechecked_anchors = {{30.0, 0.0}};
  // Session time is now video time plus 30. Laps 3 to 5 are used because lap 2's crossing at 21 s
  // would fall 9 s before the recording. Under the former offset the first pick, at 11 s, would
  // land at 21 s, in lap 2.
  const auto measured = kart.measure(
      {{3, crossing_time(3) - 30.0}, {4, crossing_time(4) - 30.0}, {5, crossing_time(5) - 30.0}});
  ASSERT_TRUE(measured.has_value()) << measured.error();
  EXPECT_NEAR(measured->marks[0].elapsed_s, crossing_time(3), 1e-9);
}

TEST(StartLineMeasure, AStandingKartAHoleInTheGpsOrThePoleIsRefused) {
  const std::vector<LineMarkPick> picks = {pick_at_line(2), pick_at_line(3), pick_at_line(4)};

  Kart standing;
  // Holds the kart at its crossing point for the whole of lap 3. The points were built before this
  // and still move, so the refusal shows that the travel direction comes from the looked-up
  // positions.
  standing.where = [](double t) { return lap_at(t) == 3 ? kart_at(crossing_time(3)) : kart_at(t); };
  EXPECT_EQ(standing.measure(picks).error(),
            "Travel direction is unclear at session time 41.000s. Choose a frame while the kart is moving.");

  // The line correction finds a position; the points themselves miss 0.6 s before lap 4's crossing.
  Kart gap;
  // Removes the points from 60.4 to 60.9 s and leaves a hole of 0.7 s between 60.3 and 61.0 s. The
  // bounds lie between sample times, so rounding can't decide whether a point is removed.
  std::erase_if(gap.points, [](const LandmarkTrackPoint& p) {
    return p.elapsed_s > crossing_time(4) - 0.65 && p.elapsed_s < crossing_time(4) - 0.05;
  });
  EXPECT_EQ(
      gap.measure(picks).error(),
      "GPS is missing around session time 61.000s. Choose a line frame with continuous telemetry before and "
      "after it.");
}

TEST(StartLineMeasure, MeasurementJsonForm) {
  // The values are exact in binary, so their text is short and can be compared literally. The
  // missing distance has to be written as null, not left out.
  const LineMeasurement measured{
      {45.5, 7.25, 90.0, 25.0}, {{2, 11.0, 21.0, 45.5, 7.25, 90.0}}, 0.125, std::nullopt};
  const std::string text =
      R"({"line":{"lat":45.5,"lon":7.25,"heading_deg":90.0,"width_m":25.0},"marks":[{"lap_number":2,"video_s":11.0,)"
      R"("elapsed_s":21.0,"lat":45.5,"lon":7.25,"heading_deg":90.0}],"spread_m":0.125,"distance_from_current_m":null})";
  EXPECT_EQ(json::to_json(measured).value(), text);
  LineMeasurement moved = measured;
  // The distance is signed, and a negative one must survive writing and reading back.
  moved.distance_from_current_m = -2.0;
  EXPECT_EQ(json::parse<LineMeasurement>(json::to_json(moved).value()).value(), moved);
}

// Derives the video time from the session time with the usual 10 s offset, so the two agree in
// each mark.
LineMark mark_at(std::int32_t lap, double elapsed_s, GeoPoint p, double heading_deg) {
  return {lap, elapsed_s - kVideoStart, elapsed_s, p.lat, p.lon, heading_deg};
}

TEST(LineFit, MeanDirectionCentroidAndSpread) {
  // Marks 2 m apart along a north-bound track and 1 m apart across it.
  const GeoPoint o{50.0, 8.0};
  // Headings of 340°, 10° and 40° average to 10° as directions, while their plain mean would be
  // 130°. The offsets are metres east, then north.
  const std::vector<LineMark> marks = {mark_at(1, 10, testkit::offset(o, 0, 0), 340.0),
                                       mark_at(2, 70, testkit::offset(o, 1, 2), 10.0),
                                       mark_at(3, 130, testkit::offset(o, 2, -1), 40.0)};
  const auto fit = fit_line_marks(marks);
  ASSERT_TRUE(fit.has_value()) << fit.error();
  // Headings on either side of north average through north.
  EXPECT_NEAR(fit->heading_deg, 10.0, 1e-9);
  // The fit also gives its direction as a unit vector: sine of the heading for east, cosine for
  // north.
  EXPECT_NEAR(fit->direction_east, std::sin(10.0 * lap_validity::kDegreesToRadians), 1e-12);
  EXPECT_NEAR(fit->direction_north, std::cos(10.0 * lap_validity::kDegreesToRadians), 1e-12);
  EXPECT_DOUBLE_EQ(fit->mean_lat, marks[0].lat / 3 + marks[1].lat / 3 + marks[2].lat / 3);
  EXPECT_DOUBLE_EQ(fit->mean_lon, marks[0].lon / 3 + marks[1].lon / 3 + marks[2].lon / 3);
  ASSERT_EQ(fit->offsets.size(), 3u);
  // Along a 10° heading: north × cos 10° + east × sin 10°, about the centroid (1 m east, 1/3 m north).
  const double c = std::cos(10.0 * lap_validity::kDegreesToRadians);
  const double s = std::sin(10.0 * lap_validity::kDegreesToRadians);
  // With cos 10° ≈ 0.985 and sin 10° ≈ 0.174 the offsets come to about -0.50, 1.64 and -1.14 m.
  // They follow the order of the marks.
  const std::vector<double> expected = {(0 - 1.0 / 3) * c + (0 - 1) * s, (2 - 1.0 / 3) * c + (1 - 1) * s,
                                        (-1 - 1.0 / 3) * c + (2 - 1) * s};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(fit->offsets[i], expected[i], 1e-6);
  // Spread is the largest offset less the smallest, here about 1.64 + 1.14 = 2.78 m.
  EXPECT_NEAR(fit->spread_m, expected[1] - expected[2], 1e-6);
}

TEST(LineFit, RefusesBadMarksAndConflictingDirections) {
  const GeoPoint o{50.0, 8.0};
  // All marks share one point, so the headings are the only thing that differs. Laps count from 0,
  // which the fit accepts.
  auto marks_heading = [&](std::vector<double> headings) {
    std::vector<LineMark> marks;
    for (std::size_t i = 0; i < headings.size(); ++i)
      marks.push_back(mark_at(int(i), 10.0 * i, o, headings[i]));
    return marks;
  };
  const std::string invalid = "The line marks contain invalid coordinates or headings.";
  auto off_globe = marks_heading({90, 90, 90});
  off_globe[1].lat = 90.5;
  auto nan_lon = marks_heading({90, 90, 90});
  nan_lon[2].lon = kNaN;

  struct Case {
    const char* name;
    std::vector<LineMark> marks;
    std::string error;
  };
  // Headings must be at least 0 and below 360, so 360 itself is refused. 0°, 120° and 240°, or 90°
  // and 270°, add up to no direction at all, so there is no mean to report. An empty list gets the
  // same message as bad coordinates.
  const std::vector<Case> cases = {
      {"no marks", {}, invalid},
      {"heading 360", marks_heading({90, 360, 90}), invalid},
      {"negative heading", marks_heading({90, -1, 90}), invalid},
      {"latitude beyond 90", off_globe, invalid},
      {"longitude not a number", nan_lon, invalid},
      {"headings cancel", marks_heading({0, 120, 240}),
       "The marked laps have conflicting travel directions. Check the selected laps and frames."},
      {"opposite headings", marks_heading({90, 270}),
       "The marked laps have conflicting travel directions. Check the selected laps and frames."},
  };
  for (const Case& c : cases) {
    const auto fit = fit_line_marks(c.marks);
    ASSERT_FALSE(fit.has_value()) << c.name;
    EXPECT_EQ(fit.error(), c.error) << c.name;
  }

  // A mean direction a hair west of north is heading 0, never 360.
  const auto north = fit_line_marks(marks_heading({10.0, 350.0}));
  ASSERT_TRUE(north.has_value());
  EXPECT_GE(north->heading_deg, 0.0);
  EXPECT_LT(north->heading_deg, 360.0);
  // The remainder is near 0 both for a heading just above 0 and for one just below 360, so
  // rounding to either side of north passes.
  EXPECT_NEAR(std::remainder(north->heading_deg, 360.0), 0.0, 1e-9);
}

TEST(StartLineEvidence, AProposalMustBeTheLineItsMarksGive) {
  // Three marks at one point, heading east; the fit heading is 90 and the spread 0.
  const GeoPoint o{45.0, 7.0};
  auto marks_heading = [&](double h) {
    return std::vector<LineMark>{mark_at(1, 10, o, h), mark_at(2, 30, o, h), mark_at(3, 50, o, h)};
  };
  const std::vector<LineMark> east = marks_heading(90.0);
  const StartFinishLine line{o.lat, o.lon, 90.0, 12.0};
  // Changes the heading alone and keeps the position, so a failure can only come from the heading
  // or its rotation.
  auto turned = [&](double heading) { return StartFinishLine{o.lat, o.lon, heading, 12.0}; };
  // Changes the position alone. The marks head east, so the first argument moves the line along
  // the track and the second moves it across.
  auto moved = [&](double east_m, double north_m) {
    const GeoPoint p = testkit::offset(o, east_m, north_m);
    return StartFinishLine{p.lat, p.lon, 90.0, 12.0};
  };
  std::vector<LineMark> same_lap = east;
  // The laps become 1, 1 and 3: three marks but two distinct laps.
  same_lap[1].lap_number = 1;
  std::vector<LineMark> close = east;
  // Sets the third mark to 31 s against 30 s. Its video time stays at 40 s, so the expected 1.000
  // s shows that the gap is taken from the session times.
  close[2].elapsed_s = close[1].elapsed_s + 1.0;
  std::vector<LineMark> spread = east;
  // Moves one mark 4 m along the direction of travel, 1 m over the limit.
  spread[0].lon = moved(4.0, 0).lon;
  const auto spread_fit = fit_line_marks(spread);
  ASSERT_TRUE(spread_fit.has_value());
  // Sits at the centroid of the spread marks, and the case below passes the fitted spread too. The
  // proposal agrees with its evidence, and the 3 m limit is the one reason left to refuse it.
  const StartFinishLine spread_line{spread_fit->mean_lat, spread_fit->mean_lon, 90.0, 12.0};

  const std::string disagree = "The proposed line does not agree with its painted-line evidence.";
  const std::string rotation =
      "The line may be turned at most 30 degrees from square to the driving direction.";
  const std::string invalid = "The proposed line or spread is invalid.";
  struct Case {
    const char* name;
    StartFinishLine line;
    std::vector<LineMark> marks;
    double spread_m;
    double rotation_deg;
    std::optional<std::string> error;
  };
  // The rotation is checked before everything else: with no marks, a heading of 500 and a NaN
  // spread, 31° still gives the rotation error. The limit itself is allowed, so -30° passes with a
  // heading of 90 - 30 = 60. A shift of 7 m across the track is accepted, while 1 mm along it is
  // not. Heading and spread are each refused when off by 1e-6.
  const std::vector<Case> cases = {
      {"the fitted line", line, east, 0.0, 0.0, std::nullopt},
      {"turned by its rotation", turned(100.0), east, 0.0, 10.0, std::nullopt},
      {"turned the other way", turned(60.0), east, 0.0, -30.0, std::nullopt},
      {"moved across the track", moved(0.0, 7.0), east, 0.0, 0.0, std::nullopt},
      {"rotation past 30 comes first", turned(500.0), {}, kNaN, 31.0, rotation},
      {"rotation of 30.5", line, east, 0.0, 30.5, rotation},
      {"rotation not a number", line, east, 0.0, kNaN, rotation},
      {"two marks",
       line,
       {east[0], east[1]},
       0.0,
       0.0,
       "Painted-line evidence needs at least 3 distinct laps."},
      {"laps 1, 1 and 3", line, same_lap, 0.0, 0.0, "Painted-line evidence needs at least 3 distinct laps."},
      {"one second apart", line, close, 0.0, 0.0,
       "These marks are only 1.000s apart. Choose different crossings more than 1s apart, even when the lap "
       "labels "
       "differ."},
      {"latitude beyond 90", StartFinishLine{90.5, 7.0, 90.0, 12.0}, east, 0.0, 0.0, invalid},
      {"heading 360", turned(360.0), east, 0.0, 0.0, invalid},
      {"spread not a number", line, east, kNaN, 0.0, invalid},
      {"conflicting directions",
       line,
       {mark_at(1, 10, o, 0), mark_at(2, 30, o, 120), mark_at(3, 50, o, 240)},
       0.0,
       0.0,
       "The marked laps have conflicting travel directions. Check the selected laps and frames."},
      {"heading off by 1e-6", turned(90.000001), east, 0.0, 0.0, disagree},
      {"rotation not applied", line, east, 0.0, 10.0, disagree},
      {"spread off by 1e-6", line, east, 1e-6, 0.0, disagree},
      {"moved 1 mm along the track", moved(0.001, 0.0), east, 0.0, 0.0, disagree},
      {"marks spread 4 m", spread_line, spread, spread_fit->spread_m, 0.0,
       "The line marks span 4.00m along the track (maximum 3m). Check the selected frames."},
  };
  // The evidence check returns no value of interest, so a case compares either the error text or
  // plain success.
  for (const Case& c : cases) {
    const auto verified = verify_line_evidence(c.line, c.marks, c.spread_m, c.rotation_deg);
    if (c.error) {
      ASSERT_FALSE(verified.has_value()) << c.name;
      EXPECT_EQ(verified.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(verified.has_value()) << c.name << ": " << verified.error();
    }
  }
}

TEST(StartLineEvidence, ExpectedHeadingWrapsAroundNorth) {
  const GeoPoint o{45.0, 7.0};
  // Keeps the line at the marks' point with zero spread, so the answer depends on whether the line
  // heading equals fit heading plus rotation.
  auto check = [&](double fit_heading, double rotation_deg, double line_heading) {
    const std::vector<LineMark> marks = {mark_at(1, 10, o, fit_heading), mark_at(2, 30, o, fit_heading),
                                         mark_at(3, 50, o, fit_heading)};
    return verify_line_evidence({o.lat, o.lon, line_heading, 12.0}, marks, 0.0, rotation_deg).has_value();
  };
  EXPECT_TRUE(check(350.0, 5.0, 355.0));
  // 358 + 5 = 363 wraps to 3. The next check is 0.1° away from that and fails.
  EXPECT_TRUE(check(358.0, 5.0, 3.0));
  EXPECT_FALSE(check(358.0, 5.0, 2.9));
  // 5 - 10 = -5 wraps to 355, so the wrap works below zero as well.
  EXPECT_TRUE(check(5.0, -10.0, 355.0));
  EXPECT_TRUE(check(0.0, 0.0, 359.99999999999));  // within 1e-7 degrees across north
}

}  // namespace
}  // namespace corvale_core::start_line_measure
