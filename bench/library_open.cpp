// Opening the library: a current file (no migration), and a version-14 file holding 10,000 sessions
// (each with a class, a GPS shift and a manual clock offset waiting for the cloud, so 30,000 edits move
// into the journal) and 100,000 laps, upgraded to the current version.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/db/guards.hpp"
#include "library/connection.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace db = corvale_core::db;
namespace library = corvale_core::library;

constexpr int kSessions = 10'000;
constexpr int kLapsPerSession = 10;

void check(const std::expected<std::int64_t, db::Error>& result) {
  if (!result) throw std::runtime_error(result.error().message());
}

// Sessions with laps, inserted through prepared statements in one transaction.
void seed_sessions(db::Connection& c, bool waiting_edits) {
  db::Transaction tx(c);
  auto session = c.prepare(
      "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, "
      "class, class_sync_pending, class_updated_at, gps_offset_lat, gps_offset_lon, gps_offset_updated_at, "
      "sync_offset_source, sync_offset_ms, sync_offset_updated_at) "
      "VALUES (?1, 'Session', 'Circuit', '2024-05-01', '/s.xrk', 'xrk', ?1, ?2, ?3, ?4, ?5, ?6, ?4, ?7, ?8, "
      "?4)");
  auto lap = c.prepare("INSERT INTO laps (id, session_id, lap_number, lap_time_ms) VALUES (?1, ?2, ?3, ?4)");
  if (!session || !lap) throw std::runtime_error("prepare failed");
  for (int s = 0; s < kSessions; ++s) {
    const std::string id = "session-" + std::to_string(s);
    const std::string time = "2024-05-01T10:" + std::to_string(10 + s % 50) + ":00.000Z";
    if (waiting_edits) {
      check(session->execute({id, "race", 1, time, 0.00001 * s, -0.00002 * s, "manual", s}));
    } else {
      check(session->execute({id, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}));
    }
    for (int l = 1; l <= kLapsPerSession; ++l) {
      check(lap->execute({id + "-lap-" + std::to_string(l), id, l, 60'000 + l}));
    }
  }
  if (!tx.commit()) throw std::runtime_error("commit failed");
}

void BM_OpenCurrentLibrary(benchmark::State& state) {
  testkit::TempDir dir("corvale-bench");
  const auto path = dir / "library.sqlite";
  {
    auto c = library::open_library(path);
    if (!c) throw std::runtime_error(c.error().to_string());
    seed_sessions(*c, false);
  }
  // Closing (with its checkpoint) is left out of the timing: the program never closes the library.
  std::optional<std::expected<db::Connection, db::LibraryError>> opened;
  for (auto _ : state) {
    state.PauseTiming();
    opened.reset();
    state.ResumeTiming();
    opened.emplace(library::open_library(path));
    if (!*opened) {
      state.SkipWithError(opened->error().to_string().c_str());
      break;
    }
  }
}
BENCHMARK(BM_OpenCurrentLibrary)->Unit(benchmark::kMillisecond);

void BM_UpgradeVersion14Library(benchmark::State& state) {
  testkit::TempDir dir("corvale-bench");
  const auto original = dir / "version14.sqlite";
  const auto path = dir / "library.sqlite";
  {
    auto c = testkit::library_at_version(original, 14);
    seed_sessions(c, true);
  }
  std::optional<std::expected<db::Connection, db::LibraryError>> opened;
  for (auto _ : state) {
    state.PauseTiming();
    opened.reset();
    testkit::copy_library_file(original, path);
    state.ResumeTiming();
    opened.emplace(library::open_library(path));
    if (!*opened) {
      state.SkipWithError(opened->error().to_string().c_str());
      break;
    }
  }
}
BENCHMARK(BM_UpgradeVersion14Library)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
