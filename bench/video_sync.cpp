// Video sync of a 30-minute recording against a one-hour session (camera accelerometer and
// gyroscope at 200 Hz and GPS at 10 Hz, session accelerometer at 25 Hz and GPS at 12.5 Hz): the
// combined estimate and each of its two methods alone. With GPS at 25 Hz on both sides the GPS
// method's work budget refuses a session this long, whose 80 laps stack their points in the same
// places of the track. "peak_MB" is the peak resident memory that one run
// adds to the inputs already in memory.
//
// BM_EstimateAgainstSlowerMethod runs, in each iteration, the GPS method alone, the motion method
// alone and the combined estimate, which runs the two at once: "estimate_ms", its reference
// "slower_method_ms" (the slower of the two alone, in the same iteration) and "ratio" (target: at
// most 1.2).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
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

double ms_of(auto&& run) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(run());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_EstimateAgainstSlowerMethod(benchmark::State& state) {
  const auto& s = scenario();
  double estimate_ms = 0.0;
  double slower_ms = 0.0;
  for (auto _ : state) {
    const double gps_ms = ms_of([&] { return gps::sync_by_gps(s.telemetry, s.session).has_value(); });
    const double motion_ms = ms_of([&] { return motion::sync_by_motion(s.telemetry, s.session).has_value(); });
    const double took = ms_of([&] { return estimate_video_sync(s.telemetry, s.session); });
    slower_ms += std::max(gps_ms, motion_ms);
    estimate_ms += took;
    state.SetIterationTime(took / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["estimate_ms"] = estimate_ms / n;
  state.counters["slower_method_ms"] = slower_ms / n;
  state.counters["ratio"] = estimate_ms / slower_ms;
}

}  // namespace

BENCHMARK(BM_EstimateAgainstSlowerMethod)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_EstimateVideoSync)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GpsSync)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MotionSync)->Unit(benchmark::kMillisecond)->Iterations(5);
