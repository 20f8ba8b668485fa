#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testkit/sync_scenario.hpp"
#include "video_sync/estimate.hpp"

namespace corvale_core::video_sync {
namespace {

using testkit::make_sync_scenario;
using testkit::SyncScenarioSpec;

TEST(GeneratedSync, GpsAndMotionFindTheKnownOffset) {
  const SyncScenarioSpec spec;
  const auto scenario = make_sync_scenario(spec);
  const auto by_gps = gps::sync_by_gps(scenario.telemetry, scenario.session);
  ASSERT_TRUE(by_gps) << by_gps.error().sentence;
  EXPECT_NEAR(by_gps->offset_s, spec.offset_s, 0.5 / spec.frame_rate);
  const auto by_motion = motion::sync_by_motion(scenario.telemetry, scenario.session);
  ASSERT_TRUE(by_motion) << by_motion.error().sentence;
  EXPECT_NEAR(by_motion->offset_s, spec.offset_s, 1.0 / spec.frame_rate);
  const auto& q = by_motion->quality;
  std::printf("gps %.4f coarse %.4f laps %llu scatter %.3f median %.3f\n", by_gps->offset_s, by_gps->quality.coarse_offset_s,
              (unsigned long long)by_gps->quality.lap_count, by_gps->quality.lap_offset_scatter_frames, by_gps->quality.median_track_m);
  std::printf("motion %.4f ratio %.3f course %.4f windows %llu scatter %.3f drift %.3f\n", by_motion->offset_s, q.peak_ratio,
              q.course_offset_s, (unsigned long long)q.windows, q.window_scatter_frames, q.drift_frames);
}

}  // namespace
}  // namespace corvale_core::video_sync
