// The listing of cloud sessions not on this computer at its bound: 100 pages of 500 entries from
// the fake cloud on loopback, each page with its fingerprints, classified against a library of
// 10,000 sessions. Reports the time of one whole listing and how far the resident memory rose.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cloud/server_check.hpp"
#include "cloud/sessions/listing.hpp"
#include "library/connection.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using namespace corvale_desktop;
namespace down = corvale_desktop::cloud::sessions;

// The key is passed with its colon, as in "VmRSS:"; the number is parsed from one character past
// it, where stoull skips the remaining blanks and stops before the unit. A key that is not found
// gives 0.
std::uint64_t status_kb(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

std::string id_of(std::size_t n) {
  // 24 characters of fixed prefix, 12 zero-padded digits and the terminating null make 37; a
  // number of more than 12 digits would be cut off.
  char text[37];
  std::snprintf(text, sizeof text, "dddddddd-0000-4000-8000-%012zu", n);
  return text;
}

void BM_CloudSessionsNotHere50k(benchmark::State& state) {
  testkit::TempDir dir;
  testkit::FakeCloud cloud;
  cloud::ServerCompatState compat;
  cloud.on("GET", "/api/v1/health", testkit::FakeReply::json(200, R"({"release":"9.0.0","min_desktop":"2.0.0"})"));
  compat.start_release_check_base(cloud.base_url());
  cloud::fetch_server_health(compat);
  cloud::CloudState cloud_state;
  cloud::set_signed_in_state(cloud_state, cloud::CloudSignIn{cloud.base_url(), "a@b.c", "A", "u", "t", std::nullopt}, false);
  corvale_core::library::LibraryConnection library(testkit::new_library(dir / "library.sqlite"));
  (void)library.with([](corvale_core::db::Connection& c) {
    // One transaction around all the inserts, so that the 10,000 rows do not each pay for a commit
    // of their own.
    testkit::run_sql(c, "BEGIN");
    for (std::size_t n = 0; n < 50'000; n += 5) {
      // Every fifth listed id gets a local session (n = 0, 5, ... 49,995), so 40,000 of the 50,000
      // entries have no local row with their cloud id. The string behind the view is a temporary
      // that lives until this call returns.
      testkit::seed_session(c, "local-" + std::to_string(n), {{"cloud_id", std::string_view(id_of(n))}});
    }
    testkit::run_sql(c, "COMMIT");
  });
  // Both replies of a page carry the same ids in the same order: entry 3 of page 2 is number 1003
  // in each, with the file hash "h1003".
  for (std::size_t p = 0; p < 100; ++p) {
    std::string items = R"({"pagination":{"total_pages":100},"sessions":[)";
    std::string prints = R"({"truncated":false,"sessions":[)";
    for (std::size_t i = 0; i < 500; ++i) {
      const std::string id = id_of(p * 500 + i);
      items += std::string(i ? "," : "") + R"({"id":")" + id +
               R"(","name":"Heat","track_name":"Lonato","session_date":"2024-03-01","lap_count":12,"pilot":"P"})";
      prints += std::string(i ? "," : "") + R"({"id":")" + id + R"(","file_hash":"h)" + std::to_string(p * 500 + i) + "\"}";
    }
    cloud.then("GET", "/api/v1/sessions", testkit::FakeReply::json(200, items + "]}"));
    cloud.then("GET", "/api/v1/mobile/sessions/fingerprints", testkit::FakeReply::json(200, prints + "]}"));
  }
  std::uint64_t rise_kb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    cloud.clear_requests();
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    // Read after the peak was reset and before the clock resumes, so the seeding and the scripted
    // replies already in memory do not count towards the rise.
    const std::uint64_t before = status_kb("VmRSS:");
    state.ResumeTiming();
    auto list = down::list_cloud_sessions_not_here(library, cloud_state, {}, 100, compat);
    state.PauseTiming();
    rise_kb = std::max(rise_kb, status_kb("VmHWM:") - before);
    if (!list || list->cloud_total != 50'000) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("the listing did not read 50,000 entries");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["peak_rise_MiB"] = static_cast<double>(rise_kb) / 1024.0;
}
// One listing: the fake cloud serves each scripted page once.
BENCHMARK(BM_CloudSessionsNotHere50k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
