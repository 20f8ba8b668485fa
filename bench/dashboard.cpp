// The local dashboard (read_dashboard) over a library of 5,000 logged sessions in which every session
// has a pilot text of its own, so that its roster has 5,000 entries; and the roster band alone, read
// as the dashboard reads it, for its share of the dashboard's time.
//
//   BM_DashboardEveryPilotOwn/changed:1  after a change to a pilot text, the roster worked out again:
//                                        dashboard_ms, roster_ms, roster_share_pct
//   BM_DashboardEveryPilotOwn/changed:0  the library unchanged, the roster kept: dashboard_ms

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

// /changed:1 changes a column the roster reads before each read, so the read works out the roster
// again;
// /changed:0 reads the unchanged library, whose roster is kept.
void BM_DashboardEveryPilotOwn(benchmark::State& state) {
  static EveryPilotOwn library;
  db::Connection& c = *library.connection;
  const bool changed = state.range(0) == 1;
  if (auto warm = library::read_dashboard(c);
      !warm || warm->bands.roster.size() != static_cast<std::size_t>(kSessions)) {
    state.SkipWithError("the dashboard did not read");
    return;
  }
  std::int64_t runs = 0;
  double dashboard_ms = 0;
  for (auto _ : state) {
    // A pilot text, between two: the roster reads it, so it is worked out again.
    if (changed) {
      testkit::run_sql(c, "UPDATE sessions SET pilot = CASE WHEN pilot = 'Pilot 1' THEN 'Pilot 1 ' ELSE 'Pilot 1' END "
                          "WHERE rowid = 1");
    }
    const auto started = std::chrono::steady_clock::now();
    auto answer = library::read_dashboard(c);
    dashboard_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    benchmark::DoNotOptimize(answer);
    ++runs;
  }
  dashboard_ms /= static_cast<double>(runs);
  state.counters["dashboard_ms"] = dashboard_ms;
  if (changed) {
    const double roster_ms = mean_ms(runs, [&] { return library::read_dashboard_roster(c); });
    state.counters["roster_ms"] = roster_ms;
    state.counters["roster_share_pct"] = 100.0 * roster_ms / dashboard_ms;
  }
  state.counters["sessions"] = static_cast<double>(kSessions);
}
BENCHMARK(BM_DashboardEveryPilotOwn)->ArgName("changed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
