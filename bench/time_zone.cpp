// Time-zone lookup: the first call (decoding the embedded table), decoding alone, and later calls.
// Targets: first lookup under 200 ms, later lookups under 20 us, embedded table under 8 MB.

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <utility>
#include <vector>

#include "time_zone.hpp"

namespace {

using corvale_core::lookup_time_zone;
using corvale_core::TimeZoneFinder;

// Must stay the first benchmark of the program: it times the one lookup that decodes the table.
void BM_TimeZoneFirstLookup(benchmark::State& state) {
  static const double first_ms = [] {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(lookup_time_zone(45.4350, 10.4964));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }();
  for (auto _ : state) benchmark::DoNotOptimize(first_ms);
  state.counters["first_lookup_ms"] = first_ms;
  state.counters["table_bytes"] = static_cast<double>(TimeZoneFinder::embedded_table().size());
}
BENCHMARK(BM_TimeZoneFirstLookup)->Iterations(1);

void BM_TimeZoneDecode(benchmark::State& state) {
  const auto table = TimeZoneFinder::embedded_table();
  for (auto _ : state) {
    auto finder = TimeZoneFinder::decode(table);
    benchmark::DoNotOptimize(finder);
  }
}
BENCHMARK(BM_TimeZoneDecode)->Unit(benchmark::kMillisecond);

std::vector<std::pair<double, double>> random_positions(double lat0, double lat1, double lon0, double lon1) {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> lat(lat0, lat1);
  std::uniform_real_distribution<double> lon(lon0, lon1);
  std::vector<std::pair<double, double>> out(4096);
  for (auto& p : out) p = {lat(random), lon(random)};
  return out;
}

void run_lookups(benchmark::State& state, const std::vector<std::pair<double, double>>& positions) {
  lookup_time_zone(0, 0);  // the table is decoded before timing
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [lat, lon] = positions[i++ % positions.size()];
    benchmark::DoNotOptimize(lookup_time_zone(lat, lon));
  }
}

// Anywhere on the globe: mostly sea and cells covered by one zone.
void BM_TimeZoneLookupWorld(benchmark::State& state) { run_lookups(state, random_positions(-90, 90, -180, 180)); }
BENCHMARK(BM_TimeZoneLookupWorld);

// Europe: many borders and coasts, so most positions need a polygon test.
void BM_TimeZoneLookupEurope(benchmark::State& state) { run_lookups(state, random_positions(35, 60, -10, 30)); }
BENCHMARK(BM_TimeZoneLookupEurope);

// The cells with the most boundary points (east coast of Hudson Bay, about 5,500 points each).
void BM_TimeZoneLookupDensestCells(benchmark::State& state) {
  run_lookups(state, random_positions(58.36, 61.52, -78.75, -77.35));
}
BENCHMARK(BM_TimeZoneLookupDensestCells);

}  // namespace
