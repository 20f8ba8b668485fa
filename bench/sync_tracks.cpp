// The track pass against the fake cloud on loopback with 20 ms of latency on every request (200
// own tracks: list, info, neighbours, corners and sectors of each), and the store step of a pass of
// 500 tracks, which holds the library lock and the cloud-state lock for its whole run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "cloud/server_check.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "library/schema.hpp"
#include "sync/tracks.hpp"
#include "sync/tracks_store.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using namespace corvale_desktop;
namespace library = corvale_core::library;
namespace db = corvale_core::db;

// Pads the number to the 12 digits of a UUID's last group, so the text is always 36 characters and
// parses as an id: 7 ends in 000000000007.
std::string tid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "7ac07ac0-0000-4000-8000-%012d", n);
  return text;
}

// Members are destroyed in reverse order, so the folder, declared first, outlasts the library
// opened in it.
struct Bench {
  testkit::TempDir dir;
  library::LibraryConnection lib;
  testkit::FakeCloud cloud;
  cloud::ServerCompatState compat;
  cloud::CloudState state;
  cloud::CloudSignIn sign_in;

  // The health route has to be in place before the check reads it. With the check done and the
  // sign-in set here, neither falls within a benchmark's timing.
  Bench() : lib(testkit::library_at_version(dir / "library.sqlite", library::kSchemaVersion)) {
    cloud.on("GET", "/api/v1/health", testkit::FakeReply::json(200, R"({"release":"9.0.0","min_desktop":"2.0.0"})"));
    compat.start_release_check_base(cloud.base_url());
    cloud::fetch_server_health(compat);
    sign_in = {cloud.base_url(), "ana@example.com", "Ana", "u1", "tok", std::nullopt};
    cloud::set_signed_in_state(state, sign_in, false);
  }
};

void BM_TrackPass200TracksWith20msLatency(benchmark::State& state) {
  Bench bench;
  constexpr int kTracks = 200;
  std::string list = "[";
  for (int i = 0; i < kTracks; ++i) {
    const std::string id = tid(i);
    // The comma goes before every entry but the first, and the closing bracket is added when the
    // route is registered.
    list += (i ? "," : "") + std::string(R"({"id":")") + id + R"(","name":"Track )" + std::to_string(i) + "\"}";
    bench.cloud.on("GET", "/api/v1/tracks/" + id + "/info",
                   testkit::FakeReply::json(200, R"({"track":{"lat":45.)" + std::to_string(i) +
                                                     R"(,"lon":9.5,"start_finish_lat":45.0,"start_finish_lon":9.0,)"
                                                     R"("start_finish_heading_deg":90,"start_finish_width_m":10}})"));
    // Neighbours, corners and sectors answer with valid but empty JSON, so the pass is mostly
    // requests and waiting, with little to store.
    bench.cloud.on("GET", "/api/v1/tracks/" + id + "/neighbours", testkit::FakeReply::json(200, R"({"tracks":[]})"));
    bench.cloud.on("GET", "/api/v1/tracks/" + id + "/corners", testkit::FakeReply::json(200, "[]"));
    bench.cloud.on("GET", "/api/v1/tracks/" + id + "/sectors", testkit::FakeReply::json(200, "null"));
  }
  bench.cloud.on("GET", "/api/v1/tracks/mine", testkit::FakeReply::json(200, list + "]"));
  // Set after the Bench has read the server's health, so that read is not slowed.
  bench.cloud.delay_every_route(std::chrono::milliseconds(20));
  const cloud::CloudClient client = cloud::build_cloud_client(bench.sign_in.base_url, "tok", "u1", cloud::kPassTimeouts);
  std::size_t requests = 0;
  for (auto _ : state) {
    // Clears the set-up's health request, so the counter holds the pass's own requests alone.
    bench.cloud.clear_requests();
    auto outcome = sync::run_track_pass(bench.lib, client, bench.state, bench.sign_in, bench.compat);
    if (!outcome) state.SkipWithError(outcome.error().c_str());
    requests = bench.cloud.requests().size();
  }
  state.counters["requests"] = static_cast<double>(requests);
}
// Real time, because the pass mostly waits and CPU time would miss that. The list and four reads
// for each of 200 tracks make 801 requests, which one after another would wait 16.02 s. A single
// iteration keeps it to the first pass over a fresh library.
BENCHMARK(BM_TrackPass200TracksWith20msLatency)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The store step alone: the time both locks are held for a pass of 500 tracks.
void BM_StoreTrackPass500Tracks(benchmark::State& state) {
  Bench bench;
  sync::CloudTrackListing listing;
  listing.pass_id = "bench";
  // The same server and user as the sign-in handed to the store step below.
  listing.scope = {bench.cloud.base_url(), "u1"};
  for (int i = 0; i < 500; ++i) {
    // Dereferenced unchecked, as tid gives a well-formed UUID for every number used here.
    const auto id = *corvale_core::parse_uuid(tid(i));
    listing.track_records.push_back({.id = id, .name = "Track " + std::to_string(i), .lat = 45.0 + i * 0.01, .lon = 9.5,
                                     .start_finish = corvale_core::StartFinishLine{45.0, 9.0, 90.0, 10.0},
                                     .start_finish_source = "admin",
                                     .gps_shift = corvale_core::GpsShift{0.0001, 0.0002},
                                     .country = "IT", .country_code = "it", .city = "Lonato", .track_length_m = 1200});
    // Every list below carries the same id as the track record, so each track is listed, read,
    // named and has its footprint facts.
    listing.footprints.emplace_back(id, sync::TrackFootprintFacts{.state = "not_enough"});
    listing.namings.emplace_back(id, sync::CloudTrackNaming{"T" + std::to_string(i), "named", std::nullopt, false});
    listing.listed_ids.push_back(id);
    listing.read_ids.push_back(id);
  }
  // The listing and the library are shared by all rounds: the first stores into a fresh library,
  // later ones meet what earlier rounds left.
  for (auto _ : state) {
    auto stored = bench.lib.with([&](db::Connection& c) {
      return sync::apply_track_pass_signed_in(bench.state, bench.sign_in, c, listing, sync::ShiftSaves{});
    });
    // Three layers can fail: the library access, the store step and the value it returns. Testing
    // from the outside in keeps each dereference valid.
    if (!stored || !*stored || !**stored) state.SkipWithError("the store failed");
  }
}
BENCHMARK(BM_StoreTrackPass500Tracks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
