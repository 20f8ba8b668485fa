// The trash purge at its largest: 400 sessions due at once, each with 10 laps, one channel and 8 KiB
// of telemetry a lap (about 32 MiB of telemetry), deleted in the purge's one savepoint. Each
// iteration purges a fresh copy of the same library file; the time is the purge alone, the file's
// copy, its opening and its closing left out.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "base/time_text.hpp"
#include "library/connection.hpp"
#include "library/trash.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace db = corvale_core::db;
namespace library = corvale_core::library;

constexpr int kSessions = 400;
constexpr int kLapsPerSession = 10;
constexpr std::int64_t kDeletedMs = 1'717'243'200'000;  // 2024-06-01T12:00:00Z
constexpr std::int64_t kPurgeMs = kDeletedMs + 40LL * 86'400'000;

void seed_trash(db::Connection& c, const std::filesystem::path& sessions_dir) {
  if (!library::store_sessions_dir_setting(c, sessions_dir)) std::abort();
  testkit::run_sql(c, "BEGIN");
  for (int s = 0; s < kSessions; ++s) {
    testkit::seed_stored_session(c, sessions_dir, "session-" + std::to_string(s), kLapsPerSession);
  }
  testkit::run_sql(c, "UPDATE lap_telemetry SET n_samples = 2048, values_f4 = randomblob(8192)");
  testkit::run_sql(c, "UPDATE sessions SET created_at = '2024-05-01T00:00:00.000Z', deleted_at = '" +
                          corvale_core::format_millis_rfc3339(kDeletedMs) + "'");
  testkit::run_sql(c, "COMMIT");
}

void BM_PurgeTrashOf400Sessions(benchmark::State& state) {
  testkit::TempDir dir("corvale-bench-trash");
  const auto original = dir / "original.sqlite";
  const auto path = dir / "library.sqlite";
  testkit::seed_library_file(original, [&](db::Connection& c) { seed_trash(c, dir / "sessions"); });
  const auto now = corvale_core::from_unix_ms(kPurgeMs);
  std::optional<db::Connection> connection;
  for (auto _ : state) {
    state.PauseTiming();
    connection.reset();  // the previous copy closes outside the timing
    testkit::copy_library_file(original, path);
    auto opened = library::open_library(path);
    if (!opened) {
      state.SkipWithError(opened.error().to_string().c_str());
      break;
    }
    connection.emplace(std::move(*opened));
    state.ResumeTiming();
    auto outcome = library::purge_trash(*connection, *now);
    if (!outcome || outcome->purged != kSessions) {
      state.SkipWithError(outcome ? "not every session was purged" : outcome.error().to_string().c_str());
      break;
    }
  }
}
BENCHMARK(BM_PurgeTrashOf400Sessions)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
