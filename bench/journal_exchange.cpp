// The journal's exchange with the cloud: applying one change-feed page of 500 session records
// (the longest library lock hold, "lock_hold_ms"), and pushing 10,000 pending edits to a journal
// server on the loopback interface (the whole push, with its push requests, "requests", and its
// reads of record versions, "version_reads").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "cloud/server_check.hpp"
#include "library/connection.hpp"
#include "library/journal/pull.hpp"
#include "library/journal/session_values.hpp"
#include "sync/journal_push.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/journal_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace db = corvale_core::db;
namespace json = corvale_core::json;
namespace journal = corvale_core::library::journal;
using corvale_core::Scope;
using corvale_core::TimeEvidence;

constexpr int kPageRecords = 500;
constexpr int kPushSessions = 500;
constexpr int kPendingEdits = 10'000;
const Scope kScope{"https://cloud.example/api/v1", "user-1"};

std::string cloud_id(int i) { return "c-" + std::to_string(i); }

void seed_cloud_sessions(db::Connection& c, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string id = "s-" + std::to_string(i);
    const std::string cloud = cloud_id(i);
    testkit::seed_session(c, id, {{"cloud_id", cloud}, {"label", "Local"}});
  }
}

corvale_core::PullPage page_of_sessions() {
  corvale_core::PullPage page;
  page.scope = kScope;
  page.horizon = "h-1";
  page.complete = true;
  for (int i = 0; i < kPageRecords; ++i) {
    corvale_core::FeedRecord record{"session", cloud_id(i), cloud_id(i), 3, {}, std::nullopt};
    const json::JsonValue stamp = json::JsonObject({{"edit_device", "web"},
                                                    {"edit_id", "018f0000-0000-7000-8000-000000000001"},
                                                    {"edit_time", "2024-05-01T10:00:00.000Z"}});
    record.groups.insert_or_assign("label",
                                   json::JsonObject({{"stamp", stamp}, {"value", "Cloud " + std::to_string(i)}}));
    record.groups.insert_or_assign("weather", json::JsonObject({{"stamp", stamp}, {"value", "wet"}}));
    page.records.push_back(std::move(record));
  }
  return page;
}

void BM_ApplyPageOf500Records(benchmark::State& state) {
  testkit::TempDir dir;
  const auto seeded = dir.path() / "seeded.sqlite";
  testkit::seed_library_file(seeded, [](db::Connection& c) { seed_cloud_sessions(c, kPageRecords); });
  const auto page = page_of_sessions();
  double longest_ms = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto library = testkit::open_library_copy(seeded, dir.path() / ("round" + std::to_string(round++) + ".sqlite"));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto applied = library.with(
        [&](db::Connection& c) { return journal::pull_change_feed_page(c, page, journal::PulledPeople{}); });
    const std::chrono::duration<double, std::milli> held = std::chrono::steady_clock::now() - start;
    if (!applied || applied->records != static_cast<std::uint64_t>(kPageRecords)) {
      state.SkipWithError("the page was not applied");
      return;
    }
    longest_ms = std::max(longest_ms, held.count());
  }
  state.counters["lock_hold_ms"] = longest_ms;
}
BENCHMARK(BM_ApplyPageOf500Records)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Push10000PendingEdits(benchmark::State& state) {
  testkit::TempDir dir;
  const auto seeded = dir.path() / "seeded.sqlite";
  testkit::seed_library_file(seeded, [](db::Connection& c) {
    seed_cloud_sessions(c, kPushSessions);
    for (int e = 0; e < kPendingEdits; ++e) {
      TimeEvidence when{1'700'000'000'000 + e, std::nullopt, std::nullopt, std::nullopt};
      auto edited = journal::edit_session_group(c, "s-" + std::to_string(e % kPushSessions), "label",
                                                json::JsonValue("Edit " + std::to_string(e)), when);
      if (!edited) throw std::runtime_error(journal::to_string(edited.error()));
    }
  });
  std::uint64_t requests = 0;
  std::size_t version_reads = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testkit::FakeCloud cloud;
    testkit::JournalCloud server(cloud, 500);
    for (int i = 0; i < kPushSessions; ++i) server.add_session(cloud_id(i));
    cloud.on("GET", "/api/v1/health", testkit::FakeReply::json(200, R"({"release":"9.0.0","min_desktop":"2.0.0"})"));
    corvale_desktop::cloud::ServerCompatState compat;
    compat.start_release_check_base(cloud.base_url());
    corvale_desktop::cloud::fetch_server_health(compat);
    auto client = corvale_desktop::cloud::build_cloud_client(cloud.base_url(), "token", "user-1",
                                                      corvale_desktop::cloud::kPassTimeouts);
    auto library = testkit::open_library_copy(seeded, dir.path() / ("push" + std::to_string(round++) + ".sqlite"));
    state.ResumeTiming();
    const auto pushed = corvale_desktop::sync::push_journal_edits(library, compat, client, [] { return true; });
    if (pushed.edits_applied + pushed.edits_lost != static_cast<std::uint64_t>(kPendingEdits)) {
      state.SkipWithError("not every edit was answered");
      return;
    }
    requests = pushed.requests;
    version_reads = std::ranges::count_if(
        cloud.requests(), [](const auto& request) { return request.path.starts_with("/api/v1/sync/versions/"); });
  }
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["version_reads"] = static_cast<double>(version_reads);
  state.counters["edits"] = kPendingEdits;
}
BENCHMARK(BM_Push10000PendingEdits)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
