// The track list (list_my_tracks, which Tracks, Settings and the Library's track choices read) over a
// team's library: 50,000 sessions on 40 tracks with 5 laps each (250,000 laps), read after each kind
// of change that moves a track's figures, against the plain statement of the sessions' own per-track
// counts and last days in the same round.
//
//   BM_TrackListAfterEachChange  each round, in turn: the reference statement ("counts"), the list
//                                read afresh from every session and lap as it was read before it
//                                was kept ("full"), and the list read right after each change:
//                                a lap's time edited ("lap_time"), a lap made invalid
//                                ("lap_valid"), a session moved to another track ("moved"), a
//                                session to the trash and back ("trash", "restore"), a session
//                                imported with its laps ("import"), a session purged ("purge"),
//                                and no change ("kept"). Each figure is given as <name>_min_ms
//                                and <name>_median_ms over the rounds (target: every list read
//                                within 100 ms); every list read equals the full read.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "library/connection.hpp"
#include "library/queries.hpp"
#include "library/track_library.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace library = corvale_core::library;
namespace db = corvale_core::db;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kSessions = 50'000;
constexpr int kRounds = 9;

struct TeamLibrary {
  testkit::TempDir dir{"corvale-bench-track-list"};
  std::optional<db::Connection> connection;

  TeamLibrary() {
    (void)corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
    auto opened = library::open_library(dir / "library.sqlite");
    if (!opened) std::abort();
    connection.emplace(std::move(*opened));
    testkit::seed_logged_sessions(*connection, {.sessions = kSessions, .tracks = 40, .laps = 5});
    testkit::run_sql(*connection, "ANALYZE");
  }
};

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// The plain statement of the sessions' own per-track counts and last days.
bool read_counts(db::Connection& c) {
  auto rows = library::query_all(
      c,
      "SELECT track_id, COUNT(*), MAX(session_date) FROM sessions WHERE deleted_at IS NULL AND archived_at IS NULL "
      "GROUP BY track_id",
      {}, [](const db::Row& row) { return row.columns<std::optional<std::string>, std::int64_t, std::string>(); });
  return rows && !rows->empty();
}

struct Step {
  std::string name;
  std::string change;  // run before the timed read, untimed
};

void BM_TrackListAfterEachChange(benchmark::State& state) {
  static TeamLibrary team;
  db::Connection& c = *team.connection;
  const std::string session = "(SELECT id FROM sessions WHERE rowid = 100)";
  const std::string lap = "(SELECT rowid FROM laps WHERE session_id = " + session + " ORDER BY lap_number LIMIT 1)";
  int imported = 0;
  const auto import = [&] {
    const std::string n = std::to_string(++imported);
    const std::string id = "'bench-import-" + n + "'";
    return "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, track_id) "
           "VALUES (" + id + ", 'n', 't', '2030-01-01', '/bench/" + n + "', 'xrk', 'bench-" + n + "', "
           "(SELECT id FROM tracks ORDER BY rowid LIMIT 1 OFFSET 3));"
           "INSERT INTO laps (id, session_id, lap_number, lap_time_ms) VALUES ('bench-lap-" + n + "-1', " + id +
           ", 1, 41000), ('bench-lap-" + n + "-2', " + id + ", 2, 40500)";
  };
  std::map<std::string, std::vector<double>> ms;
  bool equal = true;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const std::vector<Step> steps{
          {"lap_time", "UPDATE laps SET lap_time_ms = lap_time_ms + CASE WHEN lap_time_ms % 2 = 0 THEN 1 ELSE -1 END "
                       "WHERE rowid = " + lap},
          {"lap_valid", "UPDATE laps SET is_valid = 1 - is_valid WHERE rowid = " + lap},
          {"moved", "UPDATE sessions SET track_id = (SELECT id FROM tracks WHERE id <> sessions.track_id ORDER BY "
                    "rowid LIMIT 1) WHERE rowid = 200"},
          {"trash", "UPDATE sessions SET deleted_at = '2030-01-01T00:00:00Z' WHERE rowid = 300"},
          {"restore", "UPDATE sessions SET deleted_at = NULL WHERE rowid = 300"},
          {"import", import()},
          {"purge", "DELETE FROM sessions WHERE rowid = " + std::to_string(400 + round)},
          {"kept", ""},
      };
      auto started = Clock::now();
      if (!read_counts(c)) std::abort();
      ms["counts"].push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      started = Clock::now();
      auto full = library::read_my_tracks_in_full(c);
      if (!full) std::abort();
      ms["full"].push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      for (const Step& step : steps) {
        if (!step.change.empty()) testkit::run_sql(c, step.change);
        started = Clock::now();
        auto listed = library::list_my_tracks(c);
        ms[step.name].push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        if (!listed) std::abort();
        equal = equal && *listed == library::read_my_tracks_in_full(c).value();
      }
    }
  }
  if (!equal) state.SkipWithError("a list read differs from the full read");
  for (const auto& [name, values] : ms) {
    state.counters[name + "_min_ms"] = *std::ranges::min_element(values);
    state.counters[name + "_median_ms"] = median(values);
  }
  state.counters["sessions"] = static_cast<double>(kSessions);
}
BENCHMARK(BM_TrackListAfterEachChange)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
