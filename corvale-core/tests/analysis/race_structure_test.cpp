#include "race_structure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "lap_validity.hpp"
#include "testkit/gps_laps.hpp"

namespace corvale_core::race_structure {
namespace {

using enum LapRole;
using lap_validity::GeoPoint;

const GeoPoint kLine{45.5, 9.2};

GeoPoint north_of(GeoPoint p, double d) { return {p.lat + d / 6'371'000.0 * lap_validity::kRadiansToDegrees, p.lon}; }

// A lap around a 100 m circle that starts at the line and ends end_offset_m north of it.
RaceLap circle_lap(std::uint32_t number, std::int32_t time_ms, double speed, double end_offset_m = 0.0) {
  constexpr std::size_t kSamples = 40;
  RaceLap lap{number, time_ms, {}};
  for (std::size_t i = 0; i < kSamples; ++i) {
    const double a = 2 * std::numbers::pi * static_cast<double>(i) / (kSamples - 1);
    const GeoPoint p = testkit::offset(kLine, 100.0 - 100.0 * std::cos(a), 100.0 * std::sin(a));
    lap.samples.push_back({speed, p.lat, p.lon});
  }
  const GeoPoint end = north_of(kLine, end_offset_m);
  lap.samples.back() = {speed, end.lat, end.lon};
  return lap;
}

std::vector<RaceLap> steady_laps(std::size_t count) {
  std::vector<RaceLap> laps;
  for (std::uint32_t i = 0; i < count; ++i) laps.push_back(circle_lap(i + 1, 60'000, 100.0));
  return laps;
}

std::vector<LapRole> roles_of(const RaceStructure& s) {
  std::vector<LapRole> roles;
  for (const auto& v : s.verdicts) roles.push_back(v.role);
  return roles;
}

std::optional<UncertainReason> reason_of(const RaceStructure& s, std::size_t i) {
  EXPECT_EQ(s.verdicts[i].role_uncertain, s.verdicts[i].role_uncertain_reason.has_value());
  return s.verdicts[i].role_uncertain_reason;
}

TEST(RaceStructure, EmptyWhenTheLapsCannotTell) {
  EXPECT_TRUE(analyse_race_structure({}).verdicts.empty());
  // One measured lap beside laps of one sample each.
  std::vector<RaceLap> one{circle_lap(1, 60'000, 100.0), {2, 60'000, {{100.0, kLine.lat, kLine.lon}}}, {3, 60'000, {}}};
  EXPECT_TRUE(analyse_race_structure(one).verdicts.empty());
  // No speed: no typical top speed.
  auto still = steady_laps(3);
  for (auto& lap : still) {
    for (auto& s : lap.samples) s.speed = 0.0;
  }
  EXPECT_TRUE(analyse_race_structure(still).verdicts.empty());
  // First positions that are not finite give no line.
  auto lost = steady_laps(3);
  for (auto& lap : lost) lap.samples.front().lat = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(analyse_race_structure(lost).verdicts.empty());
}

// A lap the recording cuts is never racing, and the first lap goes out, never in: its first sample
// is where the recording began (here 150 m north of the line, in the pits), which neither tells
// where the line is nor makes the lap an in lap. Without a whole lap no lap is made racing.
TEST(RaceStructure, LapsTheRecordingCutsNeverRace) {
  const auto from_pits = [](std::int32_t time_ms) {
    RaceLap lap = circle_lap(1, time_ms, 100.0);
    const GeoPoint pits = north_of(kLine, 150.0);
    lap.samples.front() = {20.0, pits.lat, pits.lon};
    lap.cut = true;
    return lap;
  };
  const auto cut = [](RaceLap lap) {
    lap.cut = true;
    return lap;
  };
  const struct {
    const char* name;
    std::vector<RaceLap> laps;
    std::vector<LapRole> roles;
  } cases[] = {
      {"a 9.6 s first lap and a lap the recording ends inside", {from_pits(9'600), cut(circle_lap(2, 170'000, 100.0, 200.0))},
       {out_lap, in_lap}},
      {"a 12 s first lap and a 40 s tail", {from_pits(12'000), cut(circle_lap(2, 40'000, 100.0, 200.0))}, {out_lap, in_lap}},
      {"a whole lap between", {from_pits(9'600), circle_lap(2, 47'000, 100.0), cut(circle_lap(3, 46'450, 100.0, 19.0))},
       {out_lap, racing, in_lap}},
      {"a whole lap ending away from the line stays the racing lap",
       {from_pits(9'600), circle_lap(2, 47'000, 100.0, 200.0), cut(circle_lap(3, 46'450, 100.0, 19.0))},
       {out_lap, racing, in_lap}},
  };
  for (const auto& c : cases) {
    const auto result = analyse_race_structure(c.laps);
    EXPECT_EQ(roles_of(result), c.roles) << c.name;
    EXPECT_FALSE(result.race_start_lap) << c.name;
  }
}

TEST(RaceStructure, FormationLapsBeforeARace) {
  const auto outline = testkit::TrackOutline::oval(kLine, 300, 80);
  testkit::SessionSpec spec{.outline = outline, .laps = testkit::racing_laps(7, 50.0), .rate_hz = 10.0};
  spec.laps[1].kind = testkit::LapKind::formation;
  const auto session = generate_session(spec);
  const auto result = analyse_race_structure(race_laps_of(session.laps));
  EXPECT_EQ(roles_of(result), (std::vector<LapRole>{out_lap, formation, racing, racing, racing, racing, racing}));
  EXPECT_EQ(result.race_start_lap, 3u);
  for (std::size_t i = 0; i < result.verdicts.size(); ++i) EXPECT_FALSE(reason_of(result, i)) << i;
}

TEST(RaceStructure, PracticeWithPitLapsAndAStopOnTrack) {
  const auto outline = testkit::TrackOutline::oval(kLine, 300, 80);
  testkit::SessionSpec spec{.outline = outline, .laps = testkit::racing_laps(7, 50.0), .rate_hz = 10.0};
  spec.laps.front().kind = testkit::LapKind::out_lap;
  spec.laps.back().kind = testkit::LapKind::in_lap;
  const auto pits = analyse_race_structure(race_laps_of(generate_session(spec).laps));
  EXPECT_EQ(roles_of(pits), (std::vector<LapRole>{out_lap, racing, racing, racing, racing, racing, in_lap}));
  EXPECT_FALSE(pits.race_start_lap);

  spec.laps.front().kind = testkit::LapKind::racing;
  spec.laps.back() = {testkit::LapKind::stop_on_track, 50.0, 0.35};
  const auto session = generate_session(spec);
  const auto stop = analyse_race_structure(race_laps_of(session.laps));
  // A normal first lap becomes the out lap; the stop after 17.5 s of driving and 10 s standing
  // is a little over half a typical lap.
  EXPECT_EQ(roles_of(stop), (std::vector<LapRole>{out_lap, racing, racing, racing, racing, racing, dnf}));
  EXPECT_EQ(reason_of(stop, 6), UncertainReason::fragment_threshold);
}

TEST(RaceStructure, LapsEndingAwayFromTheLine) {
  struct Case {
    double end_offset_m;
    std::int32_t time_ms;
    LapRole role;
    std::optional<UncertainReason> reason;
  };
  const std::vector<Case> cases{
      {30.0, 60'000, racing, UncertainReason::near_line},
      {30.01, 60'000, in_lap, UncertainReason::near_line},
      {200.0, 33'000, dnf, UncertainReason::fragment_threshold},
      {200.0, 39'000, in_lap, UncertainReason::fragment_threshold},
      {200.0, 48'000, in_lap, std::nullopt},
  };
  for (const Case& c : cases) {
    auto laps = steady_laps(6);
    laps[3] = circle_lap(4, c.time_ms, 100.0, c.end_offset_m);
    const auto result = analyse_race_structure(laps);
    ASSERT_EQ(result.verdicts.size(), 6u);
    EXPECT_EQ(result.verdicts[3].role, c.role) << c.end_offset_m << " " << c.time_ms;
    EXPECT_EQ(reason_of(result, 3), c.reason) << c.end_offset_m << " " << c.time_ms;
    EXPECT_EQ(result.verdicts[0].role, out_lap);
  }
}

TEST(RaceStructure, LastLapWithoutGpsAndCrawlingLaps) {
  auto laps = steady_laps(5);
  laps.push_back({6, 72'000, {}});  // 1.2 x the typical lap
  EXPECT_EQ(analyse_race_structure(laps).verdicts.back().role, in_lap);
  laps.back().lap_time_ms = 66'000;
  EXPECT_EQ(analyse_race_structure(laps).verdicts.back().role, racing);

  // A lap at 1.1 x the crawl threshold (45) does not crawl but lies near the threshold.
  auto near_crawl = steady_laps(5);
  near_crawl[2] = circle_lap(3, 60'000, 49.5);
  const auto result = analyse_race_structure(near_crawl);
  EXPECT_EQ(result.verdicts[2].role, racing);
  EXPECT_EQ(reason_of(result, 2), UncertainReason::crawl_threshold);

  // Two crawling laps that end at the line: no typical lap, both formation, no race start, and
  // the later of two equal laps is made racing again.
  std::vector<RaceLap> crawling{circle_lap(1, 60'000, 0.0), circle_lap(2, 60'000, 0.0)};
  for (auto& lap : crawling) {
    for (std::size_t i = 0; i < 8; ++i) lap.samples[i].speed = 100.0;  // fast only in its first fifth
  }
  const auto both = analyse_race_structure(crawling);
  EXPECT_EQ(roles_of(both), (std::vector<LapRole>{formation, racing}));
  EXPECT_FALSE(both.race_start_lap);
}

TEST(RaceStructure, ShortLapsWithoutARaceStart) {
  // A lap of under half the typical time and length that ends at the line stays racing, unless
  // it is the last lap, which goes in.
  auto laps = steady_laps(6);
  auto shorten = [](RaceLap lap) {
    lap.lap_time_ms = 20'000;
    lap.samples.resize(10);
    lap.samples.push_back(lap.samples.front());
    return lap;
  };
  laps[2] = shorten(laps[2]);
  laps[5] = shorten(laps[5]);
  const auto result = analyse_race_structure(laps);
  EXPECT_EQ(roles_of(result), (std::vector<LapRole>{out_lap, racing, racing, racing, racing, in_lap}));
  EXPECT_EQ(to_text(UncertainReason::near_line), "near_line");
}

}  // namespace
}  // namespace corvale_core::race_structure
