// "Make drivers from the pilots named in sessions" (backfill_drivers_from_pilots) over a signed-in
// library whose sessions each name a pilot of their own ("pilots" sessions, 5 laps each, 40
// tracks), against the plain statements that add as many drivers and link as many sessions.
//
//   BM_DriverBackfill/pilots:N  each round copies the library afresh and runs, in turn: the reference
//                               ("plain"): one statement that adds a driver row for each pilot and
//                               one that links each session to it, rolled back; then the backfill
//                               itself ("backfill"), its drivers, their journal records and the
//                               sessions' journal edits in its one savepoint (target: within 10 s at
//                               50,000 pilots). Each figure as <name>_min_ms and <name>_median_ms
//                               over the rounds; every round checks that each pilot got a driver
//                               and each session its link.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "library/journal/backfill.hpp"
#include "library/journal/evidence.hpp"
#include "library/people.hpp"
#include "base/runtime/clock.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace library = corvale_core::library;
namespace journal = corvale_core::library::journal;
namespace db = corvale_core::db;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
const corvale_core::Scope kScope{"https://cloud.example/api/v1", "user-1"};

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

double ms_since(Clock::time_point started) {
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

void BM_DriverBackfill(benchmark::State& state) {
  (void)corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
  const std::int64_t pilots = state.range(0);
  testkit::TempDir dir{"corvale-bench-driver-backfill"};
  const auto seeded = dir / "seeded.sqlite";
  testkit::seed_library_file(seeded, [&](db::Connection& c) {
    testkit::seed_logged_sessions(c, {.sessions = pilots, .tracks = 40, .laps = 5});
    testkit::run_sql(c, "UPDATE sessions SET pilot = 'Pilot ' || rowid || ' Driver' || (rowid % 97)");
    if (!library::store_sync_scope(c, kScope)) std::abort();
  });
  std::map<std::string, std::vector<double>> ms;
  bool linked = true;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      auto library_copy = testkit::open_library_copy(seeded, dir / "library.sqlite");
      auto round_done = library_copy.with([&](db::Connection& c) -> std::expected<void, db::LibraryError> {
        auto started = Clock::now();
        testkit::run_sql(
            c,
            "SAVEPOINT plain;"
            "INSERT INTO drivers (id, base_url, account_user_id, name, first_name, listed, created_at, downloaded_at) "
            "SELECT 'plain-' || rowid, 'https://cloud.example/api/v1', 'user-1', pilot, pilot, 1, "
            "strftime('%Y-%m-%dT%H:%M:%fZ','now'), strftime('%Y-%m-%dT%H:%M:%fZ','now') FROM sessions;"
            "UPDATE sessions SET driver_id = 'plain-' || rowid;"
            "ROLLBACK TO plain; RELEASE plain");
        ms["plain"].push_back(ms_since(started));

        const auto now = journal::clock_evidence(*corvale_core::runtime::system_clock());
        started = Clock::now();
        auto outcome = journal::backfill_drivers_from_pilots(c, kScope, now);
        ms["backfill"].push_back(ms_since(started));
        linked = linked && outcome && std::cmp_equal(outcome->drivers, pilots) &&
                 std::cmp_equal(outcome->sessions_linked, pilots) &&
                 testkit::query_int(c, "SELECT COUNT(*) FROM sessions WHERE driver_id IS NULL") == 0;
        return {};
      });
      if (!round_done) std::abort();
    }
  }
  if (!linked) state.SkipWithError("a pilot without a driver or a session without its link");
  for (const auto& [name, values] : ms) {
    state.counters[name + "_min_ms"] = *std::ranges::min_element(values);
    state.counters[name + "_median_ms"] = median(values);
  }
}
BENCHMARK(BM_DriverBackfill)->ArgName("pilots")->Arg(2'000)->Arg(10'000)->Arg(50'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
