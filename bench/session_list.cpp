// The sessions screen and the dashboard over a library of 2,000 and of 10,000 sessions (five laps
// each, on 40 tracks, with drivers of two accounts and kart profiles; the ten newest sessions with
// stored telemetry for their peaks), in a real library file:
//
//   BM_SessionListPage   list_sessions_page with the first page and no filter   target p95 < 100 ms at 10,000
//   BM_SessionsRoute     GET /api/v1/sessions through the router, JSON included (the page as served)
//   BM_SessionsFiltered  GET /api/v1/sessions with a track and a text filter, sorted by pilot
//   BM_Dashboard         GET /api/v1/dashboard through the router                 target < 200 ms at 10,000
//   BM_SessionsRouteFirstCall  GET /api/v1/sessions as the first request of a forked child on its own new
//                        connection (cold SQLite cache, untouched heap pages)     target < 300 ms at 10,000
//
// And over 50,000 sessions each with a pilot text of its own (the driver-name map and the pilot
// menu then hold 50,000 names), against a plain SQL first page of the same library:
//
//   BM_PlainSqlFirstPage       the first 20 live sessions by date, their columns read, in plain SQL
//   BM_OwnPilotsSessionsRoute  GET /api/v1/sessions
//   BM_OwnPilotsDashboard      GET /api/v1/dashboard (its roster names all 50,000 pilots)
//   BM_OwnPilotsDashboardRead  the dashboard's read alone, without its JSON
//   BM_OwnPilotsFilters        GET /api/v1/sessions/filters
//   BM_OwnPilotsRouteAfterEdit GET /api/v1/sessions after an edit of a session's label (the map kept)
//   BM_NameMapAfterPullPage/change  the driver-name map kept by a connection, brought up to date after
//                        a change, with 100,000 listed drivers (every other one with a stored short
//                        name) beside the 50,000 pilots: change 0 a page of 100 drivers without short
//                        names pulled in among them, 1 such a page with short names, 2 an import of a
//                        session of a pilot of its own                      (update_ms, the median)
//   BM_OwnPilotsNameMap, BM_OwnPilotsChoices, BM_OwnPilotsRoster  the map, the menus and the
//                        dashboard's roster worked out from the library (what every read paid while
//                        none was kept)
//
// The library is made once per shape for the whole run. Each benchmark's first run follows a change
// to the library, so it works out what the reads keep until the library changes; each reports its
// first run (first_ms), the median of the runs after it (repeat_ms), the mean (the benchmark's time)
// and the 95th percentile of its runs (p95_ms).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "base/log.hpp"
#include "library/connection.hpp"
#include "library/dashboard.hpp"
#include "library/people.hpp"
#include "library/session_list.hpp"
#include "seam/router.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/telemetry_laps.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace library = corvale_core::library;
namespace db = corvale_core::db;

std::string numbered(std::string_view prefix, std::int64_t n) {
  std::string digits = std::to_string(n);
  return std::string(prefix) + std::string(12 - digits.size(), '0') + digits;
}

void must(const std::expected<std::int64_t, db::Error>& done) {
  if (done) return;
  std::fprintf(stderr, "%s\n", done.error().message().c_str());
  std::abort();
}

// A library file of `sessions` sessions whose pilot texts take `pilots` values, made once per
// shape for all the benchmarks. With `latest_piloted`, the ten latest sessions (those the
// dashboard shows) carry pilot texts of their own and no driver, as imported files do before
// anyone assigns drivers.
struct SeededLibrary {
  testkit::TempDir dir{"corvale-bench-list"};
  std::optional<db::Connection> connection;

  SeededLibrary(std::int64_t sessions, std::int64_t pilots, bool latest_piloted) {
    (void)corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
    auto opened = library::open_library(dir / "library.sqlite");
    if (!opened) std::abort();
    connection.emplace(std::move(*opened));
    db::Connection& c = *connection;
    testkit::run_sql(c, "BEGIN");
    testkit::insert_row(c, "settings", {{"key", "sync_scope"}, {"value", R"({"base_url":"b","account_user_id":"u"})"}});
    for (int t = 0; t < 40; ++t) {
      testkit::seed_track(c, numbered("7ac07ac0-0000-4000-8000-", t),
                          {{"name", "Track " + std::to_string(t)}, {"short_name", "T" + std::to_string(t)},
                           {"lat", 45.0 + t * 0.1}, {"lon", 9.0}});
    }
    for (int d = 0; d < 50; ++d) {
      const std::string id = numbered("d1d1d1d1-0000-4000-8000-", d);
      for (std::string_view account : {"u", "v"}) {
        testkit::insert_row(c, "drivers", {{"id", id}, {"base_url", "b"}, {"account_user_id", account},
                                           {"name", "Driver " + std::to_string(d)}});
      }
      testkit::insert_row(c, "kart_profiles", {{"id", numbered("ca7ca7ca-0000-4000-8000-", d)}, {"base_url", "b"},
                                               {"account_user_id", "u"}, {"name", "Kart " + std::to_string(d)}});
    }
    testkit::run_sql(c, "COMMIT");
    seed_sessions(c, sessions, pilots);
    testkit::run_sql(c, "BEGIN");
    seed_driven_sessions(c);
    if (latest_piloted) {
      must(c.execute("UPDATE sessions SET pilot = 'Imported ' || substr(id, -2), driver_id = NULL "
                     "WHERE id LIKE '5e55105e-0000-4000-9000-%'",
                     {}));
    }
    testkit::run_sql(c, "COMMIT");
    testkit::run_sql(c, "ANALYZE");
  }

  // The sessions and their five laps each, in two statements (each its own transaction): the n-th
  // session's columns follow from n alone. The tables' indexes are made again once the rows are
  // in, which takes half the time of filling them row by row.
  static void seed_sessions(db::Connection& c, std::int64_t sessions, std::int64_t pilots) {
    auto indexes = c.prepare(
        "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name IN ('sessions', 'laps') "
        "AND sql IS NOT NULL");
    if (!indexes) std::abort();
    auto made = indexes->query({}, [](const db::Row& row) { return row.columns<std::string, std::string>(); });
    if (!made) std::abort();
    for (const auto& [name, sql] : *made) testkit::run_sql(c, "DROP INDEX " + name);
    must(c.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 WHERE ?1 > 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1), "
        "s AS (SELECT i, printf('5e55105e-0000-4000-8000-%012d', i) AS id FROM n) "
        "INSERT INTO sessions (id, name, session_date, created_at, track_name, track_id, pilot, driver_id, "
        "kart_profile_id, weather, session_type, file_type, import_status, sync_state, metadata, file_path, "
        "file_hash) "
        "SELECT id, 'Session ' || i, printf('2025-%02d-%02d', i % 12 + 1, i % 28 + 1), "
        "'2025-12-01T00:00:00.' || (100 + i % 900) || 'Z', 'Track ' || (i % 40), "
        "printf('7ac07ac0-0000-4000-8000-%012d', i % 40), 'Pilot ' || (i % ?2), "
        "CASE WHEN i % 3 = 0 THEN NULL ELSE printf('d1d1d1d1-0000-4000-8000-%012d', i % 50) END, "
        "printf('ca7ca7ca-0000-4000-8000-%012d', i % 50), CASE WHEN i % 4 = 0 THEN NULL ELSE 'dry' END, "
        "'race', 'xrk', 'ready', 'pending', '{\"vehicle\":\"Kart\",\"racer\":\"R ' || (i % 30) || '\"}', "
        "'sessions/' || id || '.xrk', id FROM s ORDER BY i",
        {sessions, pilots}));
    must(c.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 WHERE ?1 > 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1), "
        "lap(k) AS (VALUES (1), (2), (3), (4), (5)) "
        "INSERT INTO laps (id, session_id, lap_number, lap_time_ms, is_best_lap, lap_type, is_valid) "
        "SELECT printf('1a910000-0000-4000-8000-%012d', i * 5 + k), printf('5e55105e-0000-4000-8000-%012d', i), k, "
        "50000 + (i * 7 + k) % 900, k = 3, 'racing', 1 FROM n, lap ORDER BY i, k",
        {sessions}));
    for (const auto& [name, sql] : *made) testkit::run_sql(c, sql);
  }

  // Ten sessions with stored telemetry, the first the dashboard shows.
  static void seed_driven_sessions(db::Connection& c) {
    const testkit::TrackOutline oval = testkit::TrackOutline::oval({45.46, 10.48}, 120.0, 25.0);
    testkit::StoredLapSpec each;
    each.channels = 6;
    for (int k = 0; k < 10; ++k) {
      testkit::seed_driven_session(c, numbered("5e55105e-0000-4000-9000-", k), oval, 5, each,
                                   static_cast<std::uint32_t>(1 + k * 5),
                                   {{"session_date", "2026-01-" + std::string(k < 9 ? "0" : "") + std::to_string(k + 1)},
                                    {"track_id", numbered("7ac07ac0-0000-4000-8000-", 0)}});
    }
  }
};

SeededLibrary& library_of(std::int64_t sessions, std::int64_t pilots = 70, bool latest_piloted = false) {
  static std::map<std::tuple<std::int64_t, std::int64_t, bool>, std::unique_ptr<SeededLibrary>> made;
  auto& slot = made[{sessions, pilots, latest_piloted}];
  if (!slot) slot = std::make_unique<SeededLibrary>(sessions, pilots, latest_piloted);
  return *slot;
}

// The library in which every session has a pilot of its own.
SeededLibrary& own_pilots(benchmark::State& state) { return library_of(state.range(0), state.range(0)); }

// A change to a column every kept value reads (the first session's pilot text, between two
// texts): the driver-name map, the filter choices and the roster are worked out again by the next
// read.
void touch(db::Connection& c) {
  must(c.execute("UPDATE sessions SET pilot = CASE WHEN pilot = 'Pilot touched' THEN 'Pilot 0' ELSE 'Pilot touched' END "
                 "WHERE rowid = 1",
                 {}));
}

// Runs the step once per iteration, the first run right after a change to the library: it reports
// the first run (first_ms), the median of the runs after it (repeat_ms) and the 95th percentile of
// all (p95_ms).
template <typename Step>
void timed(benchmark::State& state, db::Connection& c, Step step) {
  touch(c);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    step();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  }
  state.counters["sessions"] = static_cast<double>(state.range(0));
  if (ms.empty()) return;
  state.counters["first_ms"] = ms.front();
  std::vector<double> repeats(ms.begin() + 1, ms.end());
  std::ranges::sort(repeats);
  if (!repeats.empty()) state.counters["repeat_ms"] = repeats[repeats.size() / 2];
  std::ranges::sort(ms);
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void route_in(benchmark::State& state, db::Connection& c, std::string_view path, std::string_view query) {
  timed(state, c, [&] {
    const auto answer = corvale_desktop::seam::route_api_request(c, "GET", path, query, {});
    if (answer.status != 200) state.SkipWithError("the route did not answer 200");
    benchmark::DoNotOptimize(answer.body.data());
  });
}

void route(benchmark::State& state, std::string_view path, std::string_view query) {
  route_in(state, *library_of(state.range(0)).connection, path, query);
}

void BM_SessionListPage(benchmark::State& state) {
  db::Connection& c = *library_of(state.range(0)).connection;
  timed(state, c, [&] {
    auto page = library::list_sessions_page(c, {});
    if (!page || page->rows.size() != 20) state.SkipWithError("the list did not read");
    benchmark::DoNotOptimize(page);
  });
}
BENCHMARK(BM_SessionListPage)->Arg(2'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The parts of the page: the list query alone, and the driver-name map.
void BM_SessionListQuery(benchmark::State& state) {
  db::Connection& c = *library_of(state.range(0)).connection;
  timed(state, c, [&] { benchmark::DoNotOptimize(library::query_session_list(c)); });
}
BENCHMARK(BM_SessionListQuery)->Arg(10'000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_DriverNameMap(benchmark::State& state) {
  db::Connection& c = *library_of(state.range(0)).connection;
  timed(state, c, [&] { benchmark::DoNotOptimize(library::load_driver_name_map(c)); });
}
BENCHMARK(BM_DriverNameMap)->Arg(10'000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SessionsRoute(benchmark::State& state) { route(state, "/api/v1/sessions", ""); }
BENCHMARK(BM_SessionsRoute)->Arg(2'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SessionsFiltered(benchmark::State& state) {
  route(state, "/api/v1/sessions",
        "track_id=7ac07ac0-0000-4000-8000-000000000001&pilot=pilot%201&sort_by=pilot&sort_dir=asc&per_page=50");
}
BENCHMARK(BM_SessionsFiltered)->Arg(2'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Each iteration forks a child that opens the library anew and times its first GET /sessions; the
// child sends the milliseconds back through a pipe. The benchmark's time is the parent's wait.
void first_call(benchmark::State& state, SeededLibrary& seeded, std::string_view path) {
  const std::filesystem::path file = seeded.dir / "library.sqlite";
  std::vector<double> ms;
  for (auto _ : state) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) std::abort();
    const pid_t child = fork();
    if (child == 0) {
      close(pipe_ends[0]);
      auto opened = library::open_library(file);
      if (!opened) _exit(1);
      const auto started = std::chrono::steady_clock::now();
      const auto answer = corvale_desktop::seam::route_api_request(*opened, "GET", path, "", {});
      const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      if (answer.status != 200 || write(pipe_ends[1], &took, sizeof took) != sizeof took) _exit(1);
      _exit(0);
    }
    close(pipe_ends[1]);
    double took = -1;
    const bool read_all = read(pipe_ends[0], &took, sizeof took) == sizeof took;
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!read_all || status != 0) state.SkipWithError("the child did not answer");
    ms.push_back(took);
  }
  std::ranges::sort(ms);
  if (!ms.empty()) {
    state.counters["first_call_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    state.counters["min_ms"] = ms.front();
  }
}

void BM_SessionsRouteFirstCall(benchmark::State& state) {
  first_call(state, library_of(state.range(0)), "/api/v1/sessions");
  state.counters["sessions"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SessionsRouteFirstCall)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Dashboard(benchmark::State& state) { route(state, "/api/v1/dashboard", ""); }
BENCHMARK(BM_Dashboard)->Arg(2'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The reference: the first page's rows in plain SQL, with no names, laps or menus worked out.
void BM_PlainSqlFirstPage(benchmark::State& state) {
  db::Connection& c = *own_pilots(state).connection;
  timed(state, c, [&] {
    auto statement = c.prepare_cached(
        "SELECT id, name, session_date, created_at, track_name, pilot, driver_id, weather, metadata FROM sessions "
        "WHERE deleted_at IS NULL ORDER BY session_date DESC, created_at DESC LIMIT 20");
    if (!statement) std::abort();
    auto rows = (*statement)->query({}, [](const db::Row& row) {
      return row.columns<std::string, std::string, std::optional<std::string>, std::string, std::optional<std::string>,
                         std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                         std::optional<std::string>>();
    });
    if (!rows || rows->size() != 20) state.SkipWithError("the plain page did not read");
    benchmark::DoNotOptimize(rows);
  });
}
BENCHMARK(BM_PlainSqlFirstPage)->Arg(50'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OwnPilotsSessionsRoute(benchmark::State& state) {
  route_in(state, *own_pilots(state).connection, "/api/v1/sessions", "");
}
BENCHMARK(BM_OwnPilotsSessionsRoute)->Arg(50'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OwnPilotsDashboard(benchmark::State& state) {
  route_in(state, *own_pilots(state).connection, "/api/v1/dashboard", "");
}
BENCHMARK(BM_OwnPilotsDashboard)->Arg(50'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The dashboard's read alone, without its JSON.
void BM_OwnPilotsDashboardRead(benchmark::State& state) {
  db::Connection& c = *own_pilots(state).connection;
  timed(state, c, [&] {
    auto dashboard = library::read_dashboard(c);
    if (!dashboard) state.SkipWithError("the dashboard did not read");
    benchmark::DoNotOptimize(dashboard);
  });
}
BENCHMARK(BM_OwnPilotsDashboardRead)->Arg(50'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OwnPilotsFilters(benchmark::State& state) {
  route_in(state, *own_pilots(state).connection, "/api/v1/sessions/filters", "");
}
BENCHMARK(BM_OwnPilotsFilters)->Arg(50'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Each run first edits one session's label: no kept value reads it, so the read finds the map kept.
void BM_OwnPilotsRouteAfterEdit(benchmark::State& state) {
  db::Connection& c = *own_pilots(state).connection;
  std::int64_t edits = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    must(c.execute("UPDATE sessions SET label = ?1 WHERE rowid = 1", {"edit " + std::to_string(++edits)}));
    const auto started = std::chrono::steady_clock::now();
    const auto answer = corvale_desktop::seam::route_api_request(c, "GET", "/api/v1/sessions", "", {});
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (answer.status != 200) state.SkipWithError("the route did not answer 200");
  }
  std::ranges::sort(ms);
  if (!ms.empty()) state.counters["read_ms"] = ms[ms.size() / 2];
  state.counters["sessions"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_OwnPilotsRouteAfterEdit)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_OwnPilotsNameMap(benchmark::State& state) {
  db::Connection& c = *own_pilots(state).connection;
  timed(state, c, [&] { benchmark::DoNotOptimize(library::load_driver_name_map(c)); });
}
BENCHMARK(BM_OwnPilotsNameMap)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_NameMapAfterPullPage(benchmark::State& state) {
  db::Connection& c = *library_of(50'000, 50'000).connection;
  static const bool seeded = [&] {
    must(c.execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 100000) "
                   "INSERT INTO drivers (id, base_url, account_user_id, name, short_name, listed) "
                   "SELECT printf('7ea70000-0000-4000-8000-%012d', i), 'b', 'u', printf('Team %06d', i), "
                   "CASE WHEN i % 2 = 0 THEN printf('T%02d', i % 100) END, 1 FROM n",
                   {}));
    return true;
  }();
  (void)seeded;
  static std::int64_t pages = 0;  // the library is the same for every run
  const std::int64_t change = state.range(0);
  (void)library::kept_driver_name_map(c);
  std::vector<double> ms;
  for (auto _ : state) {
    const std::int64_t page = ++pages;
    if (change == 2) {
      const std::string id = numbered("5e55105e-0000-4000-b000-", page);
      must(c.execute("INSERT INTO sessions (id, name, session_date, created_at, track_name, pilot, file_type, "
                     "import_status, file_path, file_hash) VALUES (?1, 'Imported', '2026-02-01', "
                     "'2026-02-01T10:00:00Z', 'Track 1', 'Imported ' || ?1, 'xrk', 'ready', 'sessions/' || ?1, ?1)",
                     {std::string_view(id)}));
    } else {
      // The page's names fall every thousandth place of the team's order.
      must(c.execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 100) "
                     "INSERT INTO drivers (id, base_url, account_user_id, name, short_name, listed) "
                     "SELECT printf('9a9e0000-0000-4000-%04d-%012d', ?1, i), 'b', 'u', "
                     "printf('Team %06d page %d', i * 1000, ?1), CASE WHEN ?2 THEN printf('P%02d', i) END, 1 FROM n",
                     {page, change == 1}));
    }
    const auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(library::kept_driver_name_map(c));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  }
  std::ranges::sort(ms);
  if (!ms.empty()) state.counters["update_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_NameMapAfterPullPage)->ArgName("change")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_OwnPilotsRoster(benchmark::State& state) {
  db::Connection& c = *own_pilots(state).connection;
  timed(state, c, [&] { benchmark::DoNotOptimize(library::read_dashboard_roster(c)); });
}
BENCHMARK(BM_OwnPilotsRoster)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_OwnPilotsChoices(benchmark::State& state) {
  db::Connection& c = *own_pilots(state).connection;
  timed(state, c, [&] { benchmark::DoNotOptimize(library::list_session_filter_values(c)); });
}
BENCHMARK(BM_OwnPilotsChoices)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(10);

// ---------------------------------------------------------------------------------------------
// The three reads the library page asks for after every import, pull and edit, at 50,000 sessions
// with 70 pilots (pilots:70) and with a pilot of their own each (pilots:50000):
//
//   BM_ReadAfterChange/pilots/read/change/on/latest   each run first makes a change, then times one read:
//     read:   0 GET /api/v1/sessions, 1 GET /api/v1/sessions/filters, 2 GET /api/v1/dashboard,
//             3 GET /api/v1/dashboard?roster=none (the Library page's count tiles)
//     change: 0 a session's label (a column no kept value reads), 1 a session's pilot text (one
//             every kept value reads, so all are worked out again), 2 an import (a session of a
//             pilot of its own added)
//     on:     0 this connection, 1 another connection to the file (as another process would)
//     latest: 1 the ten latest sessions name pilots and no driver, so the dashboard needs the
//             whole driver-name map (measured for the dashboard after a pilot change)
//     read_ms: the median read, min_ms the fastest                 target < 100 ms (dashboard at
//                                                                  50,000 pilots < 300 ms)
//   BM_ReadAfterStart/pilots/read/latest   the read as the first request of a forked child on its own new
//                                   connection (cold SQLite cache): first_call_ms, the median

constexpr const char* kLibraryReads[] = {"/api/v1/sessions", "/api/v1/sessions/filters", "/api/v1/dashboard",
                                         "/api/v1/dashboard"};
constexpr const char* kLibraryReadQueries[] = {"", "", "", "roster=none"};

void BM_ReadAfterChange(benchmark::State& state) {
  SeededLibrary& seeded = library_of(50'000, state.range(0), state.range(4) == 1);
  db::Connection& c = *seeded.connection;
  const std::string_view path = kLibraryReads[state.range(1)];
  const std::string_view query = kLibraryReadQueries[state.range(1)];
  const std::int64_t change = state.range(2);
  std::optional<db::Connection> other;
  if (state.range(3) == 1) {
    auto opened = library::open_library(seeded.dir / "library.sqlite");
    if (!opened) std::abort();
    other.emplace(std::move(*opened));
  }
  db::Connection& writer = other ? *other : c;
  // The reads' kept values are in place before the first change.
  for (const char* read : kLibraryReads) (void)corvale_desktop::seam::route_api_request(c, "GET", read, "", {});
  std::int64_t changes = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    ++changes;
    if (change == 1) {
      touch(writer);
    } else if (change == 2) {
      static std::int64_t imported = 0;  // the library is the same for every benchmark of the run
      const std::string id = numbered("5e55105e-0000-4000-a000-", ++imported);
      must(writer.execute(
          "INSERT INTO sessions (id, name, session_date, created_at, track_name, pilot, file_type, import_status, "
          "file_path, file_hash, metadata) VALUES (?1, 'Imported', '2026-02-01', '2026-02-01T10:00:00Z', 'Track 1', "
          "'Imported ' || ?1, 'xrk', 'ready', 'sessions/' || ?1, ?1, '{\"time\":\"10:00:00\"}')",
          {std::string_view(id)}));
    } else {
      must(writer.execute("UPDATE sessions SET label = ?1 WHERE rowid = 2", {"label " + std::to_string(changes)}));
    }
    const auto started = std::chrono::steady_clock::now();
    const auto answer = corvale_desktop::seam::route_api_request(c, "GET", path, query, {});
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (answer.status != 200) state.SkipWithError("the route did not answer 200");
  }
  std::ranges::sort(ms);
  if (!ms.empty()) {
    state.counters["read_ms"] = ms[ms.size() / 2];
    state.counters["min_ms"] = ms.front();
  }
}
BENCHMARK(BM_ReadAfterChange)
    ->ArgNames({"pilots", "read", "change", "on", "latest"})
    ->ArgsProduct({{70, 50'000}, {0, 1, 2}, {0, 1}, {0, 1}, {0}})
    ->Args({50'000, 2, 1, 0, 1})
    ->Args({50'000, 2, 1, 1, 1})
    ->Args({50'000, 2, 2, 0, 0})
    ->Args({50'000, 2, 2, 1, 0})
    ->Args({50'000, 3, 1, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

void BM_ReadAfterStart(benchmark::State& state) {
  first_call(state, library_of(50'000, state.range(0), state.range(2) == 1), kLibraryReads[state.range(1)]);
}
BENCHMARK(BM_ReadAfterStart)
    ->ArgNames({"pilots", "read", "latest"})
    ->ArgsProduct({{70, 50'000}, {0, 1, 2}, {0}})
    ->Args({50'000, 2, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
