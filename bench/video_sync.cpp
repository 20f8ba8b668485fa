// Video sync of a 30-minute recording against a one-hour session (camera accelerometer and
// gyroscope at 200 Hz and GPS at 10 Hz, session accelerometer at 25 Hz and GPS at 12.5 Hz): the
// combined estimate and each of its two methods alone. With GPS at 25 Hz on both sides the GPS
// method's work budget refuses a session this long, whose 80 laps stack their points in the same
// places of the track. "peak_MB" is the peak resident memory that one run
// adds to the inputs already in memory.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <string>

#include "testkit/process_status.hpp"
#include "testkit/sync_scenario.hpp"
#include "video_sync/estimate.hpp"

namespace {

using namespace corvale_core::video_sync;

const testkit::SyncScenario& scenario() {
  static const testkit::SyncScenario shared = [] {
    testkit::SyncScenarioSpec spec;
    spec.session_s = 3600.0;
    spec.video_s = 1800.0;
    spec.offset_s = 900.37;
    spec.session_gps_every = 2;
    spec.camera_gps_rate_hz = 10.0;
    return testkit::make_sync_scenario(spec);
  }();
  return shared;
}

template <typename Run>
void measure(benchmark::State& state, Run run) {
  const auto& s = scenario();
  malloc_trim(0);
  double added = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    const double before = testkit::process_status_bytes("VmRSS");
    testkit::reset_peak_resident_size();
    state.ResumeTiming();
    benchmark::DoNotOptimize(run(s));
    state.PauseTiming();
    added = std::max(added, testkit::process_status_bytes("VmHWM") - before);
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = added / 1e6;
  state.counters["camera_imu_samples"] =
      static_cast<double>(s.telemetry.accel.size() + s.telemetry.gyro.size());
  state.counters["session_points"] = static_cast<double>(s.session.gps_points.size());
}

void BM_EstimateVideoSync(benchmark::State& state) {
  const auto& s = scenario();
  const VideoSyncEstimate check = estimate_video_sync(s.telemetry, s.session);
  if (check.method != SyncMethod::gps || !check.reliability->motion) {
    std::string why = "both methods should agree:";
    for (const std::string& sentence : estimate_sentences(check)) why += " " + sentence;
    state.SkipWithError(why.c_str());
    return;
  }
  measure(state, [](const testkit::SyncScenario& s) { return estimate_video_sync(s.telemetry, s.session); });
}

void BM_GpsSync(benchmark::State& state) {
  measure(state, [](const testkit::SyncScenario& s) {
    return gps::sync_by_gps(s.telemetry, s.session).has_value();
  });
}

void BM_MotionSync(benchmark::State& state) {
  measure(state, [](const testkit::SyncScenario& s) {
    return motion::sync_by_motion(s.telemetry, s.session).has_value();
  });
}

}  // namespace

BENCHMARK(BM_EstimateVideoSync)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GpsSync)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MotionSync)->Unit(benchmark::kMillisecond)->Iterations(5);
