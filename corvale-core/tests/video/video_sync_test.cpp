/*
 * Checks the numeric steps that relate a camera video to a recorded session through GPS fixes,
 * motion signals or a picked landmark. The GPS filters hand on pointers into the caller's samples,
 * so one filter's result feeds the next and the samples must outlive it. The motion tests cover
 * yaw rates from GPS heading and from the gyro, and the smoothing and block averaging of series.
 * The landmark tests go from a picked spot to candidate points on a lap, and from session times to
 * video times. NaN and infinite inputs recur because comparisons with them decide what is dropped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "testkit/numbers.hpp"
#include "video_sync/gps.hpp"
#include "video_sync/landmark.hpp"
#include "video_sync/motion.hpp"

namespace corvale_core::video_sync {
namespace {

using testkit::kInf;
using testkit::kNaN;

using gpmf::CameraGpsSample;
using lap_validity::GeoPoint;

CameraGpsSample camera_fix(double video_s, std::uint16_t fix, double dop, double speed_mps) {
  CameraGpsSample s;
  s.video_s = video_s;
  s.fix = fix;
  s.dop = dop;
  s.speed_mps = speed_mps;
  return s;
}

// Reduces a selection to its video times, which the tests use as sample numbers.
std::vector<double> video_times(const gps::CameraFixRefs& refs) {
  std::vector<double> times;
  for (const auto* s : refs) times.push_back(s->video_s);
  return times;
}

// ---------------------------------------------------------------------------------------------
// GPS synchronisation

TEST(CameraFixes, UsableMovingAndInWindowChain) {
  // video_s numbers the samples; a DOP of exactly 2 and a speed of exactly 5 sit on the limits.
  const std::vector<CameraGpsSample> samples{
      camera_fix(0, 3, 1.99, 5.0), camera_fix(1, 3, 2.0, 9.0),  camera_fix(2, 2, 0.5, 9.0),
      camera_fix(3, 3, kNaN, 9.0), camera_fix(4, 3, 0.8, 4.99), camera_fix(5, 3, 0.8, kNaN),
      camera_fix(6, 3, 0.8, 20.0), camera_fix(7, 3, 0.8, 6.0),
  };
  const auto usable = gps::usable_camera_fixes(samples);
  // Samples 1 and 3 fail on DOP, 2.0 and NaN, and sample 2 on its fix of 2. Speed plays no part
  // yet, so the slow sample 4 and the NaN speed of sample 5 stay.
  EXPECT_EQ(video_times(usable), (std::vector<double>{0, 4, 5, 6, 7}));
  // Comparing addresses proves that the selection points into the caller's vector and holds no
  // copies.
  EXPECT_EQ(usable.front(), &samples[0]);

  const auto moving = gps::moving_camera_fixes(usable);
  // A speed of exactly 5 counts as moving; 4.99 and NaN do not.
  EXPECT_EQ(video_times(moving), (std::vector<double>{0, 6, 7}));
  // Given raw samples, this filter looks at speed alone, so samples 1, 2 and 3 return despite
  // their poor fixes.
  EXPECT_EQ(video_times(gps::moving_camera_fixes(samples)), (std::vector<double>{0, 1, 2, 3, 6, 7}));

  // An offset of 100 places the samples at 100 ... 107: the window keeps its start, not its end.
  EXPECT_EQ(video_times(gps::camera_fixes_in_window(moving, 100.0, 100.0, 107.0)),
            (std::vector<double>{0, 6}));
  EXPECT_EQ(video_times(gps::camera_fixes_in_window(samples, 100.0, 101.0, 103.0)),
            (std::vector<double>{1, 2}));
  // A NaN offset makes the placed times NaN, which fail the comparison even against an unbounded
  // window.
  EXPECT_TRUE(gps::camera_fixes_in_window(samples, kNaN, -kInf, kInf).empty());
}

TEST(CameraFixes, ClockOffsetsAndPositions) {
  std::vector<CameraGpsSample> samples(3);
  samples[0] = {.has_utc = true, .utc_s = 1'700'000'010.5, .video_s = 10.0, .lat = 45.1, .lon = 9.1};
  samples[1] = {.has_utc = false, .utc_s = 99.0, .video_s = 11.0, .lat = 45.2, .lon = 9.2};
  samples[2] = {.has_utc = true, .utc_s = 1'700'000'012.0, .video_s = 12.0, .lat = 45.3, .lon = 9.3};
  // The offset is UTC minus video time: 1'700'000'010.5 - 10 = 1'700'000'000.5. The sample without
  // UTC is skipped, so the result can be shorter than the input and its indexes need not line up.
  EXPECT_EQ(gps::camera_clock_offsets(samples), (std::vector<double>{1'700'000'000.5, 1'700'000'000.0}));
  const gps::CameraFixRefs refs{&samples[2], &samples[0]};
  // The result follows the order of the references, not that of the underlying samples.
  EXPECT_EQ(gps::camera_clock_offsets(refs), (std::vector<double>{1'700'000'000.0, 1'700'000'000.5}));
  EXPECT_EQ(gps::camera_latitudes(refs), (std::vector<double>{45.3, 45.1}));
  // Positions do not depend on UTC, so the middle sample is included here.
  EXPECT_EQ(gps::camera_longitudes(samples), (std::vector<double>{9.1, 9.2, 9.3}));
}

TEST(SessionFixes, ProjectedAboutTheReference) {
  const SessionGpsPoint reference{.lat = 45.0, .lon = 9.0};
  const std::vector<SessionGpsPoint> fixes{
      {.lat = 45.001, .lon = 9.002}, {.lat = kNaN, .lon = 9.0},   {.lat = 90.0, .lon = -180.0},
      {.lat = 90.5, .lon = 9.0},     {.lat = 45.0, .lon = 180.1}, {.lat = 45.0, .lon = kInf},
  };
  const auto valid = gps::project_valid_session_fixes(fixes, reference);
  // Latitude 90 and longitude -180 are still valid; the NaN, infinite and out-of-range fixes are
  // dropped.
  ASSERT_EQ(valid.size(), 2u);
  EXPECT_EQ(valid[0], lap_validity::project_local(GeoPoint{45.001, 9.002}, GeoPoint{45.0, 9.0}));
  // A thousandth of a degree of latitude is 111.32 m at 111'320 m per degree; east distances
  // shrink by the cosine of the reference latitude.
  EXPECT_NEAR(valid[0].y, 111.32, 1e-9);
  EXPECT_NEAR(valid[0].x, 0.002 * 111'320.0 * std::cos(45.0 * lap_validity::kDegreesToRadians), 1e-9);
  EXPECT_EQ(valid[1], lap_validity::project_local(GeoPoint{90.0, -180.0}, GeoPoint{45.0, 9.0}));

  // The motion form projects every fix and appends to what the lists hold.
  std::vector<double> east{-1.0}, north{-2.0};
  motion::project_session_fixes(fixes, reference, east, north);
  // Invalid fixes keep their place here, so fix i lands at index i + 1 behind the value already
  // held. That is why the NaN of fix 1 shows at north[2] and the infinity of fix 5 at east[6].
  ASSERT_EQ(east.size(), fixes.size() + 1);
  ASSERT_EQ(north.size(), fixes.size() + 1);
  EXPECT_EQ(east[0], -1.0);
  EXPECT_EQ(east[1], valid[0].x);
  EXPECT_EQ(north[1], valid[0].y);
  EXPECT_TRUE(std::isnan(north[2]));
  EXPECT_TRUE(std::isinf(east[6]));
}

TEST(CandidateOffsets, FourHundredAndOneStepsAcrossFourSeconds) {
  const auto offsets = gps::candidate_offsets(10.0);
  // The count is part of the type, so a change in it stops the build. It comes from 4 s / 0.01 s =
  // 400 steps plus the starting point.
  static_assert(std::tuple_size_v<decltype(offsets)> == 401);
  EXPECT_EQ(offsets.front(), 8.0);
  EXPECT_NEAR(offsets[200], 10.0, 1e-12);
  EXPECT_NEAR(offsets.back(), 12.0, 1e-12);
  for (std::size_t k = 1; k < offsets.size(); ++k) EXPECT_NEAR(offsets[k] - offsets[k - 1], 0.01, 1e-12);
  // Exact equality ties the value to index times step plus start; a running sum of 0.01 could
  // differ in the last bits.
  EXPECT_EQ(offsets[37], 37 * 0.01 + 8.0);
}

// ---------------------------------------------------------------------------------------------
// Motion synchronisation

TEST(GpsYawRate, HeadingChangePerStepWrappedOnce) {
  // Turns a heading change in radians per step into degrees per second at 50 steps per second.
  const double scale = 50.0 * motion::kRadiansToDegrees;
  struct Case {
    const char* what;
    std::vector<double> heading;
    std::vector<double> speed;
    std::size_t steps;
    std::vector<double> yaw;
  };
  // Step i takes heading[i + 1] - heading[i]. The first step is 0 whatever the headings do, as the
  // drop from 0.0 to -3.1 shows, and so is a step without a successor. The speed at the step
  // itself decides slowness: 14.99 and -1.0 give 0, while 15.0 and NaN pass.
  const Case cases[] = {
      {"a grid of two steps", {0.0, 1.0}, {20, 20}, 2, {0, 0}},
      {"3.1 to -3.1 turns a little, not a whole way round",
       {0.0, 0.0, 3.1, -3.1, -3.1},
       {20, 20, 20, 20, 20},
       5,
       {0, 3.1 * scale, (-6.2 + 6.283185307179586) * scale, 0, 0}},
      {"-3.1 to 3.1 the other way",
       {0.0, -3.1, 3.1, 3.1},
       {20, 20, 20, 20},
       4,
       {0, (6.2 - 6.283185307179586) * scale, 0, 0}},
      {"slow steps give 0; NaN is not slow",
       {0.0, 0.0, 0.5, 1.0, 1.5, 2.0},
       {20, 14.99, 15.0, kNaN, -1.0, 20},
       6,
       {0, 0, 0.5 * scale, 0.5 * scale, 0, 0}},
      {"steps beyond the series give 0", {0.0, 0.0, 0.5}, {20, 20, 20}, 5, {0, 0.5 * scale, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto yaw = motion::gps_yaw_rate_deg_s(c.heading, c.speed, 50.0, c.steps);
    // Stops the test on a wrong length before the loop indexes into the result.
    ASSERT_EQ(yaw.size(), c.steps) << c.what;
    for (std::size_t i = 0; i < c.steps; ++i) EXPECT_DOUBLE_EQ(yaw[i], c.yaw[i]) << c.what << " step " << i;
  }
  // The wrapped change of 3.1 to -3.1 is about +0.083 rad.
  const auto wrapped =
      motion::gps_yaw_rate_deg_s(std::vector{0.0, 3.1, -3.1}, std::vector{20.0, 20.0, 20.0}, 1.0, 3);
  EXPECT_NEAR(wrapped[1] / motion::kRadiansToDegrees, 0.0832, 1e-4);
}

TEST(CameraAxes, YawRateAndHorizontalAccelerationAboutGravity) {
  // Each inner list is one axis, so a sample is read down the columns. Up points along z, then
  // along y, then is tilted to (0.6, 0, 0.8); all three have length 1.
  const motion::AxisSeries up{{0.0, 0.0, 0.6}, {0.0, 1.0, 0.0}, {1.0, 0.0, 0.8}};
  const motion::AxisSeries gyro{{0.3, 0.0, 1.0}, {0.2, -0.5, 5.0}, {1.0, 0.0, 2.0}};
  // The yaw rate is the negated dot product of gyro and up. In the third sample that is -(0.6 +
  // 1.6) = -2.2 rad/s, and the 5.0 about y has no effect because up has no y part.
  EXPECT_EQ(motion::gyro_yaw_rate_deg_s(gyro, up),
            (std::vector<double>{-motion::kRadiansToDegrees, 0.5 * motion::kRadiansToDegrees,
                                 -(2.0 * 0.8 + 1.0 * 0.6) * motion::kRadiansToDegrees}));

  // Each sample has 9.81 along up, which must not count. What remains is (3, 4) with magnitude 5,
  // then 7, then the 2.0 across the tilted axis.
  const motion::AxisSeries accel{{3.0, 7.0, 0.6 * 9.81}, {4.0, 9.81, 2.0}, {9.81, 0.0, 0.8 * 9.81}};
  const auto horizontal = motion::horizontal_accel_magnitude(accel, up);
  ASSERT_EQ(horizontal.size(), 3u);
  EXPECT_DOUBLE_EQ(horizontal[0], 5.0);
  EXPECT_DOUBLE_EQ(horizontal[1], 7.0);
  EXPECT_NEAR(horizontal[2], 2.0, 1e-12);

  // Series of unequal length: the shorter decides.
  motion::AxisSeries short_up = up;
  // Shortening one axis is enough: the shortest list sets the length of the result.
  short_up.z.pop_back();
  EXPECT_EQ(motion::gyro_yaw_rate_deg_s(gyro, short_up).size(), 2u);
  EXPECT_EQ(motion::horizontal_accel_magnitude(accel, short_up).size(), 2u);
}

TEST(Smoothing, CentredMovingAverageShrinksAtTheEnds) {
  struct Case {
    std::vector<double> series;
    std::size_t width;
    std::vector<double> averaged;
  };
  // A window reaches width / 2 places to either side and is cut at the ends, dividing by the
  // values it really holds. Width 4 therefore averages up to five values: the middle of {1, 2, 3,
  // 4, 10} gives 20 / 5 = 4, and the first gives (1 + 2 + 3) / 3 = 2. Widths 0 and 1 leave the
  // series as it is.
  const Case cases[] = {
      {{1, 2, 6}, 5, {3, 3, 3}},
      {{1, 2, 3, 4, 10}, 3, {1.5, 2, 3, 17.0 / 3.0, 7}},
      {{1, 2, 3, 4, 10}, 4, {2, 2.5, 4, 4.75, 17.0 / 3.0}},
      {{1, 2, 3}, 1, {1, 2, 3}},
      {{1, 2, 3}, 0, {1, 2, 3}},
      {{}, 5, {}},
  };
  for (const Case& c : cases) {
    const auto averaged = motion::moving_average(c.series, c.width);
    ASSERT_EQ(averaged.size(), c.averaged.size());
    for (std::size_t i = 0; i < averaged.size(); ++i)
      EXPECT_DOUBLE_EQ(averaged[i], c.averaged[i]) << "width " << c.width;
  }
  // A NaN passes through the sums: windows before it keep their values, a window holding it has none.
  const auto spoiled = motion::moving_average(std::vector{1.0, 1.0, 1.0, 1.0, kNaN}, 3);
  EXPECT_EQ(spoiled[2], 1.0);
  EXPECT_TRUE(std::isnan(spoiled[3]));
}

TEST(Smoothing, BlockMeansKeepAShortLastBlock) {
  const std::vector<double> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The last block holds just 9 and 10 and is divided by two, not four, giving 9.5.
  EXPECT_EQ(motion::block_mean(ten, 4), (std::vector<double>{2.5, 6.5, 9.5}));
  EXPECT_EQ(motion::block_mean(ten, 5), (std::vector<double>{3, 8}));
  EXPECT_EQ(motion::block_mean(ten, 1), ten);
  EXPECT_EQ(motion::block_mean(ten, 11), (std::vector<double>{5.5}));
  // A block size of 0 gives an empty result, since no division by it makes sense.
  EXPECT_TRUE(motion::block_mean(ten, 0).empty());
  EXPECT_TRUE(motion::block_mean({}, 4).empty());
}

TEST(Projections, AxesAndSecondMembers) {
  const std::vector<gpmf::CameraImuSample> samples{{0.0, {1, 2, 3}}, {0.005, {4, 5, 6}}};
  EXPECT_EQ(motion::motion_axis(samples, 0), (std::vector<double>{1, 4}));
  EXPECT_EQ(motion::motion_axis(samples, 2), (std::vector<double>{3, 6}));
  // An axis index beyond 2 throws instead of reading past the three values.
  EXPECT_THROW((void)motion::motion_axis(samples, 3), std::out_of_range);

  const std::vector<std::pair<double, double>> pairs{{1, 10}, {-2, 20}, {kNaN, 30}, {4, 40}};
  EXPECT_EQ(motion::second_members(pairs), (std::vector<double>{10, 20, 30, 40}));
  // The predicate sees the first member and the second is kept. NaN > 0 is false, so 30 is dropped
  // here although second_members keeps it.
  EXPECT_EQ(motion::second_members_where(pairs, [](double t) { return t > 0; }),
            (std::vector<double>{10, 40}));
}

// ---------------------------------------------------------------------------------------------
// Landmark synchronisation

TEST(LandmarkCandidates, NearestPointOfEachSegmentOfTheLap) {
  const LandmarkPick pick{.lap_number = 2, .video_s = 30.0, .lat = 45.0, .lon = 9.0};
  const double north_10m = 10.0 / 111'320.0;
  // Lap 2 runs north past the spot 5 m to its west, then stands still; lap 3 follows.
  const double west_5m = -5.0 / (111'320.0 * std::cos(45.0 * lap_validity::kDegreesToRadians));
  // Each point is elapsed time, latitude, longitude and lap number.
  const std::vector<landmark::LandmarkTrackPoint> points{
      {10.0, 45.0 - north_10m, 9.0 + west_5m, 1}, {11.0, 45.0 - north_10m, 9.0 + west_5m, 2},
      {12.0, 45.0 + north_10m, 9.0 + west_5m, 2}, {13.0, 45.0 + 2 * north_10m, 9.0, 2},
      {14.0, 45.0 + 2 * north_10m, 9.0, 2},       {15.0, 45.0, 9.0, 3},
  };
  const auto candidates = landmark::landmark_segment_candidates(pick, points);
  // The four points of lap 2 make three segments; the steps from lap 1 and into lap 3 cross a lap
  // border and make none.
  ASSERT_EQ(candidates.size(), 3u);
  // Halfway along the first segment of lap 2.
  EXPECT_NEAR(candidates[0].elapsed_s, 11.5, 1e-9);
  EXPECT_NEAR(candidates[0].lat, 45.0, 1e-12);
  EXPECT_NEAR(candidates[0].distance_m, 5.0, 1e-6);
  // The span is the time between the ends of the segment, here 12 - 11 s.
  EXPECT_EQ(candidates[0].span_s, 1.0);
  // The spot lies behind the start of the second segment: its nearest point is that start.
  EXPECT_EQ(candidates[1].elapsed_s, 12.0);
  EXPECT_NEAR(candidates[1].distance_m, std::hypot(5.0, 10.0), 1e-6);
  // Two points at the same place: the distance to that place.
  EXPECT_EQ(candidates[2].elapsed_s, 13.0);
  EXPECT_NEAR(candidates[2].distance_m, 20.0, 1e-6);
  EXPECT_EQ(candidates[2].lat, 45.0 + 2 * north_10m);

  // A lap with a single point, or with none, has no segment.
  EXPECT_TRUE(landmark::landmark_segment_candidates(
                  {.lap_number = 3, .video_s = 0.0, .lat = 45.0, .lon = 9.0}, points)
                  .empty());
  EXPECT_TRUE(landmark::landmark_segment_candidates(
                  {.lap_number = 7, .video_s = 0.0, .lat = 45.0, .lon = 9.0}, points)
                  .empty());
}

TEST(LandmarkCandidates, LapStartTimes) {
  const std::vector<landmark::LandmarkTrackPoint> points{
      {1.0, 0, 0, 1}, {2.0, 0, 0, 1}, {3.0, 0, 0, 2}, {4.0, 0, 0, 2}, {5.0, 0, 0, 1}};
  // A start is noted where the lap number differs from the point before, so going back to lap 1 at
  // 5.0 counts again.
  EXPECT_EQ(landmark::lap_start_times(points), (std::vector<double>{1.0, 3.0, 5.0}));
  EXPECT_TRUE(landmark::lap_start_times({}).empty());
}

TEST(LandmarkCandidates, SessionTimesInsideTheVideo) {
  const std::vector<double> times{100.0, 110.0, 130.0, 99.0, kNaN, kInf, 160.0, 160.1};
  using Pairs = std::vector<std::pair<double, double>>;
  // Offset 100, scale 2, a video of 30 s: video time (t - 100) / 2 within [0, 30].
  EXPECT_EQ(landmark::session_times_in_video(times, 100.0, 2.0, 30.0),
            (Pairs{{100.0, 0.0}, {110.0, 5.0}, {130.0, 15.0}, {160.0, 30.0}}));
  // A negative zero counts as zero; a scale of 0 places nothing (0/0 is NaN, 1/0 infinite).
  EXPECT_EQ(landmark::session_times_in_video(std::vector{-0.0}, 0.0, 1.0, 1.0).size(), 1u);
  // The video length is infinite here, so a plain upper limit would let 1/0 through; the infinite
  // time must be refused as such.
  EXPECT_EQ(landmark::session_times_in_video(std::vector{100.0, 101.0}, 100.0, 0.0, kInf), Pairs{});
}

}  // namespace
}  // namespace corvale_core::video_sync
