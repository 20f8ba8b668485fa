// The landmark chain of a line correction: the kart's position at a session time, the matching of
// landmark picks on a lap's GPS trace with every refusal at its limit, and the re-check of a saved
// sync against its own picks.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "library/line_correction.hpp"

namespace corvale_core::library {
namespace {

// The distance test in landmark_records_test.cpp expects the same 111,320 m per degree, so the
// metres placed here come back as the metres the matching measures. Another scale would move the
// 25.0 m and 25.1 m cases across the limit.
constexpr double kMetresPerDegree = 111'320.0;
constexpr double kLat = 45.0;
constexpr double kLon = 10.0;
// A degree of longitude shrinks with the cosine of the latitude: at 45 degrees it is about 78,715
// m.
const double kEastScale = std::cos(kLat * 0.017453292519943295) * kMetresPerDegree;

// A point `east_m` and `north_m` from the reference.
LandmarkTrackPoint at(double t, double east_m, double north_m, std::int32_t lap) {
  // East is scaled at the reference latitude even for points north or south of it, so (lon - kLon)
  // * kEastScale gives back east_m whatever north_m was.
  return {t, kLat + north_m / kMetresPerDegree, kLon + east_m / kEastScale, lap};
}

// `laps` laps along one straight east, 20 m/s sampled at 10 Hz, 200 m (10 s) each, each lap
// driven 1,000 m further east so that no spot lies near two laps.
std::vector<LandmarkTrackPoint> straight_laps(int laps) {
  std::vector<LandmarkTrackPoint> points;
  for (int lap = 1; lap <= laps; ++lap) {
    // A lap ends with its sample at 9.9 s and 198 m. The next one starts 0.1 s later at its own
    // 1,000 m mark, so time runs on evenly while the position jumps.
    for (int i = 0; i < 100; ++i) {
      // Time is worked out from the indices instead of being summed up, so a lap starts at exactly
      // 10.0, 20.0 and so on. The exact comparisons of anchor times depend on that.
      const double t = (lap - 1) * 10.0 + i * 0.1;
      points.push_back(at(t, (lap - 1) * 1000.0 + i * 2.0, 0.0, lap));
    }
  }
  return points;
}

// A pick of the spot `east_m` into lap `lap`, seen `offset_s` seconds earlier in the video.
LandmarkPick pick_on(int lap, double east_m, double offset_s, double north_m = 0.0) {
  // At 20 m/s, 50 m into lap 2 is 10 + 2.5 = 12.5 s of session time. With an offset of 3 s the
  // pick's video time is 9.5 s, because the offset is session time minus video time.
  const double t = (lap - 1) * 10.0 + east_m / 20.0;
  const LandmarkTrackPoint p = at(t, (lap - 1) * 1000.0 + east_m, north_m, lap);
  return {lap, t - offset_s, p.lat, p.lon};
}

// Success and refusal become one string, so a table can expect "matched" next to the refusal
// sentences.
std::string refusal(const std::expected<LandmarkSync, std::string>& sync) { return sync ? "matched" : sync.error(); }

TEST(PositionAtSessionTime, PointsGapsAndLaps) {
  // The steps are 0.5 s, 0.6 s and 0.1 s long. The first is bridged by interpolation and the
  // second counts as a gap, which brackets the longest step allowed.
  const std::vector<LandmarkTrackPoint> points{at(10.0, 0.0, 0.0, 1), at(10.5, 10.0, 0.0, 1),
                                               at(11.1, 22.0, 0.0, 2), at(11.2, 24.0, 0.0, 2)};
  struct Case {
    double t;
    // None accepts a position from whichever lap covers the time.
    std::optional<std::int32_t> lap;
    std::optional<double> east_m;  // none: refused
  };
  // Time 10.5 is refused for lap 2 because that point belongs to lap 1 and the step towards lap 2
  // is the gap. Times 9.9 and 11.3 lie outside the trace and are not extrapolated.
  const Case cases[] = {
      {10.0, std::nullopt, 0.0},  {10.0, 1, 0.0},         {10.25, 1, 5.0},   {10.5, 2, std::nullopt},
      {10.8, std::nullopt, std::nullopt}, {9.9, std::nullopt, std::nullopt}, {11.3, std::nullopt, std::nullopt},
      {11.15, 2, 23.0},           {11.15, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    auto position = position_at_session_time(points, c.t, c.lap);
    // Once both sides agree, a position implies an expected east_m, so the dereference below has a
    // value to read.
    ASSERT_EQ(position.has_value(), c.east_m.has_value()) << c.t;
    if (position) {
      // This undoes the scaling of at(). Time 10.25 is halfway between 0 m and 10 m and gives 5 m.
      EXPECT_NEAR((position->lon - kLon) * kEastScale, *c.east_m, 1e-6) << c.t;
    }
  }
  EXPECT_EQ(position_at_session_time(points, 10.5, 2).error(),
            "Session time 10.500s has no continuous GPS coverage in lap 2; choose another frame.");
  EXPECT_EQ(position_at_session_time(points, 10.8, std::nullopt).error(),
            "Session time 10.800s has no continuous GPS coverage; choose another frame.");
  // NaN gets its own sentence instead of the one about missing coverage, even though a lap was
  // asked for.
  EXPECT_EQ(position_at_session_time(points, std::numeric_limits<double>::quiet_NaN(), 1).error(),
            "The mapped session time is not finite.");

  // A lap change between two points 0.1 s apart: either end's lap is enough.
  const std::vector<LandmarkTrackPoint> change{at(0.0, 0.0, 0.0, 1), at(0.1, 2.0, 0.0, 2)};
  EXPECT_TRUE(position_at_session_time(change, 0.05, 1));
  EXPECT_TRUE(position_at_session_time(change, 0.05, 2));
  EXPECT_FALSE(position_at_session_time(change, 0.05, 3));
}

TEST(MatchLandmarks, SoundPicksGiveTheOffsetAndAnchors) {
  const auto points = straight_laps(5);
  // The spots are passed at 12.5 s and 36.0 s and seen at 9.5 s and 33.0 s of video, so both picks
  // give an offset of 3 s.
  const std::vector<LandmarkPick> picks{pick_on(2, 50.0, 3.0), pick_on(4, 120.0, 3.0)};
  auto sync = match_landmarks(points, picks, 60.0);
  ASSERT_TRUE(sync) << sync.error();
  EXPECT_NEAR(sync->offset_s, 3.0, 1e-9);
  EXPECT_NEAR(sync->spread_s, 0.0, 1e-9);
  ASSERT_EQ(sync->matches.size(), 2u);
  EXPECT_EQ(sync->matches[0].pick, picks[0]);
  EXPECT_NEAR(sync->matches[1].elapsed_s, 36.0, 1e-9);
  EXPECT_NEAR(sync->matches[1].distance_m, 0.0, 1e-6);
  // The first and last lap starts inside the video under the offset.
  ASSERT_EQ(sync->anchors.size(), 2u);
  // Lap 1 starts at session time 0, which would be video time -3, so the first anchor is the start
  // of lap 2. The last one is lap 5 at 40 s, or 37 s of video.
  EXPECT_EQ(sync->anchors[0].elapsed_s, 10.0);
  EXPECT_NEAR(sync->anchors[0].video_s, 7.0, 1e-9);
  EXPECT_EQ(sync->anchors[1].elapsed_s, 40.0);
  // The sync holds as stored evidence.
  EXPECT_TRUE(check_landmark_sync(*sync, 60.0));
}

TEST(MatchLandmarks, RefusalsInOrderAndAtTheirLimits) {
  const auto points = straight_laps(5);
  const LandmarkPick a = pick_on(2, 50.0, 3.0);
  const LandmarkPick b = pick_on(4, 120.0, 3.0);
  struct Case {
    const char* what;
    std::vector<LandmarkTrackPoint> points;
    std::vector<LandmarkPick> picks;
    double duration_s;
    std::string expected;
  };
  // The spot is passed at 25.0 s, and north_m moves it sideways off the straight without changing
  // that time.
  auto far = [&](double north_m) { return pick_on(3, 100.0, 3.0, north_m); };
  // The copies also describe one passage, so this case shows that the count is refused before the
  // passages are compared.
  std::vector<LandmarkPick> twenty_one(21, a);
  std::vector<LandmarkTrackPoint> backwards = points;
  // Equal times are enough for the refusal; the clock need not run backwards.
  backwards[10].elapsed_s = backwards[9].elapsed_s;
  std::vector<LandmarkTrackPoint> off_globe = points;
  off_globe[3].lat = 91.0;
  // Lap 3 loses its samples between 4.0 and 6.0 s into the lap (metres 80 to 120).
  std::vector<LandmarkTrackPoint> gap;
  for (const auto& p : points) {
    // The bounds fall between samples, so rounding cannot decide which ones go. The samples at
    // 24.0 s and 26.0 s stay, with a 2 s hole around the spot at 100 m.
    if (!(p.lap_number == 3 && p.elapsed_s > 24.05 && p.elapsed_s < 25.95)) gap.push_back(p);
  }
  LandmarkPick outside = a;
  outside.video_s = 60.5;
  LandmarkPick nowhere = a;
  nowhere.lat = 95.0;
  LandmarkPick lap_nine = a;
  lap_nine.lap_number = 9;
  LandmarkPick slow = b;
  // The pick in lap 4 now gives 36.0 - 32.85 = 3.15 s against 3.0 s from lap 2.
  slow.video_s -= 0.15;
  // In the case of the same passage, 50 m and 55 m are 0.25 s apart at 20 m/s, less than the 0.5 s
  // needed.
  const Case cases[] = {
      {"duration 0", points, {a, b}, 0.0, "The recording must have a finite, positive duration."},
      {"one point", {points[0]}, {a, b}, 60.0, "At least two GPS samples are needed to match a spot."},
      {"a point off the globe", off_globe, {a, b}, 60.0,
       "GPS samples must contain valid coordinates and finite, nonnegative times."},
      {"time standing still", backwards, {a, b}, 60.0,
       "GPS sample times must move strictly forward. Reload the session telemetry."},
      {"one pick", points, {a}, 60.0, "Choose between 2 and 20 independent landmark references."},
      {"21 picks", points, twenty_one, 60.0, "Choose between 2 and 20 independent landmark references."},
      {"a frame past the end", points, {outside, b}, 60.0,
       "Video time 60.500s is outside this 60.000s recording. Choose a frame inside it."},
      {"a spot off the map", points, {nowhere, b}, 60.0, "Choose a spot with valid latitude and longitude on the map."},
      {"a lap without GPS", points, {lap_nine, b}, 60.0, "Lap 9 has no GPS segments. Choose another lap."},
      {"25.0 m off the trace", points, {a, far(25.0)}, 60.0, "matched"},
      {"25.1 m off the trace", points, {a, far(25.1)}, 60.0,
       "This spot is 25.1m from lap 3's trace (maximum 25m). Choose a spot on that lap's driven route."},
      {"GPS missing at the spot", gap, {a, far(0.0)}, 60.0,
       "GPS is missing around this spot in lap 3. Choose another spot with continuous telemetry."},
      {"the same passage twice", points, {a, pick_on(2, 55.0, 3.0)}, 60.0,
       "These references describe the same passage. Choose another spot or a different lap more than 0.5s apart."},
      {"timings 0.15 s apart", points, {a, slow}, 60.0,
       "The landmark timings disagree by 0.150s (maximum 0.100s). Check the chosen frames and laps."},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(match_landmarks(c.points, c.picks, c.duration_s)), c.expected) << c.what;
}

TEST(MatchLandmarks, ASpotPassedTwiceInOneLap) {
  // Lap 1 drives 100 m east and comes back west `apart_m` north of its way out.
  auto hairpin = [](double apart_m) {
    std::vector<LandmarkTrackPoint> points;
    for (int i = 0; i <= 50; ++i) points.push_back(at(i * 0.1, i * 2.0, 0.0, 1));
    // Starting at 1 keeps the turning point from being stored twice at 5.0 s, since sample times
    // must strictly increase.
    for (int i = 1; i <= 50; ++i) points.push_back(at(5.0 + i * 0.1, 100.0 - i * 2.0, apart_m, 1));
    for (int i = 0; i < 50; ++i) points.push_back(at(10.1 + i * 0.1, i * 2.0, -40.0, 2));
    return points;
  };
  // The way back passes 40 m again at 8.0 s, apart_m from the spot. Both picks give an offset of
  // 0.5 s (2.0 - 1.5 and 13.1 - 12.6), so the timings never cause the refusal.
  const LandmarkPick spot{1, 1.5, kLat, kLon + 40.0 / kEastScale};  // 40 m out, 2 s in
  const LandmarkPick other{2, 12.6, kLat - 40.0 / kMetresPerDegree, kLon + 60.0 / kEastScale};
  EXPECT_EQ(refusal(match_landmarks(hairpin(0.8), std::vector{spot, other}, 60.0)),
            "This spot matches more than one passage in lap 1. Choose a spot that distinguishes the passages.");
  EXPECT_EQ(refusal(match_landmarks(hairpin(1.5), std::vector{spot, other}, 60.0)), "matched");
}

TEST(RecheckLandmarkSync, AgreesOnlyWithItsOwnEvidence) {
  const auto points = straight_laps(5);
  // The offsets 3.0 and 3.05 leave a saved spread of 0.05 s, so the re-check has to reproduce a
  // spread that is not zero.
  const std::vector<LandmarkPick> picks{pick_on(2, 50.0, 3.0), pick_on(4, 120.0, 3.05)};
  const LandmarkSync saved = match_landmarks(points, picks, 60.0).value();
  auto again = recheck_landmark_sync(points, saved, 60.0);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, saved);

  const std::string disagrees =
      "The saved sync does not agree with its landmark evidence. Match the landmarks again before measuring the line.";
  LandmarkSync moved = saved;
  // A shift of 2e-7 s is refused and one of 5e-8 s below is accepted, so the two cases enclose the
  // tolerance.
  moved.offset_s += 2e-7;
  EXPECT_EQ(recheck_landmark_sync(points, moved, 60.0).error(), disagrees);
  moved = saved;
  moved.offset_s += 5e-8;
  EXPECT_TRUE(recheck_landmark_sync(points, moved, 60.0));
  moved = saved;
  moved.anchors.pop_back();
  EXPECT_EQ(recheck_landmark_sync(points, moved, 60.0).error(), disagrees);
  moved = saved;
  // This moves the matched point by about 0.11 m.
  moved.matches[1].lat += 1e-6;
  EXPECT_EQ(recheck_landmark_sync(points, moved, 60.0).error(), disagrees);
  // The matching's own refusal passes through.
  EXPECT_EQ(recheck_landmark_sync(points, saved, 0.0).error(), "The recording must have a finite, positive duration.");
}

}  // namespace
}  // namespace corvale_core::library
