// The edit journal under the library lock: the driver backfill over 5,000 sessions of the signed-in
// account (250 distinct pilot names, every session linked through a journal edit), and the pending edits of each of 500
// drivers against a journal of 5,000 people edits. Each reports the longest time one library step
// held the lock ("lock_hold_ms").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/db/guards.hpp"
#include "library/connection.hpp"
#include "library/journal/backfill.hpp"
#include "library/journal/people_lookups.hpp"
#include "library/people.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
namespace journal = corvale_core::library::journal;
using corvale_core::Scope;
using corvale_core::TimeEvidence;

// 5,000 sessions over 250 names give each name 20 sessions. The backfill bench also compares its
// linked count with this number, so seeding and check change together.
constexpr int kSessions = 5'000;
constexpr int kPilots = 250;
constexpr int kPeople = 500;
// 500 people with 10 edits each make the 5,000 journal rows, and the listing must return exactly
// this product.
constexpr int kEditsPerPerson = 10;
// The seeded drivers, their edits, the stored account and the lookups all use this one scope, so
// the rows belong to the account that is asked about.
const Scope kScope{"https://cloud.example/api/v1", "user-1"};

// Throws on a failed statement, so a seeding error can't leave a short library to be measured. The
// number in a successful result is ignored.
void check(const std::expected<std::int64_t, db::Error>& result) {
  if (!result) throw std::runtime_error(result.error().message());
}

// One transaction holds all the inserts; without it SQLite would commit each row on its own.
// Session 257, for example, gets the pilot "Pilot7 Driver" (257 % 250) and the day 2024-05-27 (10
// + 257 % 20).
void seed_sessions(db::Connection& c) {
  db::Transaction tx(c);
  // ?1 fills both id and file_hash, so no two sessions share a hash.
  auto session = c.prepare(
      "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, pilot) "
      "VALUES (?1, 'Session', 'Circuit', ?2, '/s.xrk', 'xrk', ?1, ?3)");
  if (!session) throw std::runtime_error("prepare failed");
  for (int s = 0; s < kSessions; ++s) {
    // The day runs from 10 to 29, so it has two digits without padding.
    const std::string day = "2024-05-" + std::to_string(10 + s % 20);
    const std::string pilot = "Pilot" + std::to_string(s % kPilots) + " Driver";
    check(session->execute({"session-" + std::to_string(s), day, pilot}));
  }
  if (!tx.commit()) throw std::runtime_error("commit failed");
}

void seed_people_journal(db::Connection& c) {
  db::Transaction tx(c);
  auto driver = c.prepare(
      "INSERT INTO drivers (id, base_url, account_user_id, name, first_name, listed) VALUES (?1, ?2, ?3, ?1, ?1, 1)");
  // value and evidence hold JSON text, hence the double quotes inside the SQL string around text.
  auto edit = c.prepare(
      "INSERT INTO sync_journal (edit_id, record_type, record_id, group_name, value, evidence, source, created_at, "
      "base_url, account_user_id) VALUES (?1, 'driver', ?2, 'bio', '\"text\"', '{\"wall_ms\":1}', 'edit', "
      "'2024-05-01T00:00:00.000Z', ?3, ?4)");
  if (!driver || !edit) throw std::runtime_error("prepare failed");
  for (int p = 0; p < kPeople; ++p) {
    const std::string id = "driver-" + std::to_string(p);
    check(driver->execute({id, kScope.base_url, kScope.account_user_id}));
  }
  // Interleaved, as edits of many people arrive over time.
  for (int e = 0; e < kPeople * kEditsPerPerson; ++e) {
    // driver-7 gets edit-7, edit-507 and so on up to edit-4507, so one person's edits lie 500 rows
    // apart.
    check(edit->execute({"edit-" + std::to_string(e), "driver-" + std::to_string(e % kPeople), kScope.base_url,
                         kScope.account_user_id}));
  }
  if (!tx.commit()) throw std::runtime_error("commit failed");
}

// Runs the step under the library lock and keeps the longest hold.
template <typename F>
auto timed_step(const library::LibraryConnection& library, double& longest_ms, F&& step) {
  return library.with([&](db::Connection& c) {
    // The clock starts inside the callback, once the lock is held, so waiting for the lock doesn't
    // count.
    const auto start = std::chrono::steady_clock::now();
    auto result = step(c);
    const std::chrono::duration<double, std::milli> held = std::chrono::steady_clock::now() - start;
    longest_ms = std::max(longest_ms, held.count());
    return result;
  });
}

void BM_BackfillDriversFrom5000Sessions(benchmark::State& state) {
  testkit::TempDir dir("corvale-bench");
  const auto original = dir / "seeded.sqlite";
  const auto path = dir / "library.sqlite";
  testkit::seed_library_file(original, [](db::Connection& c) {
    seed_sessions(c);
    if (!library::store_sync_scope(c, kScope)) throw std::runtime_error("the account was not stored");
  });
  double longest_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The backfill writes to the library, so each iteration gets a copy of the seeded file, made
    // while the timer is paused.
    library::LibraryConnection library = testkit::open_library_copy(original, path);
    state.ResumeTiming();
    auto linked = timed_step(library, longest_ms, [](db::Connection& c) {
      auto outcome = journal::backfill_drivers_from_pilots(c, kScope, TimeEvidence{1'700'000'000'000, 1, "boot", {}});
      // A failed backfill and a short count both come out as false, which the check below turns
      // into a skipped run.
      return outcome && outcome->sessions_linked == static_cast<std::size_t>(kSessions);
    });
    if (!linked || !*linked) state.SkipWithError("the backfill did not link every session");
  }
  state.counters["lock_hold_ms"] = longest_ms;
}
BENCHMARK(BM_BackfillDriversFrom5000Sessions)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ListPendingEditsOf500People(benchmark::State& state) {
  testkit::TempDir dir("corvale-bench");
  auto opened = library::open_library(dir / "library.sqlite");
  if (!opened) throw std::runtime_error(opened.error().to_string());
  // Seeding needs the bare connection, so it comes before the move into LibraryConnection. The
  // measured step only lists, so one library serves all iterations.
  seed_people_journal(*opened);
  library::LibraryConnection library(std::move(*opened));
  double longest_ms = 0;
  for (auto _ : state) {
    auto listed = timed_step(library, longest_ms, [](db::Connection& c) -> std::expected<std::size_t, db::LibraryError> {
      std::size_t edits = 0;
      // All 500 lookups run in a single hold, so lock_hold_ms here is the time of the whole loop,
      // not of one person's lookup.
      for (int p = 0; p < kPeople; ++p) {
        auto pending = journal::list_pending_people_edits(c, kScope, "driver", "driver-" + std::to_string(p));
        if (!pending) return std::unexpected(std::move(pending.error()));
        edits += pending->size();
      }
      return edits;
    });
    if (!listed || *listed != static_cast<std::size_t>(kPeople * kEditsPerPerson)) {
      state.SkipWithError("the listing missed edits");
    }
  }
  // The longest hold of all iterations, not their mean.
  state.counters["lock_hold_ms"] = longest_ms;
}
BENCHMARK(BM_ListPendingEditsOf500People)->Unit(benchmark::kMillisecond);

}  // namespace
