// The import's track candidates for one session against 2,000 stored tracks with footprints of
// 500 points each, read from a real library file: the candidate step (listing pass, query, rows,
// footprints, ranking) should take under 20 ms.
//
// Spread: the tracks lie on a grid over a region of about 1,000 km, 20 of them within 10 km of the
// session (9 within 3 km); once with SQLite's default page cache, once with 64 MB. Crowded: all
// 2,000 lie within 10 km, so every footprint is read and checked (the worst case).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "base/db/guards.hpp"
#include "library/schema.hpp"
#include "library/tracks.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace lib = corvale_core::library;

constexpr double kLat = 45.5;
constexpr double kLon = 9.2;
constexpr int kTracks = 2'000;
constexpr int kPoints = 500;

std::string track_id(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  return id;
}

// 500 points on a circle of 300 m around the position, as the cloud sends them.
std::string footprint_points(double lat, double lon) {
  std::string out = "[";
  const double metres_per_lon = 111'320.0 * std::cos(lat * std::numbers::pi / 180.0);
  for (int i = 0; i < kPoints; ++i) {
    const double a = 2.0 * std::numbers::pi * i / kPoints;
    char point[64];
    std::snprintf(point, sizeof point, "%s[%.7f,%.7f]", i ? "," : "", lat + 300.0 * std::sin(a) / 111'320.0,
                  lon + 300.0 * std::cos(a) / metres_per_lon);
    out += point;
  }
  return out + "]";
}

struct Library {
  testkit::TempDir dir;
  corvale_core::db::Connection connection;

  explicit Library(bool crowded)
      : connection(testkit::library_at_version(dir / "library.sqlite", lib::kSchemaVersion)) {
    corvale_core::db::Savepoint sp(connection, "seed_tracks");
    auto insert = connection.prepare(
        "INSERT INTO tracks (id, name, lat, lon, footprint_state, footprint_points, footprint_lap_m, "
        "footprint_radius_m, footprint_sessions, footprint_single_device) VALUES (?1, ?2, ?3, ?4, 'seeded', ?5, "
        "1885.0, 30.0, 4, 0)");
    for (int i = 0; i < kTracks; ++i) {
      double lat = 0.0;
      double lon = 0.0;
      if (crowded) {
        // Within 8 km: rings of tracks around the session.
        const double r = 8'000.0 * (i + 1) / kTracks;
        lat = kLat + r * std::sin(i) / 111'320.0;
        lon = kLon + r * std::cos(i) / 78'000.0;
      } else if (i < 20) {
        lat = kLat + (i * 400.0) / 111'320.0;  // 0 to 7.6 km north
        lon = kLon;
      } else {
        lat = 40.0 + (i % 45) * 0.25;  // a 45 x 44 grid, 0.25 degrees apart, away from the session
        lon = -2.0 + (i / 45) * 0.4;
        if (std::abs(lat - kLat) < 0.2 && std::abs(lon - kLon) < 0.3) lat += 1.0;
      }
      const std::string id = track_id(i);
      const std::string points = footprint_points(lat, lon);
      if (!insert->execute({id, "Track " + std::to_string(i), lat, lon, points})) std::abort();
    }
    if (!sp.release()) std::abort();
  }
};

void run(benchmark::State& state, bool crowded, bool large_cache = false) {
  Library library(crowded);
  // Every row is read up to alias_of, which the table stores after the large footprint text, so
  // the scan pages through the whole table; SQLite's default page cache (2 MB) holds a part of it.
  if (large_cache && !library.connection.execute_batch("PRAGMA cache_size = -65536")) std::abort();
  std::size_t found = 0;
  for (auto _ : state) {
    auto candidates = lib::load_track_candidates(library.connection, kLat, kLon);
    if (!candidates) state.SkipWithError("the candidate read failed");
    found = candidates->size();
    benchmark::DoNotOptimize(candidates);
  }
  state.counters["candidates"] = static_cast<double>(found);
}

void BM_TrackCandidatesSpread(benchmark::State& state) { run(state, false); }
void BM_TrackCandidatesSpreadLargeCache(benchmark::State& state) { run(state, false, true); }
void BM_TrackCandidatesCrowded(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_TrackCandidatesSpread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackCandidatesSpreadLargeCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackCandidatesCrowded)->Unit(benchmark::kMillisecond);

}  // namespace
