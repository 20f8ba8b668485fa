// The local API's bulk assignment: one request giving 1,000 sessions a class, answered by the
// router under the library lock as the "api" scheme answers it (one journal edit per session, all
// in one transaction). Reports the longest time the request held the lock ("lock_hold_ms").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/db/guards.hpp"
#include "library/connection.hpp"
#include "seam/router.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace db = corvale_core::db;
namespace library = corvale_core::library;

// Seeds one library file, then has each iteration open a fresh copy and send it the same prebuilt
// body, so no run meets the classes an earlier one assigned. Seeding and body both number the
// sessions 1 to kSessions through session_id, and must keep doing so for the body to name exactly
// the stored rows.
constexpr int kSessions = 1'000;

std::string session_id(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

void seed_sessions(db::Connection& c) {
  db::Transaction tx(c);
  // ?1 is bound once and fills both id and file_hash, so the hashes differ from row to row as the
  // ids do.
  auto session = c.prepare(
      "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash) "
      "VALUES (?1, 'Session', 'Circuit', '2024-05-10', '/s.xrk', 'xrk', ?1)");
  if (!session) throw std::runtime_error("prepare failed");
  for (int s = 1; s <= kSessions; ++s) {
    if (!session->execute({session_id(s)})) throw std::runtime_error("insert failed");
  }
  if (!tx.commit()) throw std::runtime_error("commit failed");
}

std::string bulk_body() {
  std::string ids;
  // The comma goes before every id but the first, since JSON allows none after the last.
  for (int s = 1; s <= kSessions; ++s) ids += (s > 1 ? ",\"" : "\"") + session_id(s) + "\"";
  return R"({"class":"ok","session_ids":[)" + ids + "]}";
}

void BM_BulkAssignClassTo1000Sessions(benchmark::State& state) {
  testkit::TempDir dir("corvale-bench");
  const auto original = dir / "seeded.sqlite";
  const auto path = dir / "library.sqlite";
  testkit::seed_library_file(original, seed_sessions);
  const std::string body = bulk_body();
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  double longest_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Local to the iteration, so this copy closes before the next takes its path; the closing
    // counts in the benchmark's time but not in lock_hold_ms.
    library::LibraryConnection library = testkit::open_library_copy(original, path);
    state.ResumeTiming();
    auto answer = library.with([&](db::Connection& c) {
      // Read inside the callback, so a wait for the lock is left out of the hold.
      const auto start = std::chrono::steady_clock::now();
      auto routed = corvale_desktop::seam::route_api_request(c, "POST", "/api/v1/sessions/bulk-assign-class", "", bytes);
      const std::chrono::duration<double, std::milli> held = std::chrono::steady_clock::now() - start;
      longest_ms = std::max(longest_ms, held.count());
      return routed;
    });
    // The exact text also catches a request that succeeded but updated fewer than 1,000 sessions.
    if (!answer || answer->text() != R"({"updated":1000})") state.SkipWithError("the bulk assignment did not edit every session");
  }
  state.counters["lock_hold_ms"] = longest_ms;
}
BENCHMARK(BM_BulkAssignClassTo1000Sessions)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
