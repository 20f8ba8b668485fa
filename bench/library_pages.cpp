// The library pages' reads at 1,000, 10,000 and 50,000 sessions, each through the router as the page
// asks for it, on a library of the seeder's logged sessions (five laps each, 40 tracks, 10 loggers)
// with drivers, pilots, weather, vehicles and racers spread over them and a few archived and trashed
// sessions:
//
//   BM_SessionsFirstPage  GET /sessions, the first page              target p95 < 50 ms at 50,000
//   BM_SessionsFiltered   GET /sessions with a track, a weather and a date range, third page of ten
//   BM_SessionsByUpload   GET /sessions sorted by upload time, ascending
//   BM_SessionsByWeather  GET /sessions sorted by weather, 50 a page
//   BM_SessionsByPilot    GET /sessions sorted by the driver's name
//   BM_SessionsByVehicle  GET /sessions of one vehicle text, sorted by vehicle
//   BM_FilterValues       GET /sessions/filters (the menus' choices)
//   BM_Dashboard          GET /dashboard
//   BM_FirstRequestAfterStart  the library opened as the program opens it at start, then GET
//                         /sessions on that new connection (its caches cold)
//
// Each reports the mean (the benchmark's time) and the 95th percentile of its runs (p95_ms); a
// figure at 50,000 sits beside the same at 1,000.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "library/connection.hpp"
#include "seam/router.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace library = corvale_core::library;
namespace db = corvale_core::db;

struct SeededLibrary {
  testkit::TempDir dir{"corvale-bench-pages"};
  std::optional<db::Connection> connection;

  explicit SeededLibrary(std::int64_t sessions) {
    (void)corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
    auto opened = library::open_library(dir / "library.sqlite");
    if (!opened) std::abort();
    connection.emplace(std::move(*opened));
    db::Connection& c = *connection;
    testkit::seed_logged_sessions(c, {.sessions = sessions});
    testkit::run_sql(c, "BEGIN");
    testkit::insert_row(c, "settings", {{"key", "sync_scope"}, {"value", R"({"base_url":"b","account_user_id":"u"})"}});
    for (int d = 0; d < 50; ++d) {
      char id[40];
      std::snprintf(id, sizeof id, "d1d1d1d1-0000-4000-8000-%012d", d);
      testkit::insert_row(c, "drivers", {{"id", std::string(id)}, {"base_url", "b"}, {"account_user_id", "u"},
                                         {"name", "Driver " + std::to_string(d)}});
    }
    testkit::run_sql(c,
                     "UPDATE sessions SET "
                     "driver_id = CASE WHEN rowid % 3 = 0 THEN NULL "
                     "  ELSE printf('d1d1d1d1-0000-4000-8000-%012d', rowid % 50) END, "
                     "pilot = CASE WHEN rowid % 5 = 0 THEN NULL ELSE 'Pilot ' || (rowid % 70) END, "
                     "weather = CASE WHEN rowid % 4 = 0 THEN NULL WHEN rowid % 4 = 1 THEN 'wet' ELSE 'dry' END, "
                     "session_type = 'race', "
                     "metadata = json_set(metadata, '$.vehicle', 'Kart ' || (rowid % 20), "
                     "  '$.racer', 'R ' || (rowid % 30)), "
                     "archived_at = CASE WHEN rowid % 97 = 0 THEN '2026-01-01T00:00:00Z' END, "
                     "deleted_at = CASE WHEN rowid % 89 = 0 THEN '2026-01-01T00:00:00Z' END;");
    testkit::run_sql(c, "COMMIT");
    testkit::run_sql(c, "ANALYZE");
  }
};

SeededLibrary& library_of(std::int64_t sessions) {
  static std::map<std::int64_t, std::unique_ptr<SeededLibrary>> made;
  auto& slot = made[sessions];
  if (!slot) slot = std::make_unique<SeededLibrary>(sessions);
  return *slot;
}

void record_p95(benchmark::State& state, std::vector<double> ms) {
  std::ranges::sort(ms);
  if (!ms.empty()) state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void route(benchmark::State& state, std::string_view path, std::string_view query) {
  db::Connection& c = *library_of(state.range(0)).connection;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const auto answer = corvale_desktop::seam::route_api_request(c, "GET", path, query, {});
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (answer.status != 200) state.SkipWithError("the route did not answer 200");
    benchmark::DoNotOptimize(answer.body.data());
  }
  record_p95(state, std::move(ms));
}

void BM_FirstRequestAfterStart(benchmark::State& state) {
  SeededLibrary& seeded = library_of(state.range(0));
  std::vector<double> ms;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto opened = library::open_library(seeded.dir / "library.sqlite");
    if (!opened) {
      state.SkipWithError("the library did not open");
      break;
    }
    const auto answer = corvale_desktop::seam::route_api_request(*opened, "GET", "/api/v1/sessions", "", {});
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (answer.status != 200) state.SkipWithError("the route did not answer 200");
    benchmark::DoNotOptimize(answer.body.data());
  }
  record_p95(state, std::move(ms));
}
BENCHMARK(BM_FirstRequestAfterStart)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

#define LIBRARY_PAGE(name, path, query)                         \
  void name(benchmark::State& state) { route(state, path, query); } \
  BENCHMARK(name)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->MinTime(1.0)

LIBRARY_PAGE(BM_SessionsFirstPage, "/api/v1/sessions", "");
// Tracks and weathers both follow the row number, so each track has one weather: track 1's sessions
// are dry, and the page asked for is one with sessions at every size.
LIBRARY_PAGE(BM_SessionsFiltered, "/api/v1/sessions",
             "track_id=7ac07ac0-0000-4000-8000-000000000001&weather=dry&date_from=2020-01-01&date_to=2030-12-31&per_page=10&page=3");
LIBRARY_PAGE(BM_SessionsByUpload, "/api/v1/sessions", "sort_by=uploaded&sort_dir=asc");
LIBRARY_PAGE(BM_SessionsByWeather, "/api/v1/sessions", "sort_by=weather&per_page=50");
LIBRARY_PAGE(BM_SessionsByPilot, "/api/v1/sessions", "sort_by=pilot");
LIBRARY_PAGE(BM_SessionsByVehicle, "/api/v1/sessions", "vehicle=Kart%201&sort_by=vehicle");
LIBRARY_PAGE(BM_FilterValues, "/api/v1/sessions/filters", "");
LIBRARY_PAGE(BM_Dashboard, "/api/v1/dashboard", "");

}  // namespace
