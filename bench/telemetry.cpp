// Telemetry answers: the chart selection of 60,000 samples within 25,000 points (a 40-lap session of
// 20 channels, and a worst case that keeps every sample at 1,500 slices); the delta comparison of 10
// laps against a reference resampled to 100,000 points; the session telemetry of a 30-lap, 25 Hz,
// 20-channel session, chart-selected and thinned.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "chart_selection.hpp"
#include "compare.hpp"
#include "session_telemetry.hpp"
#include "testkit/process_status.hpp"
#include "testkit/telemetry_laps.hpp"

namespace {

namespace chart = corvale_core::chart_selection;
namespace compare = corvale_core::compare;
namespace session = corvale_core::session_telemetry;
using corvale_core::ChannelSeriesMap;

const testkit::TrackOutline kKartTrack = testkit::TrackOutline::oval({45.0, 9.0}, 300.0, 50.0);

// laps laps of 60 to 61.2 s on the kart track, one after the other, with `channels` channels.
std::vector<ChannelSeriesMap> session_laps(std::size_t laps, std::size_t channels) {
  std::vector<ChannelSeriesMap> out;
  const double speed = kKartTrack.length_m() / 60.0;
  for (std::size_t l = 0; l < laps; ++l) {
    out.push_back(
        testkit::stored_lap(kKartTrack, {.lap_id = testkit::numbered_lap_id(static_cast<std::uint32_t>(l)),
                                         .start_time_s = 1'714'557'600.0 + 62.0 * static_cast<double>(l),
                                         .speed_mps = speed * (1.0 - 0.01 * static_cast<double>(l % 3)),
                                         .rate_hz = 25.0,
                                         .channels = channels}));
  }
  return out;
}

std::size_t total(const std::vector<chart::SamplePositions>& lists) {
  std::size_t n = 0;
  for (const auto& list : lists) n += list.size();
  return n;
}

void report_samples(benchmark::State& state, const std::vector<ChannelSeriesMap>& laps) {
  std::size_t samples = 0;
  for (const auto& lap : laps) samples += lap.sample_count;
  state.counters["samples"] = static_cast<double>(samples);
}

void BM_ChartSelectionSession(benchmark::State& state) {
  // 40 laps cut to 1,500 samples: 60,000 samples of 20 channels besides time and position.
  std::vector<ChannelSeriesMap> laps = session_laps(40, 20);
  for (auto& lap : laps) {
    for (auto& [key, series] : lap.channels) series.resize(1'500);
    lap.sample_count = 1'500;
  }
  std::vector<chart::SamplePositions> chosen;
  for (auto _ : state) {
    chosen = chart::select_chart_samples_within_budget(laps, {}, 1'500, std::nullopt, 25'000);
    benchmark::DoNotOptimize(chosen);
  }
  report_samples(state, laps);
  state.counters["first_pass"] =
      static_cast<double>(total(chart::select_chart_samples(laps, {}, 1'500, std::nullopt)));
  state.counters["points"] = static_cast<double>(total(chosen));
}
BENCHMARK(BM_ChartSelectionSession)->Unit(benchmark::kMillisecond);

void BM_ChartSelectionEverySampleKept(benchmark::State& state) {
  // Each of 20 channels has its own slice maximum and minimum in every 40 samples, so the first pass
  // at 1,500 slices keeps all 60,000 samples and the budget needs a second pass at 625.
  constexpr std::size_t kSamples = 60'000;
  ChannelSeriesMap lap;
  lap.sample_count = kSamples;
  auto& time = lap.channels["time"];
  for (std::size_t p = 0; p < kSamples; ++p) time.push_back(static_cast<double>(p));
  lap.channels["c00"] = time;
  for (std::size_t c = 1; c < 20; ++c) {
    auto& values = lap.channels["c" + std::to_string(100 + c)];
    values.assign(kSamples, 0.0);
    for (std::size_t p = 0; p < kSamples; ++p) {
      if (p % 40 == c) values[p] = 1.0;
      if (p % 40 == 19 + c) values[p] = -1.0;
    }
  }
  const std::vector<ChannelSeriesMap> laps{lap};
  std::vector<chart::SamplePositions> chosen;
  for (auto _ : state) {
    chosen = chart::select_chart_samples_within_budget(laps, {}, 1'500, std::nullopt, 25'000);
    benchmark::DoNotOptimize(chosen);
  }
  report_samples(state, laps);
  state.counters["points"] = static_cast<double>(total(chosen));
}
BENCHMARK(BM_ChartSelectionEverySampleKept)->Unit(benchmark::kMillisecond);

// Ten laps and a reference on a loop of about 214 km: a reference lap of 200,000 m or more samples
// 100,000 intervals.
struct DeltaComparison {
  std::vector<ChannelSeriesMap> telemetry;
  std::vector<compare::PickedLap> picked;
  compare::ComparisonLap reference;

  DeltaComparison() {
    const testkit::TrackOutline loop = testkit::TrackOutline::oval({45.0, 9.0}, 60'000.0, 15'000.0);
    for (std::uint32_t l = 0; l <= 10; ++l) {
      const testkit::StoredLapSpec spec{.lap_id = testkit::numbered_lap_id(l),
                                        .start_time_s = 10'000.0 * l,
                                        .from_m = 5.0 * l,
                                        .speed_mps = 80.0 - 0.5 * l,
                                        .slow_from = 0.5,
                                        .slow_factor = 0.98,
                                        .rate_hz = 5.0};
      telemetry.push_back(testkit::stored_lap(loop, spec));
      picked.push_back(
          {spec.lap_id, static_cast<std::int32_t>(l + 1),
           static_cast<std::int32_t>(std::round(testkit::stored_lap_duration_s(loop, spec) * 1000.0)),
           "Endurance"});
    }
    reference = {compare::build_telemetry_rows(telemetry[0]), picked[0].lap_id, picked[0].lap_time_ms};
  }

  std::vector<compare::LapDeltaSeries> run() const {
    return compare::lap_delta_series(picked, telemetry, reference, compare::AlignBy::distance);
  }
};

void BM_DeltaComparisonTenLaps(benchmark::State& state) {
  const DeltaComparison comparison;
  std::vector<compare::LapDeltaSeries> series;
  for (auto _ : state) {
    series = comparison.run();
    benchmark::DoNotOptimize(series);
  }
  state.counters["laps"] = static_cast<double>(series.size());
  state.counters["points_per_lap"] = static_cast<double>(series.front().points.size());
  state.counters["rows_per_lap"] = static_cast<double>(comparison.telemetry[1].sample_count);
}
BENCHMARK(BM_DeltaComparisonTenLaps)->Unit(benchmark::kMillisecond);

// The same comparison once in a process of its own, which has touched none of the memory the
// comparison writes: the program runs itself with CORVALE_BENCH_DELTA set and the child prints the
// comparison's milliseconds, its peak resident size in bytes and the page faults the comparison took.
constexpr const char* kChildVariable = "CORVALE_BENCH_DELTA";

long page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

const bool kChild = [] {
  if (std::getenv(kChildVariable) == nullptr) return false;
  const DeltaComparison comparison;
  const long faults_before = page_faults();
  const auto start = std::chrono::steady_clock::now();
  const auto series = comparison.run();
  const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const long faults = page_faults() - faults_before;
  benchmark::DoNotOptimize(series);
  std::printf("%f %lld %ld\n", elapsed, static_cast<long long>(testkit::process_status_bytes("VmHWM")), faults);
  std::exit(0);
}();

void BM_DeltaComparisonTenLapsFreshProcess(benchmark::State& state) {
  for (auto _ : state) {
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    FILE* child = popen((std::string(kChildVariable) + "=1 '" + program + "'").c_str(), "r");
    double elapsed_ms = 0.0;
    long long peak = 0;
    long faults = 0;
    if (child == nullptr || std::fscanf(child, "%lf %lld %ld", &elapsed_ms, &peak, &faults) != 3) std::abort();
    pclose(child);
    state.SetIterationTime(elapsed_ms / 1e3);
    state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["page_faults"] = static_cast<double>(faults);
  }
}
BENCHMARK(BM_DeltaComparisonTenLapsFreshProcess)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void session_telemetry(benchmark::State& state, std::optional<std::int32_t> downsample) {
  const std::vector<ChannelSeriesMap> laps = session_laps(30, 20);
  corvale_core::telemetry_rows::LapRoles roles;
  for (std::size_t l = 0; l < laps.size(); ++l) {
    roles[laps[l].lap_id] = {static_cast<std::uint32_t>(l + 1), "racing"};
  }
  corvale_core::telemetry_rows::ChannelKeySet keys;
  for (const auto& [key, series] : laps.front().channels) keys.insert(key);

  std::size_t points = 0;
  for (auto _ : state) {
    session::SessionTelemetryRows rows =
        session::build_session_telemetry_rows(laps, roles, keys, downsample, {});
    session::SessionTelemetry answer =
        session::assemble_session_telemetry(std::move(rows.rows), rows.session_start, "10:00:00", "J. Doe");
    points = answer.data.size();
    benchmark::DoNotOptimize(answer);
  }
  report_samples(state, laps);
  state.counters["points"] = static_cast<double>(points);
}

void BM_SessionTelemetryChart(benchmark::State& state) { session_telemetry(state, std::nullopt); }
BENCHMARK(BM_SessionTelemetryChart)->Unit(benchmark::kMillisecond);

void BM_SessionTelemetryEvery2nd(benchmark::State& state) { session_telemetry(state, 2); }
BENCHMARK(BM_SessionTelemetryEvery2nd)->Unit(benchmark::kMillisecond);

}  // namespace
