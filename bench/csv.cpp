// Reading speed and peak memory of the CSV readers on a synthesised 100 MB export: 20 samples per
// second, 40 columns. The counters give the bytes read per second and the peak resident memory
// while a file is read (the file's own bytes included) as a multiple of the file's size. As in a
// program that has been running, memory freed by one read stays with the process and serves the
// next (one untimed read warms it up). Timings are taken by hand so that freeing a read's result
// is not counted; "best_MBps" is the fastest read, the figure least disturbed by other work on the
// machine.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <fstream>
#include <span>
#include <string>

#include "aim_csv.hpp"
#include "generic_csv.hpp"
#include "testkit/process_status.hpp"
#include "testkit/csv_writer.hpp"

namespace {

constexpr std::size_t kFileBytes = 100'000'000;
constexpr int kRateHz = 20;
constexpr int kColumns = 40;

template <typename Parse>
void run(benchmark::State& state, std::string (*synthesize)(std::size_t, int, int), Parse parse) {
  malloc_trim(0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const double before_file = testkit::process_status_bytes("VmRSS");
  const std::string file = synthesize(kFileBytes, kRateHz, kColumns);
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  benchmark::DoNotOptimize(parse(bytes));
  double peak = 0.0;
  double fastest = 1e9;
  std::size_t laps = 0;
  for (auto _ : state) {
    testkit::reset_peak_resident_size();
    const auto start = std::chrono::steady_clock::now();
    auto session = parse(bytes);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    fastest = std::min(fastest, seconds);
    if (!session) {
      state.SkipWithError(corvale_core::to_string(session.error()).c_str());
      return;
    }
    peak = std::max(peak, testkit::process_status_bytes("VmHWM"));
    laps = session->laps.size();
    benchmark::DoNotOptimize(session);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
  state.counters["laps"] = static_cast<double>(laps);
  state.counters["best_MBps"] = static_cast<double>(file.size()) / 1e6 / fastest;
  state.counters["peak_MB"] = (peak - before_file) / 1e6;
  state.counters["peak_x_file"] = (peak - before_file) / static_cast<double>(file.size());
}

void BM_GenericCsv(benchmark::State& state) {
  run(state, testkit::synthesize_generic_csv,
      [](std::span<const std::uint8_t> bytes) { return corvale_core::parse_generic_csv(bytes); });
}

void BM_AimCsv(benchmark::State& state) {
  run(state, testkit::synthesize_aim_csv,
      [](std::span<const std::uint8_t> bytes) { return corvale_core::parse_aim_csv(bytes); });
}

BENCHMARK(BM_GenericCsv)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_AimCsv)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace
