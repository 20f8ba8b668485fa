/*
 * Checks how a camera recording is placed in time within a driving session: by GPS, by motion
 * signals, and by the estimate that chooses between the two. Most tests start from one generated
 * drive whose true offset is known, and break one aspect of a copy to reach a given rejection
 * sentence. The estimate tests then run both methods together, covering agreement, disagreement
 * and missing data. The remaining tests feed the smaller steps short inputs whose results can be
 * worked out by hand, and the last one builds the session side from parsed rows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "parser.hpp"
#include "testkit/channel_rows.hpp"
#include "testkit/numbers.hpp"
#include "testkit/sync_scenario.hpp"
#include "video_sync/estimate.hpp"

namespace corvale_core::video_sync {
namespace {

using testkit::kNaN;

using ::testing::MatchesRegex;
using testkit::make_sync_scenario;
using testkit::SyncScenario;
using testkit::SyncScenarioSpec;

// One generated drive shared by the tests: a 600 s recording of a 900 s session, 150.37 s in.
const SyncScenario& scenario() {
  // Generated once, on the first call, and const from then on, so no test can disturb another. A
  // test that needs different data goes through changed() or builds its own scenario.
  static const SyncScenario shared = make_sync_scenario(SyncScenarioSpec{});
  return shared;
}
// Read from the same default spec that scenario() uses, so the expected values follow if the
// defaults change. At 30 frames a second kFrame is 0.033 s, the usual tolerance below.
const double kOffset = SyncScenarioSpec{}.offset_s;
const double kFrame = 1.0 / SyncScenarioSpec{}.frame_rate;

// A copy of the shared scenario with a change; the side a method does not read is left out.
SyncScenario changed(const std::function<void(SyncScenario&)>& change, bool keep_motion = true) {
  // Fields are copied one by one to spare the motion samples where they are not needed. With
  // keep_motion false, accel and gyro stay empty, so such a copy suits sync_by_gps only. A
  // telemetry field that is not named here keeps its default value in each changed scenario.
  SyncScenario copy;
  copy.session = scenario().session;
  copy.telemetry.gps = scenario().telemetry.gps;
  copy.telemetry.duration_s = scenario().telemetry.duration_s;
  copy.telemetry.frame_rate = scenario().telemetry.frame_rate;
  if (keep_motion) {
    copy.telemetry.accel = scenario().telemetry.accel;
    copy.telemetry.gyro = scenario().telemetry.gyro;
  }
  change(copy);
  return copy;
}

// Turns both outcomes into text, so a scenario that is unexpectedly accepted fails the comparison
// with the word "accepted" instead of reading an error that does not exist.
std::string gps_sentence(const SyncScenario& s) {
  const auto result = gps::sync_by_gps(s.telemetry, s.session);
  return result ? "accepted" : result.error().sentence;
}

std::string motion_sentence(const SyncScenario& s) {
  const auto result = motion::sync_by_motion(s.telemetry, s.session);
  return result ? "accepted" : result.error().sentence;
}

// One degree of latitude is taken as 111,320 m, so 2.5 m is about 0.0000225 degrees. Moving along
// the meridian alone avoids the cosine that a shift in longitude would need.
void move_north(gpmf::CameraGpsSample& s, double metres) { s.lat += metres / 111'320.0; }

TEST(GeneratedSync, GpsAndMotionFindTheKnownOffset) {
  const auto& s = scenario();
  const auto by_gps = gps::sync_by_gps(s.telemetry, s.session);
  ASSERT_TRUE(by_gps) << by_gps.error().sentence;
  EXPECT_NEAR(by_gps->offset_s, kOffset, kFrame);
  EXPECT_NEAR(by_gps->quality.coarse_offset_s, kOffset, 1e-6);
  EXPECT_GE(by_gps->quality.lap_count, 10u);
  // Equality, not a lower bound: on undisturbed data the method must not drop a single camera
  // sample.
  EXPECT_EQ(by_gps->quality.used, s.telemetry.gps.size());
  EXPECT_LT(by_gps->quality.median_track_m, 0.5);

  const auto by_motion = motion::sync_by_motion(s.telemetry, s.session);
  ASSERT_TRUE(by_motion) << by_motion.error().sentence;
  EXPECT_NEAR(by_motion->offset_s, kOffset, kFrame);
  const auto& q = by_motion->quality;
  EXPECT_GE(q.peak_ratio, 1.5);
  EXPECT_LE(q.agreement_frames, 2.0);
  EXPECT_GE(q.windows, 15u);
  // The recording runs from 150.37 s to 750.37 s of a 900 s session, so the overlap is its full
  // length.
  EXPECT_NEAR(q.overlap_s, 600.0, 0.1);
}

TEST(GeneratedSync, ADriftingCameraClockWithGapsAndNoise) {
  // 100 ppm over 600 s: the offset grows by 0.06 s, about two frames, along the recording.
  SyncScenarioSpec spec;
  spec.offset_s = 80.0;
  spec.drift_ppm = 100.0;
  spec.session_gps_gaps = {{300.0, 0.7}, {500.0, 0.9}};
  spec.accel_noise_mps2 = 0.3;
  spec.seed = 11;
  const auto s = make_sync_scenario(spec);
  const auto by_motion = motion::sync_by_motion(s.telemetry, s.session);
  ASSERT_TRUE(by_motion) << by_motion.error().sentence;
  // The true offset depends on the moment in the video: 80.0075 s at 75 s and 80.0525 s at 525 s.
  // The 0.045 s between them is 1.35 frames, which is why the drift below must exceed one frame.
  EXPECT_NEAR(by_motion->start_offset_s, 80.0 + 100e-6 * 75.0, kFrame);
  EXPECT_NEAR(by_motion->end_offset_s, 80.0 + 100e-6 * 525.0, kFrame);
  EXPECT_GT(by_motion->quality.drift_frames, 1.0);

  const auto estimate = estimate_video_sync(s.telemetry, s.session);
  // Only that some method was chosen is required; which of the two wins on this drifting data is
  // left open.
  ASSERT_TRUE(estimate.method);
  ASSERT_EQ(estimate.anchors.size(), 2u);
  // Each anchor is held to the offset at its own video time, from 80 s at the start to 80.06 s at
  // the end, so a single average offset for both would use up much of the tolerance.
  for (const Anchor& a : estimate.anchors)
    EXPECT_NEAR(a.elapsed_s - a.video_s, 80.0 + 100e-6 * a.video_s, 1.5 * kFrame);
}

TEST(GpsSyncRejections, EachWithItsSentence) {
  const auto& gps = scenario().telemetry.gps;
  // Applies one edit to each camera GPS sample of the copy, for rows where the whole track or
  // clock has to be wrong rather than a single sample.
  const auto every = [](SyncScenario& s, const std::function<void(gpmf::CameraGpsSample&)>& f) {
    for (auto& g : s.telemetry.gps) f(g);
  };
  // Finds the first lap start, from the second on, that lies at least 10 s after the recording
  // begins, at 160.37 s or later. The loop has no bound of its own, so the generated session must
  // contain such a lap, and one more after it for the row that uses second_lap + 1.
  std::size_t second_lap = 1;
  while (scenario().session.lap_starts[second_lap] < kOffset + 10.0) ++second_lap;

  // The sentence is matched as a regular expression against the whole text. A plain full stop also
  // matches itself, so fixed sentences stand unescaped, while parentheses in a pattern need
  // escaping.
  struct Case {
    const char* what;
    std::function<void(SyncScenario&)> change;
    std::string sentence;  // a pattern where the number depends on the drive
  };
  const std::vector<Case> cases{
      {"no frame rate", [](SyncScenario& s) { s.telemetry.frame_rate = 0.0; },
       "GoPro GPS not used: the recording duration or frame rate is invalid."},
      {"a session point beyond the pole", [](SyncScenario& s) { s.session.gps_points[3].lat = 91.0; },
       "GoPro GPS not used: the session GPS data is invalid."},
      {"no camera GPS", [](SyncScenario& s) { s.telemetry.gps.clear(); },
       "GoPro GPS not used: this recording has no GPS data."},
      {"every DOP 2", [&](SyncScenario& s) { every(s, [](auto& g) { g.dop = 2.0; }); },
       "GoPro GPS not used: no sample with a 3D fix and a DOP under 2."},
      {"one negative speed", [](SyncScenario& s) { s.telemetry.gps[5].speed_mps = -1.0; },
       "GoPro GPS not used: 1 sample has invalid numeric values."},
      {"three latitudes missing",
       [](SyncScenario& s) {
         // Three samples here against one in the row above, so both the singular and the plural
         // wording are covered.
         s.telemetry.gps[5].lat = s.telemetry.gps[6].lat = s.telemetry.gps[7].lat = kNaN;
       },
       "GoPro GPS not used: 3 samples have invalid numeric values."},
      {"two samples swapped",
       [](SyncScenario& s) { std::swap(s.telemetry.gps[10].video_s, s.telemetry.gps[11].video_s); },
       "GoPro GPS not used: the camera GPS sample times are not in order."},
      {"ten samples lost: a gap of 11/18 s",
       [](SyncScenario& s) {
         // The end of the erased range is exclusive: samples 1799 and 1810 become neighbours,
         // eleven steps apart. 11/18 s is 0.611 s, which the sentence rounds to 0.6.
         s.telemetry.gps.erase(s.telemetry.gps.begin() + 1800, s.telemetry.gps.begin() + 1810);
       },
       "GoPro GPS not used: a gap of 0.6 s in the samples."},
      {"one position 50 m away", [](SyncScenario& s) { move_north(s.telemetry.gps[100], 50.0); },
       "GoPro GPS not used: 2 positions jump or repeat."},
      {"one position repeated",
       [](SyncScenario& s) {
         // Sample 101 now repeats 100, and the next step has to cover two steps' distance at once.
         // Whether that second step also counts as a jump depends on the drive, so the pattern
         // takes 1 or 2.
         s.telemetry.gps[101].lat = s.telemetry.gps[100].lat,
         s.telemetry.gps[101].lon = s.telemetry.gps[100].lon;
       },
       "GoPro GPS not used: [12] positions jump or repeat\\."},
      {"every position a kilometre away",
       [&](SyncScenario& s) { every(s, [](auto& g) { move_north(g, 1000.0); }); },
       "GoPro GPS not used: the recording or session is too large for automatic GPS sync."},
      {"every position 2.5 m north", [&](SyncScenario& s) { every(s, [](auto& g) { move_north(g, 2.5); }); },
       "GoPro GPS not used: the median distance to the track is [0-9]\\.[0-9] m\\."},
      {"15 s of positions eased 8 m off the track",
       [](SyncScenario& s) {
         // The shift rises over 18 samples, holds at 8 m and falls again: sample 1009 moves 4 m,
         // sample 1299 only 0.44 m. Without the ramps the edges would be 8 m steps and could be
         // turned away as jumps before the distance to the track is judged. The loop bounds keep
         // both unsigned subtractions from wrapping.
         for (std::size_t i = 1000; i < 1300; ++i)
           move_north(s.telemetry.gps[i], 8.0 * std::min({1.0, (i - 1000) / 18.0, (1300 - i) / 18.0}));
       },
       "GoPro GPS not used: [0-9]+% of positions more than 3 m from the track\\."},
      {"no session UTC start", [](SyncScenario& s) { s.session.start_utc_s.reset(); },
       "GoPro GPS not used: the session has no GPS time."},
      {"no camera UTC time", [&](SyncScenario& s) { every(s, [](auto& g) { g.has_utc = false; }); },
       "GoPro GPS not used: the session has no GPS time."},
      {"clocks at the ends of the number range",
       [&](SyncScenario& s) {
         // Both values are finite, but their difference of 2e308 exceeds the largest double, about
         // 1.8e308, and becomes infinite. The row therefore reaches the check on the calculated
         // result, not one on the inputs.
         s.session.start_utc_s = -1e308;
         every(s, [](auto& g) { g.utc_s = 1e308; });
       },
       "GoPro GPS not used: the GPS timing calculation is invalid."},
      {"camera clock 5,000 s late", [](SyncScenario& s) { *s.session.start_utc_s -= 5000.0; },
       "GoPro GPS not used: the camera's GPS time lies outside the session."},
      {"camera clock 3 s late", [&](SyncScenario& s) { every(s, [](auto& g) { g.utc_s += 3.0; }); },
       "GoPro GPS not used: the best offset lies at the edge of the search window."},
      {"one lap start", [](SyncScenario& s) { s.session.lap_starts.resize(1); },
       "GoPro GPS not used: 0 laps have a usable GPS offset, but 2 laps are required."},
      {"one lap inside the recording",
       [&](SyncScenario& s) {
         // Two neighbouring lap starts yield one usable lap, while the single start of the row
         // above yields none.
         s.session.lap_starts = {scenario().session.lap_starts[second_lap],
                                 scenario().session.lap_starts[second_lap + 1]};
       },
       "GoPro GPS not used: 1 lap has a usable GPS offset, but 2 laps are required."},
      {"a camera clock 400 ppm slow",
       [&](SyncScenario& s) { every(s, [](auto& g) { g.video_s *= 1.0 - 400e-6; }); },
       "GoPro GPS not used: the lap offsets scatter by [0-9]+\\.[0-9] frames\\."},
  };
  // Guards the fixed indices and the erased range in the table, which would be undefined behaviour
  // on a shorter recording.
  ASSERT_GT(gps.size(), 1810u);
  // Each row edits a fresh copy, so the changes never add up.
  for (const Case& c : cases)
    EXPECT_THAT(gps_sentence(changed(c.change, false)), MatchesRegex(c.sentence)) << c.what;
}

// A camera whose positions lie a continent away reads in kilometres, not in eight digits of metres.
TEST(GpsSyncRejections, TheMedianDistanceReadsInTheUnitItsSizeWants) {
  // Metres carry one decimal, and kilometres lose decimals as they grow: 2.35, 45.7, 10,046.
  // 999.94 sits just below the point where one decimal would round to 1000.0 m.
  for (const auto& [metres, text] : std::vector<std::pair<double, std::string>>{
           {2.54, "2.5 m"}, {999.94, "999.9 m"}, {2'345.0, "2.35 km"}, {45'678.0, "45.7 km"}, {10'045'569.3, "10,046 km"}}) {
    // The sentence is built directly because a whole drive cannot easily get here: in the table
    // above, a track moved by a kilometre is already rejected as too large.
    EXPECT_EQ(gps::gps_rejection_sentence({gps::GpsSyncRejectionKind::MedianDistance, metres}).sentence,
              "GoPro GPS not used: the median distance to the track is " + text + ".")
        << metres;
  }
}

TEST(MotionSyncRejections, EachWithItsSentence) {
  // The seed is fixed so that the noise row draws the same values on each run with a given
  // standard library.
  std::mt19937 random(3);
  std::normal_distribution<double> normal;
  struct Case {
    const char* what;
    std::function<void(SyncScenario&)> change;
    std::string sentence;
  };
  const std::vector<Case> cases{
      {"99 gyroscope samples", [](SyncScenario& s) { s.telemetry.gyro.resize(99); },
       "Motion not used: the video carries no motion data."},
      {"one session GPS point", [](SyncScenario& s) { s.session.gps_points.resize(1); },
       "Motion not used: the video carries no motion data."},
      {"a camera sample before the recording", [](SyncScenario& s) { s.telemetry.accel[0].time_s = -0.001; },
       "Motion not used: the recording, motion data, or session data is invalid."},
      {"a negative session GPS speed", [](SyncScenario& s) { s.session.gps_points[9].speed = -1.0; },
       "Motion not used: the recording, motion data, or session data is invalid."},
      {"a recording of 5,000.1 s", [](SyncScenario& s) { s.telemetry.duration_s = 5000.1; },
       "Motion not used: the recording or session is too long for automatic motion sync."},
      {"a recording of 290 s",
       [](SyncScenario& s) {
         // The shortened recording ends at 440.37 s of the session, still inside it, so the
         // overlap is exactly its 290 s. The samples from 290 s on are removed as well, so that
         // the data ends with the recording.
         s.telemetry.duration_s = 290.0;
         std::erase_if(s.telemetry.accel, [](const auto& a) { return a.time_s >= 290.0; });
         std::erase_if(s.telemetry.gyro, [](const auto& a) { return a.time_s >= 290.0; });
       },
       "Motion not used: the video and the session overlap for 290 s, less than 300 s."},
      {"the gyroscope a second late",
       [](SyncScenario& s) {
         // Only the gyroscope moves. The accelerometer still fits the true offset, so the two
         // signals end up nominally 30 frames apart.
         for (auto& g : s.telemetry.gyro) g.time_s += 1.0;
       },
       "Motion not used: the two signals disagree by [0-9]+\\.[0-9] frames\\."},
      {"a session accelerometer of noise",
       [&](SyncScenario& s) {
         // The draws advance the generator captured by reference. With nothing in common between
         // the two sides the best peak hardly stands out; the pattern accepts ratios from 0.00 to
         // 1.99.
         for (auto& a : s.session.accel_samples) a.values = {normal(random), normal(random), 1.0};
       },
       "Motion not used: the match is not clear \\(peak ratio [01]\\.[0-9][0-9]\\)\\."},
      {"a camera clock 400 ppm slow",
       [](SyncScenario& s) {
         // Both sensors are scaled alike, so they still agree with each other and only the offset
         // over the video moves: 400 ppm of 600 s is 0.24 s, or 7.2 frames.
         for (auto& a : s.telemetry.accel) a.time_s *= 1.0 - 400e-6;
         for (auto& g : s.telemetry.gyro) g.time_s *= 1.0 - 400e-6;
       },
       "Motion not used: the offset scatters by [0-9]+\\.[0-9] frames over the video\\."},
  };
  for (const Case& c : cases)
    EXPECT_THAT(motion_sentence(changed(c.change)), MatchesRegex(c.sentence)) << c.what;

  // A recording of exactly 5,000 s passes the length check.
  EXPECT_NE(motion_sentence(changed([](SyncScenario& s) { s.telemetry.duration_s = 5000.0; })),
            "Motion not used: the recording or session is too long for automatic motion sync.");
  // Only data that cannot match at all leaves fewer than two windows: the sentence by itself.
  using motion::MotionSyncRejectionKind;
  // One and zero are both tried because the wording changes between "1 part" and "0 parts".
  EXPECT_EQ(
      motion::motion_rejection_sentence({MotionSyncRejectionKind::TooFewWindows, 1}).sentence,
      "Motion not used: 1 part of the video produced an offset, fewer than the 2 needed to check the offset "
      "over the video.");
  EXPECT_EQ(
      motion::motion_rejection_sentence({MotionSyncRejectionKind::TooFewWindows, 0}).sentence,
      "Motion not used: 0 parts of the video produced an offset, fewer than the 2 needed to check the offset "
      "over the video.");
}

// ---------------------------------------------------------------------------------------------
// The combined estimate

TEST(SyncEstimate, ChoosesBetweenTheMethods) {
  const auto both = estimate_video_sync(scenario().telemetry, scenario().session);
  ASSERT_EQ(both.method, SyncMethod::gps);
  // Asserted before the lines below dereference these optionals. With both methods accepted and in
  // agreement GPS is the one chosen, but the reliability still reports on both.
  ASSERT_TRUE(both.reliability && both.reliability->gps && both.reliability->motion);
  EXPECT_LE(*both.reliability->combination_frames, kCombinationLimitFrames);
  EXPECT_EQ(both.reliability->frame_rate, 30.0);
  EXPECT_TRUE(estimate_sentences(both).empty());
  // Two sync points on lap starts inside the recording.
  ASSERT_EQ(both.anchors.size(), 2u);
  for (const Anchor& a : both.anchors) {
    // Compared for exact equality: an anchor must carry the lap start itself, not a value
    // recomputed from the offset.
    EXPECT_NE(std::ranges::find(scenario().session.lap_starts, a.elapsed_s),
              scenario().session.lap_starts.end());
    EXPECT_NEAR(a.elapsed_s - a.video_s, kOffset, kFrame);
  }

  // Only the session comes from the changed copy. That temporary lives until the call has
  // returned, so passing a member of it is valid.
  const auto motion_only = estimate_video_sync(
      scenario().telemetry, changed([](SyncScenario& s) { s.session.start_utc_s.reset(); }).session);
  ASSERT_EQ(motion_only.method, SyncMethod::motion);
  EXPECT_FALSE(motion_only.reliability->gps);
  // With one method there is no second offset to compare, so the difference between methods stays
  // empty rather than zero.
  EXPECT_FALSE(motion_only.reliability->combination_frames);
  EXPECT_EQ(estimate_sentences(motion_only),
            std::vector<std::string>{"GoPro GPS not used: the session has no GPS time."});

  const auto gps_only = changed([](SyncScenario& s) { s.telemetry.gyro.resize(99); });
  const auto by_gps = estimate_video_sync(gps_only.telemetry, gps_only.session);
  ASSERT_EQ(by_gps.method, SyncMethod::gps);
  EXPECT_FALSE(by_gps.reliability->motion);
  EXPECT_EQ(by_gps.rejected,
            (std::vector<RejectedMethod>{
                {SyncMethod::motion, "Motion not used: the video carries no motion data."}}));

  // The camera's GPS 0.2 s late: six frames between the methods, so neither is used.
  const auto apart = changed([](SyncScenario& s) {
    // Later video times lower the offset that GPS finds to about 150.17 s, while motion stays near
    // 150.37 s. The pattern spans 5.0 to 7.9 frames to leave room for the error of each method
    // around the nominal six.
    for (auto& g : s.telemetry.gps) g.video_s += 0.2;
  });
  const auto disagree = estimate_video_sync(apart.telemetry, apart.session);
  EXPECT_FALSE(disagree.method);
  ASSERT_EQ(disagree.rejected.size(), 2u);
  EXPECT_EQ(disagree.rejected[0].method, SyncMethod::gps);
  EXPECT_EQ(disagree.rejected[1].method, SyncMethod::motion);
  // Both methods are listed as rejected, yet the user gets one joint sentence instead of one for
  // each.
  ASSERT_EQ(estimate_sentences(disagree).size(), 1u);
  EXPECT_THAT(estimate_sentences(disagree)[0],
              MatchesRegex("GoPro GPS and motion disagree by [5-7]\\.[0-9] frames; neither is used\\."));

  const auto neither = changed([](SyncScenario& s) {
    s.session.start_utc_s.reset();
    s.telemetry.gyro.resize(99);
  });
  EXPECT_EQ(estimate_sentences(estimate_video_sync(neither.telemetry, neither.session)),
            (std::vector<std::string>{"GoPro GPS not used: the session has no GPS time.",
                                      "Motion not used: the video carries no motion data."}));

  // The GPS and gyroscope lists stay empty. Unlike the case above, where data existed but could
  // not be used, this sets no_data and gives a single sentence in place of two.
  VideoTelemetry empty{.duration_s = 600.0, .frame_rate = 30.0};
  empty.accel = scenario().telemetry.accel;  // accelerometer without gyroscope is no motion data
  const auto nothing = estimate_video_sync(empty, scenario().session);
  EXPECT_TRUE(nothing.no_data);
  EXPECT_EQ(estimate_sentences(nothing),
            std::vector<std::string>{"This video carries no GPS or motion data."});
}

TEST(SyncAnchors, OnTheFirstAndLastLapStartInsideTheRecording) {
  struct Case {
    const char* what;
    std::vector<double> laps;
    double duration, a, b;
    std::vector<Anchor> anchors;
  };
  // The expected anchors follow from an offset that runs linearly from the first given value at
  // video time 0 to the second at the end. For 40 and 40.3 over 300 s, elapsed = 1.001 * video +
  // 40, so lap start 100 falls at 60 / 1.001. Fewer than two lap starts inside fall back to the
  // two ends of the recording. Offsets 0 and -300 make elapsed time constant, which cannot be
  // solved for a video time, so there are no anchors. The first row is unsorted: input order must
  // not matter.
  const Case cases[] = {
      {"laps at 100, 160 and 220", {160, 100, 220}, 300, 40, 40, {{100, 60}, {220, 180}}},
      {"no lap start inside", {10, 500}, 300, 40, 40, {{40, 0}, {340, 300}}},
      {"a single lap start inside", {100}, 300, 40, 40, {{40, 0}, {340, 300}}},
      {"a clock 1,000 ppm fast", {100, 220}, 300, 40, 40.3, {{100, 60 / 1.001}, {220, 180 / 1.001}}},
      {"a clock that stands still", {100, 220}, 300, 0, -300, {}},
      {"an offset that is no number", {100, 220}, 300, kNaN, 40, {}},
      {"no recording", {100, 220}, 0, 40, 40, {}},
  };
  for (const Case& c : cases) {
    const auto anchors = anchors_for_offsets(c.laps, c.duration, c.a, c.b);
    // Has to stop the test on a mismatch, since the loop below indexes both lists.
    ASSERT_EQ(anchors.size(), c.anchors.size()) << c.what;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
      // The elapsed time is expected almost to the last bit, while the video time comes out of a
      // division and gets a small tolerance.
      EXPECT_DOUBLE_EQ(anchors[i].elapsed_s, c.anchors[i].elapsed_s) << c.what;
      EXPECT_NEAR(anchors[i].video_s, c.anchors[i].video_s, 1e-9) << c.what;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Signals and the GPS method's steps

TEST(Signals, ResamplingAndStandardising) {
  using motion::resample_linear;
  // Eight values at 2 Hz from time 0. Times before 1 hold the first value and times after 3 the
  // last; 1.5 falls halfway, at 15. At the duplicated time 2 the later value, 30, counts, and 2.5
  // interpolates onward from it to 35.
  const std::vector<double> times{1, 2, 2, 3}, values{10, 20, 30, 40};
  EXPECT_EQ(resample_linear(times, values, 0.0, 2.0, 8),
            (std::vector<double>{10, 10, 10, 15, 30, 35, 40, 40}));
  // Times and values of different length give zeros of the requested count, not a failure.
  EXPECT_EQ(resample_linear(times, std::vector<double>{1}, 0.0, 1.0, 2), (std::vector<double>{0, 0}));
  // A constant signal has no spread to divide by and becomes zeros. The next line fixes the
  // population form: {1, 3} has mean 2 and deviation 1, where the sample form would give ±0.71.
  EXPECT_EQ(signal::standardise(std::vector<double>{5, 5, 5}), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(signal::standardise(std::vector<double>{1, 3}), (std::vector<double>{-1, 1}));
  // 1000 values at 50 Hz cover 20 s. An empty span, a negative start and an end one value too late
  // are refused, while an end at exactly 20 s is accepted; a start at 0.5 s is index 25.
  EXPECT_FALSE(motion::prepare_segment(std::vector<double>(1000, 1.0), 10.0, 10.0));
  EXPECT_FALSE(motion::prepare_segment(std::vector<double>(1000, 1.0), -1.0, 10.0));
  EXPECT_FALSE(motion::prepare_segment(std::vector<double>(1000, 1.0), 0.0, 20.02));
  EXPECT_EQ(motion::prepare_segment(std::vector<double>(1000, 1.0), 0.5, 20.0)->start_index, 25u);
}

TEST(Signals, CorrelationOverEveryShift) {
  const auto curve =
      signal::cross_correlate(std::vector<double>{1, 2, 3}, std::vector<double>{1, 1}, 1.0, 0.0);
  EXPECT_EQ(curve.lags_s, (std::vector<double>{-1, 0, 1, 2}));
  ASSERT_EQ(curve.scores.size(), 4u);
  // Each score is the sum of products divided by the number of overlapping values: at lag 0 it is
  // (1 + 2) / 2 = 1.5, and at lag 2 only the 3 overlaps, giving 3.
  const double expected[] = {1.0, 1.5, 2.5, 3.0};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(curve.scores[i], expected[i], 1e-12);
  // No shift of a 100-value signal against a 50-value one overlaps for 300 s at 50 Hz.
  EXPECT_TRUE(signal::cross_correlate(std::vector<double>(100, 1), std::vector<double>(50, 1), 50.0, 300.0)
                  .lags_s.empty());
}

TEST(Signals, PeaksAndTheirRatio) {
  // Places the scores 0.5 s apart and ignores rivals within 1 s of the peak. The result is
  // dereferenced at once, so the scores must not be empty; that case is checked separately below.
  const auto peak = [](std::vector<double> scores) {
    signal::CorrelationCurve curve{{}, std::move(scores)};
    for (std::size_t i = 0; i < curve.scores.size(); ++i)
      curve.lags_s.push_back(0.5 * static_cast<double>(i));
    return *signal::best_peak(curve, 1.0);
  };
  // Equal largest scores: the later lag, moved by the parabola through its neighbours.
  const auto later = peak({1, 2, 2, 0.5});
  // The peak is the second 2, at 1.0 s. Its neighbours 2 and 0.5 pull the top of the parabola half
  // a step back, by 0.25 s.
  EXPECT_DOUBLE_EQ(later.offset_s, 0.75);
  EXPECT_EQ(later.peak_ratio, std::numeric_limits<double>::infinity());  // nothing lies over 1 s away
  // The best score beyond 1 s from the peak is 0, so the ratio is infinite here too instead of a
  // division by zero.
  EXPECT_EQ(peak({-1, -0.5, 0, 0, 0, 0, 3}).peak_ratio, std::numeric_limits<double>::infinity());
  // The peak of 4 is divided by the 2 that lies 2 s away. The ratio uses the sampled score, not
  // the higher top of the parabola.
  EXPECT_DOUBLE_EQ(peak({1, 4, 2, 0, 0, 2}).peak_ratio, 2.0);
  EXPECT_FALSE(signal::best_peak({}, 1.0));

  // The one-value window fits equally well at shifts 1 and 3, and the later one wins, as in
  // best_peak. Shifts 0 to 4 stay inside the five session values; reaching 5 or -1 gives nothing
  // rather than a shortened search.
  const std::vector<double> session{0, 1, 0, 1, 0}, camera{1};
  const auto window = signal::window_correlation(session, camera, 1.0, 0, 1, 0, 4);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->first, 3.0);
  EXPECT_FALSE(signal::window_correlation(session, camera, 1.0, 0, 1, 0, 5));
  EXPECT_FALSE(signal::window_correlation(session, camera, 1.0, 0, 1, -1, 2));
}

TEST(Signals, WindowOffsetsStayInsideBothSpans) {
  // The camera shows the session from 10 s on: 120 s of a 200 s session signal at 50 Hz.
  std::mt19937 random(5);
  std::normal_distribution<double> normal;
  signal::SignalSegment session{{}, 0};
  for (int i = 0; i < 10'000; ++i) session.values.push_back(normal(random));
  // Values 500 to 6,499 are an exact copy, so the true offset is 500 / 50 = 10 s.
  const signal::SignalSegment camera{{session.values.begin() + 500, session.values.begin() + 6'500}, 0};
  const motion::Span video{0.0, 120.0};

  // The window start is an index at 50 Hz: 3,000 is 60 s and 4,500 is 90 s into the video. The
  // guesses of 10.2 s and 9.0 s are deliberately off, but the true 10 s lies within the 3 s
  // searched on either side.
  const auto first = motion::window_offset(session, camera, 0, 10.2, video, {0.0, 200.0});
  ASSERT_TRUE(first);
  EXPECT_NEAR(first->first, 10.0, 1e-5);  // the parabola through the peak moves it a hair
  EXPECT_NEAR(motion::window_offset(session, camera, 3'000, 9.0, video, {0.0, 200.0})->first, 10.0, 1e-5);
  // The ±3 s search of the last window would leave a session that ends at 125 s.
  EXPECT_FALSE(motion::window_offset(session, camera, 3'000, 10.0, video, {0.0, 125.0}));
  // A window past the end of the recording, or before the camera segment, gives nothing.
  EXPECT_FALSE(motion::window_offset(session, camera, 4'500, 10.0, video, {0.0, 200.0}));
  // The same values now start at index 100, which is 2 s into the video, so a window at index 0
  // has no data.
  const signal::SignalSegment late_camera{camera.values, 100};
  EXPECT_FALSE(motion::window_offset(session, late_camera, 0, 10.0, video, {0.0, 200.0}));
}

TEST(GpsSteps, MediansScatterAndDistances) {
  // An empty list gives NaN, which callers have to test for, since it compares unequal to
  // everything.
  EXPECT_TRUE(std::isnan(gps::median_of({})));
  EXPECT_EQ(gps::median_of({3, 1, 2}), 2.0);
  EXPECT_EQ(gps::median_of({4, 1, 3, 2}), 2.5);
  // Both laps lie 0.01 s from the centre, which is 0.3 frames at 30 frames a second. A list
  // without one finite offset gives no scatter.
  EXPECT_NEAR(*gps::lap_offset_scatter(10.0, std::vector<double>{10.01, 9.99}, 30.0), 0.3, 1e-9);
  EXPECT_FALSE(gps::lap_offset_scatter(10.0, std::vector<double>{kNaN}, 30.0));

  // The track goes 10 m north in the first second and returns over the next 1.5 s. At offset 0.5
  // the camera's time 0 falls halfway along the first leg, 5 m from its position. Offset 2.6 lies
  // past the last point.
  const std::vector<SessionGpsPoint> points{
      {0.0, 45.0, 9.0}, {1.0, 45.0 + 10 / 111'320.0, 9.0}, {2.5, 45.0, 9.0}};
  gpmf::CameraGpsSample at{.video_s = 0.0, .lat = 45.0, .lon = 9.0};
  EXPECT_NEAR(*gps::distance_at_offset(points, at, 0.5), 5.0, 1e-6);
  EXPECT_FALSE(gps::distance_at_offset(points, at, 1.5));  // 1.5 s between the points around it
  EXPECT_FALSE(gps::distance_at_offset(points, at, 2.6));
}

// ---------------------------------------------------------------------------------------------
// The session side from a parsed session

TEST(SessionSyncInputs, FromTheRowsOfAParsedSession) {
  ParsedSession session;
  // 250 ms is a quarter of a second, which a double holds exactly at this size, so the start time
  // can be compared for equality below.
  session.gps_start_utc = UtcMillis(std::chrono::milliseconds(1'700'000'000'250));
  const auto row = [&](double time, std::optional<double> lat, std::optional<double> speed, bool accel) {
    testkit::RowSpec r{.time = time};
    // This assignment replaces the whole slot list, so the speed has to be appended after it.
    if (lat) r.slots = {{ChannelSlot::gps_lat, *lat}, {ChannelSlot::gps_lon, 9.0}};
    if (speed) r.slots.emplace_back(ChannelSlot::gps_speed, *speed);
    if (accel) r.extras = {{"accelerometerx", 0.1}, {"accelerometery", 0.2}};
    // Rows up to 0.5 s lack the third axis, which makes their accelerometer data incomplete.
    if (accel && time > 0.5) r.extras.emplace_back("accelerometerz", 1.0);
    return r;
  };
  // Lap 1: its first row has no position. Lap 2: no GPS at all. Lap 3 starts at its first fix.
  session.laps.resize(3);
  session.laps[0].rows = testkit::lap_rows({row(0.0, std::nullopt, std::nullopt, true), row(0.5, 45.0, 60.0, true),
                                            row(1.0, 45.1, std::nullopt, true)});
  session.laps[1].rows = testkit::lap_rows({row(1.5, std::nullopt, std::nullopt, true)});
  session.laps[2].rows = testkit::lap_rows({row(2.0, 45.2, 50.0, false)});

  const SessionSyncInput input = session_sync_input(session);
  EXPECT_EQ(input.start_utc_s, 1'700'000'000.25);
  // A position without a speed is kept with the speed left empty, while a row without a position
  // gives no point at all.
  EXPECT_EQ(input.gps_points,
            (std::vector<SessionGpsPoint>{
                {0.5, 45.0, 9.0, 60.0}, {1.0, 45.1, 9.0, std::nullopt}, {2.0, 45.2, 9.0, 50.0}}));
  // A lap starts at its first row with a position, so lap 1 begins at 0.5 rather than 0.0. Lap 2
  // has none and is left out, so an index into this list is not a lap number.
  EXPECT_EQ(input.lap_starts, (std::vector<double>{0.5, 2.0}));
  // Only rows with all three accelerometer channels.
  EXPECT_EQ(input.accel_samples,
            (std::vector<SessionAccelSample>{{1.0, {0.1, 0.2, 1.0}}, {1.5, {0.1, 0.2, 1.0}}}));
}

}  // namespace
}  // namespace corvale_core::video_sync
