// Library reads of a stored session of 30 laps at 25 Hz with 20 channels besides time and position
// (about 45,000 samples a channel), in a real library file: the session detail, the session
// telemetry (chart selection within 25,000 points) and the GPS track. Each reports its time and
// how far the peak resident size grew over the resident size before it ran.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "library/connection.hpp"
#include "library/read.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/process_status.hpp"
#include "testkit/telemetry_laps.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace library = corvale_core::library;
namespace db = corvale_core::db;

constexpr std::string_view kSession = "5e55105e-0000-4000-8000-000000000001";
constexpr std::string_view kTrack = "7ac07ac0-0000-4000-8000-000000000001";

// The library file with the session, made once for all the benchmarks.
struct StoredSession {
  testkit::TempDir dir;
  std::optional<db::Connection> connection;

  StoredSession() {
    auto opened = library::open_library(dir / "library.sqlite");
    if (!opened) std::abort();
    connection.emplace(std::move(*opened));
    const testkit::TrackOutline track = testkit::TrackOutline::oval({45.0, 9.0}, 300.0, 50.0);
    testkit::run_sql(*connection, "BEGIN");
    testkit::seed_track(*connection, kTrack, {{"city", "Lonato"}, {"short_name", "SWK"}});
    testkit::StoredLapSpec each;
    each.start_time_s = 1'714'557'600.0;
    each.speed_mps = track.length_m() / 60.0;
    each.rate_hz = 25.0;
    each.channels = 20;
    testkit::seed_driven_session(*connection, kSession, track, 30, each, 1,
                                 {{"track_id", kTrack}, {"gps_start_utc", "2024-05-01T10:00:00.000Z"},
                                  {"metadata", R"({"time":"10:00:00","vehicle":"Kart","duration":1800.0})"}});
    testkit::run_sql(*connection, "UPDATE laps SET sector_times = json_array(20000 + lap_number, 19000, 21000)");
    testkit::run_sql(*connection, "COMMIT");
  }
};

StoredSession& stored() {
  static StoredSession session;
  return session;
}

// Runs the read once per iteration and reports the growth of the peak resident size.
template <typename Read>
void measure(benchmark::State& state, Read read) {
  db::Connection& c = *stored().connection;
  read(c);  // warm the page cache
  testkit::reset_peak_resident_size();
  const double before = testkit::process_status_bytes("VmRSS");
  for (auto _ : state) {
    auto result = read(c);
    if (!result || !*result) {
      state.SkipWithError("the read failed");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["peak_rss_growth_MB"] = (testkit::process_status_bytes("VmHWM") - before) / 1e6;
}

void BM_SessionDetail(benchmark::State& state) {
  measure(state, [](db::Connection& c) { return library::read_session_detail(c, kSession); });
}
BENCHMARK(BM_SessionDetail)->Unit(benchmark::kMillisecond);

void BM_SessionTelemetry(benchmark::State& state) {
  measure(state, [&](db::Connection& c) {
    auto read = library::read_session_telemetry(c, kSession, std::nullopt, true, std::nullopt);
    if (read && *read) state.counters["points"] = static_cast<double>((*read)->data.size());
    return read;
  });
}
BENCHMARK(BM_SessionTelemetry)->Unit(benchmark::kMillisecond);

void BM_SessionGpsTrack(benchmark::State& state) {
  measure(state, [&](db::Connection& c) {
    auto read = library::read_session_track_points(c, kSession);
    if (read && *read) state.counters["points"] = static_cast<double>((*read)->points.size());
    return read;
  });
}
BENCHMARK(BM_SessionGpsTrack)->Unit(benchmark::kMillisecond);

}  // namespace
