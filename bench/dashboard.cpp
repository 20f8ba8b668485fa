// The local dashboard (read_dashboard) over a library of 5,000 logged sessions in which every session
// has a pilot text of its own, so that its roster has 5,000 entries; and the roster band alone, read
// as the dashboard reads it, for its share of the dashboard's time.
//
//   BM_DashboardEveryPilotOwn   dashboard_ms (the benchmark's time), roster_ms, roster_share_pct

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "base/log.hpp"
#include "library/connection.hpp"
#include "library/dashboard.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace library = corvale_core::library;
namespace db = corvale_core::db;

constexpr std::int64_t kSessions = 5'000;

// The library file, made once.
struct EveryPilotOwn {
  testkit::TempDir dir{"corvale-bench-dashboard"};
  std::optional<db::Connection> connection;

  EveryPilotOwn() {
    (void)corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
    auto opened = library::open_library(dir / "library.sqlite");
    if (!opened) std::abort();
    connection.emplace(std::move(*opened));
    testkit::seed_logged_sessions(*connection, {.sessions = kSessions, .tracks = 40, .laps = 5});
    testkit::run_sql(*connection, "UPDATE sessions SET pilot = 'Pilot ' || rowid");
    testkit::run_sql(*connection, "ANALYZE");
  }
};

// The mean milliseconds of `read` over `runs` runs.
template <typename Read>
double mean_ms(std::int64_t runs, Read read) {
  const auto started = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < runs; ++i) {
    auto result = read();
    if (!result) std::abort();
    benchmark::DoNotOptimize(result);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() /
         static_cast<double>(runs);
}

void BM_DashboardEveryPilotOwn(benchmark::State& state) {
  static EveryPilotOwn library;
  db::Connection& c = *library.connection;
  if (auto warm = library::read_dashboard(c);
      !warm || warm->bands.roster.size() != static_cast<std::size_t>(kSessions)) {
    state.SkipWithError("the dashboard did not read");
    return;
  }
  std::int64_t runs = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto answer = library::read_dashboard(c);
    benchmark::DoNotOptimize(answer);
    ++runs;
  }
  const double dashboard_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() /
      static_cast<double>(runs);
  const double roster_ms = mean_ms(runs, [&] { return library::read_dashboard_roster(c); });
  state.counters["dashboard_ms"] = dashboard_ms;
  state.counters["roster_ms"] = roster_ms;
  state.counters["roster_share_pct"] = 100.0 * roster_ms / dashboard_ms;
  state.counters["sessions"] = static_cast<double>(kSessions);
}
BENCHMARK(BM_DashboardEveryPilotOwn)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
