#include "lap_cut.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "lap_validity.hpp"
#include "testkit/channel_rows.hpp"
#include "testkit/gps_laps.hpp"

namespace corvale_core::lap_cut {
namespace {

using lap_validity::GeoPoint;

const GeoPoint kCentre{45.5, 9.2};
// A line across a northbound track, 10 m wide.
const StartFinishLine kNorthLine{kCentre.lat, kCentre.lon, 0.0, 10.0};

// A fix x metres east and y metres north of the line's centre.
TimedFix fix(double t, double x, double y) {
  const GeoPoint p = testkit::offset(kCentre, x, y);
  return {t, p.lat, p.lon};
}

std::vector<TimedFix> path(std::initializer_list<std::pair<double, double>> points) {
  std::vector<TimedFix> fixes;
  double t = 0.0;
  for (auto [x, y] : points) fixes.push_back(fix(t++, x, y));
  return fixes;
}

TEST(LineCrossings, CountOnlyForwardPassesWithinTheLine) {
  // Forward over the line, interpolated in time.
  const auto once = find_line_crossings(kNorthLine, path({{0, -30}, {0, -10}, {0, 30}}));
  ASSERT_EQ(once.size(), 1u);
  EXPECT_NEAR(once[0], 1.25, 1e-9);
  EXPECT_TRUE(find_line_crossings(kNorthLine, path({{0, 30}, {0, -30}})).empty());  // backwards
  EXPECT_TRUE(find_line_crossings(kNorthLine, path({{5.01, -10}, {5.01, 10}})).empty());  // beside
  EXPECT_EQ(find_line_crossings(kNorthLine, path({{4.99, -10}, {4.99, 10}})).size(), 1u);
  // Behind the line means strictly behind: from exactly on it is no crossing; onto it is one.
  EXPECT_TRUE(find_line_crossings(kNorthLine, path({{0, 0}, {0, 10}})).empty());
  const auto onto = find_line_crossings(kNorthLine, path({{0, -10}, {0, 0}}));
  ASSERT_EQ(onto.size(), 1u);
  EXPECT_EQ(onto[0], 1.0);
  // Two fixes at the same time never cross; unusable fixes are skipped.
  EXPECT_TRUE(find_line_crossings(kNorthLine, std::vector<TimedFix>{fix(1, 0, -10), fix(1, 0, 10)}).empty());
  EXPECT_TRUE(find_line_crossings(kNorthLine, std::vector<TimedFix>{fix(0, 0, -10), {0.5, 0.0, 0.0}, fix(1, 0, 10)}).empty());
  EXPECT_TRUE(is_usable_timed_fix({1.0, 0.0, 5.0}));
  EXPECT_FALSE(is_usable_timed_fix({std::numeric_limits<double>::infinity(), 45.0, 5.0}));

  EXPECT_EQ(first_line_crossing(path({{0, -30}, {0, 30}, {0, 90}, {0, -90}, {0, 30}}), kNorthLine), 0.5);
  EXPECT_EQ(first_line_crossing(path({{0, 30}}), kNorthLine), std::nullopt);
}

TEST(LineCrossings, JitterCountsOnceUntilTheTraceHasBeenAway) {
  // Within 80 m of the centre the re-arm radius is 20 m: leaving to 25 m re-arms.
  const auto near = find_line_crossings(kNorthLine, path({{0, -80}, {0, 1}, {0, -1}, {0, 1}, {0, -25}, {0, 5}}));
  EXPECT_EQ(near.size(), 2u);
  // A fix 1,000 m away makes the radius 100 m: the same excursion does not re-arm.
  const auto far = find_line_crossings(kNorthLine, path({{0, -1000}, {0, 1}, {0, -1}, {0, 1}, {0, -25}, {0, 5}}));
  EXPECT_EQ(far.size(), 1u);
}

testkit::SessionSpec pit_session(std::size_t racing) {
  const auto outline = testkit::TrackOutline::oval(kCentre, 300, 80);
  testkit::SessionSpec spec{.outline = outline, .laps = testkit::racing_laps(racing + 2, 50.0), .rate_hz = 10.0};
  spec.laps.front().kind = testkit::LapKind::out_lap;
  spec.laps.back().kind = testkit::LapKind::in_lap;
  return spec;
}

std::size_t total_samples(const std::vector<ParsedLap>& laps) {
  std::size_t n = 0;
  for (const auto& lap : laps) n += lap.rows.size();
  return n;
}

TEST(LapCut, RecutsAtTheTrackLineWithOutAndInLaps) {
  const auto spec = pit_session(2);
  auto laps = generate_session(spec).laps;  // out lap, two racing laps, in lap
  const std::size_t samples = total_samples(laps);
  const double half = spec.outline.length_m() / 2;
  const auto line = testkit::line_at(spec.outline, half);

  auto cut = recut_laps_at_track_line(line, laps);
  ASSERT_TRUE(cut);
  // The line halfway round is passed in the out lap, both racing laps and the in lap.
  ASSERT_EQ(cut->size(), 5u);
  EXPECT_EQ(total_samples(*cut), samples);
  EXPECT_EQ(total_samples(laps), 0u);
  const LapRole roles[] = {LapRole::out_lap, LapRole::racing, LapRole::racing, LapRole::racing, LapRole::in_lap};
  double previous = -1.0;
  for (std::size_t k = 0; k < cut->size(); ++k) {
    const ParsedLap& lap = (*cut)[k];
    EXPECT_EQ(lap.number, k + 1);
    EXPECT_EQ(lap.role, roles[k]);
    EXPECT_EQ(lap.partial, k == 0 || k + 1 == cut->size()) << k;  // not bounded by two crossings
    EXPECT_FALSE(lap.sector_times_ms);
    EXPECT_GT(lap.rows.front().time, previous);
    previous = lap.rows.back().time;
  }
  EXPECT_NEAR((*cut)[2].lap_time_ms, 50'000, 400);
  // The first lap runs from the first sample to the first crossing.
  EXPECT_NEAR((*cut)[0].lap_time_ms + (*cut)[1].lap_time_ms + (*cut)[2].lap_time_ms + (*cut)[3].lap_time_ms +
                  (*cut)[4].lap_time_ms,
              (*cut)[4].rows.back().time * 1000.0, 3.0);

  // Driven the other way round, the line is never crossed in its heading direction.
  auto reversed_spec = spec;
  reversed_spec.outline = spec.outline.reversed();
  auto reversed = generate_session(reversed_spec).laps;
  EXPECT_EQ(recut_laps_at_track_line(line, reversed).error(), LapCutRefusal::TooFewCrossings);
  EXPECT_GT(total_samples(reversed), 0u);
}

TEST(LapCut, RefusesWhatItCannotCutCleanly) {
  const auto spec = pit_session(2);
  const auto line = testkit::line_at(spec.outline, spec.outline.length_m() / 2);

  // One lap crossing the line once.
  testkit::SessionSpec single = spec;
  single.laps = {{testkit::LapKind::stop_on_track, 50.0, 0.7}};
  auto once = generate_session(single).laps;
  EXPECT_EQ(plan_lap_cut(line, once).error(), LapCutRefusal::TooFewCrossings);
  EXPECT_EQ(plan_lap_cut(line, std::vector<ParsedLap>(2)).error(), LapCutRefusal::TooFewFixes);

  // A sample time that is not a number has no place in a time order.
  auto laps = generate_session(spec).laps;
  const auto set_time = [](ParsedLap& lap, double time) {
    testkit::edit_lap_rows(lap, [&](ChannelTable& rows, std::size_t first) { rows.set_time(first + 5, time); });
  };
  set_time(laps[2], std::numeric_limits<double>::quiet_NaN());
  const std::size_t samples = total_samples(laps);
  EXPECT_EQ(recut_laps_at_track_line(line, laps).error(), LapCutRefusal::TimeNotFinite);
  EXPECT_EQ(total_samples(laps), samples);
  set_time(laps[2], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(plan_lap_cut(line, laps).error(), LapCutRefusal::TimeNotFinite);

  // A plan that does not account for every sample is refused before any sample moves.
  auto whole = generate_session(spec).laps;
  auto plan = plan_lap_cut(line, whole);
  ASSERT_TRUE(plan);
  plan->back().sample_count -= 1;
  EXPECT_EQ(apply_lap_cut_plan(*plan, whole).error(), LapCutRefusal::PlanMismatch);
  plan->back().sample_count += 2;
  EXPECT_EQ(apply_lap_cut_plan(*plan, whole).error(), LapCutRefusal::PlanMismatch);
  EXPECT_EQ(total_samples(whole), samples);
}

// The session's samples regrouped into `count` logger laps of nearly equal size.
std::vector<ParsedLap> regrouped(std::vector<ParsedLap> laps, std::size_t count) {
  std::vector<ChannelRow> rows;
  for (auto& lap : laps) rows.insert(rows.end(), lap.rows.begin(), lap.rows.end());
  std::vector<ChannelTable> tables(count);
  for (std::size_t i = 0; i < rows.size(); ++i) tables[i * count / rows.size()].append_row(rows[i]);
  std::vector<ParsedLap> out(count);
  for (std::size_t k = 0; k < count; ++k) out[k].rows = LapRows(std::move(tables[k]));
  return out;
}

TEST(LapCut, AcceptsOneLapMoreOrFewerThanTheLogger) {
  const auto spec = pit_session(8);  // ten logger laps; the line halfway gives eleven
  const auto line = testkit::line_at(spec.outline, spec.outline.length_m() / 2);
  const auto laps = generate_session(spec).laps;
  ASSERT_EQ(plan_lap_cut(line, laps)->size(), 11u);
  EXPECT_TRUE(plan_lap_cut(line, regrouped(laps, 12)));
  EXPECT_EQ(plan_lap_cut(line, regrouped(laps, 9)).error(), LapCutRefusal::LapCountMismatch);
  EXPECT_EQ(plan_lap_cut(line, regrouped(laps, 13)).error(), LapCutRefusal::LapCountMismatch);

  // Samples without a position fall into laps by their time.
  auto gaps = spec;
  gaps.gaps.push_back({4, 0.2, 0.6});
  auto with_gaps = generate_session(gaps).laps;
  const std::size_t samples = total_samples(with_gaps);
  auto cut = recut_laps_at_track_line(line, with_gaps);
  ASSERT_TRUE(cut);
  EXPECT_EQ(total_samples(*cut), samples);
}

TEST(LapCut, RefusesACutPastTheLapCellLimits) {
  auto laps = generate_session(pit_session(2)).laps;
  const auto line = testkit::line_at(pit_session(2).outline, pit_session(2).outline.length_m() / 2);
  // Five cut laps of 20,001 channels make more than 100,000 lap channel rows.
  // Extra channels prefix0 .. prefix(count - 1) on the fourth row of a lap.
  const auto add_extras = [](ParsedLap& lap, const std::string& prefix, int count, double value) {
    testkit::edit_lap_rows(lap, [&](ChannelTable& rows, std::size_t first) {
      for (int i = 0; i < count; ++i) rows.set_extra(first + 3, prefix + std::to_string(i), value);
    });
  };
  add_extras(laps[1], "c", 20'000, 1.0);
  EXPECT_EQ(plan_lap_cut(line, laps).error(), LapCutRefusal::OverLimits);

  // Channels are counted once over all laps: 41 cut laps allow 2,439 channels, and two laps that
  // each hold the same 1,500 extra channels stay within that, while different ones do not.
  const auto spec = pit_session(38);
  const auto many_line = testkit::line_at(spec.outline, spec.outline.length_m() / 2);
  auto same = generate_session(spec).laps;
  auto different = same;
  add_extras(same[1], "c", 1'500, 1.0);
  add_extras(same[5], "c", 1'500, 2.0);
  add_extras(different[1], "a", 1'500, 1.0);
  add_extras(different[5], "b", 1'500, 2.0);
  ASSERT_EQ(plan_lap_cut(many_line, same)->size(), 41u);
  EXPECT_EQ(plan_lap_cut(many_line, different).error(), LapCutRefusal::OverLimits);
}

}  // namespace
}  // namespace corvale_core::lap_cut
