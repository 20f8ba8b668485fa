#include "lap_classifier.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace corvale_core::lap_classifier {
namespace {

std::vector<LapRole> roles_of(const std::vector<LapTime>& laps) {
  std::vector<LapRole> roles;
  for (const LapRoleEntry& e : classify_lap_roles(laps)) roles.push_back(e.role);
  return roles;
}

TEST(LapRoles, FollowTheOutInAndFastestRules) {
  using enum LapRole;
  struct Case {
    std::vector<LapTime> laps;
    std::vector<LapRole> roles;
  };
  const std::vector<Case> cases{
      {{}, {}},
      {{{1, 0}}, {racing}},
      // The threshold is exactly 67,200.0: the last lap at the threshold races, one past is in.
      {{{1, 90'000}, {2, 60'000}, {3, 60'000}, {4, 60'000}, {5, 67'200}}, {out_lap, racing, racing, racing, racing}},
      {{{1, 90'000}, {2, 60'000}, {3, 60'000}, {4, 60'000}, {5, 67'201}}, {out_lap, racing, racing, racing, in_lap}},
      // Lap 2 would be the in lap; no lap races, so it is promoted.
      {{{1, 60'000}, {2, 90'000}}, {out_lap, racing}},
      // No times: no median, so no in lap.
      {{{1, 0}, {2, 0}, {3, 0}}, {out_lap, racing, racing}},
      // The fastest first lap stays the out lap; a last lap without time races.
      {{{1, 50'000}, {2, 60'000}, {3, 61'000}, {4, 0}}, {out_lap, racing, racing, racing}},
      // Laps are matched by number: both laps numbered 1 are out laps.
      {{{1, 60'000}, {1, 61'000}, {2, 60'500}}, {out_lap, out_lap, racing}},
  };
  for (const Case& c : cases) EXPECT_EQ(roles_of(c.laps), c.roles);
}

TEST(LapRoles, PromotionFallsBackToTheFastestAndChangesTheFirstEntryOfItsNumber) {
  // Only two laps, both numbered like the first: the fastest positive lap is promoted.
  const auto roles = classify_lap_roles(std::vector<LapTime>{{7, 61'000}, {7, 60'000}});
  EXPECT_EQ(roles[0].role, LapRole::racing);
  EXPECT_EQ(roles[1].role, LapRole::out_lap);
}

TEST(RacingLaps, HintsWinOverTheClassifierAndMissingLapsRace) {
  std::vector<ParsedLap> laps(4);
  const std::int64_t times[] = {80'000, 60'000, 61'000, 3'000'000'000};
  for (std::uint32_t i = 0; i < 4; ++i) {
    laps[i].number = i + 1;
    laps[i].lap_time_ms = times[i];
  }
  laps[2].role = LapRole::formation;
  EXPECT_EQ(classify_laps_for_track_decision(laps), (std::vector<bool>{false, true, false, false}));

  // A lap time past 32 bits counts as 2,147,483,647 ms.
  EXPECT_EQ(rule_lap_time_ms(3'000'000'000), std::numeric_limits<std::int32_t>::max());
  const std::vector<LapRoleEntry> roles{{1, LapRole::out_lap}};
  EXPECT_EQ(racing_lap_times_ms(laps, roles), (std::vector<std::int32_t>{60'000, std::numeric_limits<std::int32_t>::max()}));
}

// A lap the recording cuts is no racing lap: a lap the reader marks partial, the first of two or
// more laps, and a last lap under half the median of the laps the reader does not mark (the first
// is the out lap, the others the in lap). A session whose laps the recording all cuts has no
// racing lap; a lone lap the reader does not mark is whole.
TEST(RecordingFragments, ALapTheRecordingCutsNeverRaces) {
  using enum LapRole;
  struct Lap {
    std::int64_t time_ms;
    bool partial = false;
  };
  struct Case {
    std::string name;
    std::vector<Lap> laps;
    std::vector<LapRole> roles;
  };
  const std::vector<Case> cases{
      {"a 0.050 s stretch after the last mark", {{44'000}, {41'000}, {40'000}, {50, true}}, {out_lap, racing, racing, in_lap}},
      {"a 20 s stretch", {{44'000}, {41'000}, {40'000}, {42'000}, {20'000, true}}, {out_lap, racing, racing, racing, in_lap}},
      {"a stretch of 0 ms", {{44'000}, {41'000}, {40'000}, {0, true}}, {out_lap, racing, racing, in_lap}},
      {"half a lap cut by the recording's end", {{40'000}, {40'000}, {40'000}, {20'000, true}}, {out_lap, racing, racing, in_lap}},
      {"a nearly whole lap cut by the recording's end", {{47'000}, {47'000}, {47'000}, {46'450, true}},
       {out_lap, racing, racing, in_lap}},
      {"a short last lap of the logger's own", {{40'000}, {40'000}, {40'000}, {5'000}}, {out_lap, racing, racing, in_lap}},
      {"an out lap cut at the start, before the fastest", {{11, true}, {40'000}, {41'000}}, {out_lap, racing, racing}},
      {"every lap cut short: nothing to compare with", {{11, true}, {50, true}}, {out_lap, in_lap}},
      {"a 12 s first lap and a tail the recording ends inside", {{12'000}, {170'000, true}}, {out_lap, in_lap}},
      {"a 9.6 s first lap and a 60 s tail", {{9'600}, {60'000, true}}, {out_lap, in_lap}},
      {"one lap cut short", {{50, true}}, {out_lap}},
      {"one whole lap", {{50'000}}, {racing}},
  };
  for (const Case& c : cases) {
    std::vector<ParsedLap> laps(c.laps.size());
    for (std::size_t i = 0; i < laps.size(); ++i) {
      laps[i].number = static_cast<std::uint32_t>(i + 1);
      laps[i].lap_time_ms = c.laps[i].time_ms;
      laps[i].partial = c.laps[i].partial;
    }
    std::vector<LapRole> roles;
    for (const LapRoleEntry& e : classify_parsed_lap_roles(laps)) roles.push_back(e.role);
    EXPECT_EQ(roles, c.roles) << c.name;
  }
}

TEST(SessionType, GuessesFromCountSpreadAndShare) {
  using enum SessionClass;
  // Eight laps alternating a and b have a population cv of |a - b| / (a + b).
  auto alternating = [](int n, std::int32_t a, std::int32_t b) {
    std::vector<std::int32_t> t;
    for (int i = 0; i < n; ++i) t.push_back(i % 2 ? b : a);
    return t;
  };
  struct Case {
    std::vector<std::int32_t> times;
    std::optional<double> duration;
    SessionClass kind;
    double confidence;
  };
  const std::vector<Case> cases{
      {{}, {}, testing, 0.3},
      {{60'000, 61'000, 0, -5}, {}, testing, 0.3},
      {{60'000, 60'000, 60'000}, {}, qualifying, 0.75},
      {alternating(8, 44'000, 56'000), {}, race, 0.5},
      {alternating(8, 40'000, 80'000), {}, race, 0.75},
      {alternating(8, 49'000, 51'000), {}, qualifying, 0.55 + 0.2 * (0.01 / 0.03)},
      {alternating(9, 49'000, 51'000), {}, free_practice, 0.4},
      // Ten laps filling less than 0.6 of the known duration are no race whatever their spread.
      {alternating(10, 40'000, 80'000), 1'001.0, free_practice, 0.4},
      {alternating(10, 40'000, 80'000), 1'000.0, race, 0.75},
      {alternating(10, 40'000, 80'000), 0.0, race, 0.75},
  };
  for (const Case& c : cases) {
    const auto guess = guess_session_type_from_laps(c.times, c.duration);
    EXPECT_EQ(guess.session_class, c.kind) << c.times.size();
    EXPECT_NEAR(guess.confidence, c.confidence, 1e-9) << c.times.size();
  }
  EXPECT_EQ(to_text(free_practice), "free_practice");
  EXPECT_EQ(parse_session_class("heat"), heat);
}

TEST(KartClasses, MatchWholeWordsExactly) {
  for (std::string_view word : {"kz2", "t4_senior_168", "ok", "cs55_rka"}) EXPECT_TRUE(is_known_kart_class(word)) << word;
  for (std::string_view word : {"KZ2", "kz2 ", "t4_senior_16", "", "o"}) EXPECT_FALSE(is_known_kart_class(word)) << word;
  EXPECT_EQ(to_text(KartClass::t4_bambino), "t4_bambino");
}

}  // namespace
}  // namespace corvale_core::lap_classifier
