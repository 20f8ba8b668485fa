// The journal's exchange with the cloud, each against a plain reference measured in the same run:
//
//   BM_ApplyPageOf500Records/<sessions>  one change-feed page of 500 session records (two groups
//       each) applied to a team's library of 500 or 50,000 logged sessions, all with cloud ids,
//       against 500 plain UPDATEs of the same sessions' columns in one transaction on a copy of
//       the same library ("reference_ms"; "ratio", target 3 or less). The page is one hold of the
//       library lock ("lock_hold_ms", target under 200 ms).
//   BM_Push10000PendingEdits  10,000 pending edits of 500 cloud sessions pushed to a journal server
//       on the loopback interface, against a plain HTTP client posting the same request bodies to
//       a fresh server of the same sessions ("post_ms") plus the deletion of the 10,000 journal rows,
//       one statement each, in one transaction ("delete_ms"); "ratio" is the push over their sum
//       (target 5 or less). It reports the push requests ("requests"), the reads of record versions
//       ("version_reads"), the library's commits during the push ("commits", target: at most one per
//       batch step and one per answer; each batch step after an answer shares the answer's commit:
//       one per answer, one for the first batch step and one for the device id that the first push
//       makes) and the longest hold of the library lock that a reader waited out
//       ("lock_hold_ms", target under 100 ms), as a reader polling the lock every millisecond sees
//       it. It also reports the connections the push opened ("connections"). The journal server
//       sends small writes at once (TCP_NODELAY) in BM_Push10000PendingEdits/nagle:0, and leaves
//       Nagle's algorithm on, as many servers do, in /nagle:1: there a small answer's body waits
//       for the acknowledgement of its head, which a client whose kernel delays it (as it soon does
//       on a kept connection) pays on every answer, about 40 ms. The reference's server is of the
//       same kind.

#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/db/guards.hpp"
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
namespace fs = std::filesystem;
namespace json = corvale_core::json;
namespace journal = corvale_core::library::journal;
using corvale_core::Scope;
using corvale_core::TimeEvidence;
using corvale_core::library::LibraryConnection;
using Clock = std::chrono::steady_clock;

constexpr int kPageRecords = 500;
constexpr int kPushSessions = 500;
constexpr int kPendingEdits = 10'000;
const Scope kScope{"https://cloud.example/api/v1", "user-1"};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- A team's library with cloud sessions ----

// The cloud id of the n-th session (from 0), in the cloud's UUID form.
std::string cloud_id(std::int64_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "c10d0000-0000-4000-8000-%012lld", static_cast<long long>(n));
  return text;
}

// A library of `sessions` logged sessions (five laps each, on 40 tracks, of 10 loggers), every one
// uploaded: its cloud id from cloud_id(n) and sync state 'uploaded'.
fs::path team_library(const fs::path& folder, std::int64_t sessions) {
  const fs::path file = folder / ("team-" + std::to_string(sessions) + ".sqlite");
  if (fs::exists(file)) return file;
  testkit::seed_library_file(file, [&](db::Connection& c) {
    testkit::seed_logged_sessions(c, {.sessions = sessions});
    db::Transaction tx(c);
    auto ids = c.prepare("SELECT id FROM sessions ORDER BY id");
    auto rows = ids->query({}, [](const db::Row& row) { return row.text(0); });
    auto upload = c.prepare("UPDATE sessions SET cloud_id = ?1, sync_state = 'uploaded' WHERE id = ?2");
    if (!rows || !upload) throw std::runtime_error("the sessions could not be read");
    for (std::size_t n = 0; n < rows->size(); ++n) {
      if (!upload->execute({cloud_id(static_cast<std::int64_t>(n)), (*rows)[n]})) {
        throw std::runtime_error("a cloud id was not stored");
      }
    }
    if (!tx.commit()) throw std::runtime_error("commit failed");
  });
  return file;
}

// ---- The page apply ----

// The sessions a page names: 500 spread over the whole library.
std::vector<std::int64_t> paged_sessions(std::int64_t sessions) {
  std::vector<std::int64_t> picked;
  const std::int64_t step = std::max<std::int64_t>(1, sessions / kPageRecords);
  for (std::int64_t n = 0; n < sessions && static_cast<int>(picked.size()) < kPageRecords; n += step) {
    picked.push_back(n);
  }
  return picked;
}

corvale_core::PullPage page_of_sessions(const std::vector<std::int64_t>& picked) {
  corvale_core::PullPage page;
  page.scope = kScope;
  page.horizon = "h-1";
  page.complete = true;
  for (std::int64_t n : picked) {
    corvale_core::FeedRecord record{"session", cloud_id(n), cloud_id(n), 3, {}, std::nullopt};
    const json::JsonValue stamp = json::JsonObject({{"edit_device", "web"},
                                                    {"edit_id", "018f0000-0000-7000-8000-000000000001"},
                                                    {"edit_time", "2024-05-01T10:00:00.000Z"}});
    record.groups.insert_or_assign("label",
                                   json::JsonObject({{"stamp", stamp}, {"value", "Cloud " + std::to_string(n)}}));
    record.groups.insert_or_assign("weather", json::JsonObject({{"stamp", stamp}, {"value", "wet"}}));
    page.records.push_back(std::move(record));
  }
  return page;
}

// The same change as plain statements: one UPDATE per session, by its id, in one transaction.
double plain_updates_ms(db::Connection& c, const std::vector<std::int64_t>& picked) {
  auto ids = c.prepare("SELECT id FROM sessions ORDER BY id");
  auto all = ids->query({}, [](const db::Row& row) { return row.text(0); });
  if (!all) throw std::runtime_error("the sessions could not be read");
  const auto start = Clock::now();
  db::Transaction tx(c);
  auto update = c.prepare("UPDATE sessions SET label = ?1, weather = 'wet' WHERE id = ?2");
  if (!update) throw std::runtime_error("prepare failed");
  for (std::int64_t n : picked) {
    if (!update->execute({"Cloud " + std::to_string(n), (*all)[static_cast<std::size_t>(n)]})) {
      throw std::runtime_error("an update failed");
    }
  }
  if (!tx.commit()) throw std::runtime_error("commit failed");
  return ms_since(start);
}

void BM_ApplyPageOf500Records(benchmark::State& state) {
  static testkit::TempDir dir("corvale-bench-page");
  const std::int64_t sessions = state.range(0);
  const fs::path seeded = team_library(dir.path(), sessions);
  const auto picked = paged_sessions(sessions);
  const auto page = page_of_sessions(picked);
  double apply_ms = 0;
  double reference_ms = 0;
  double longest_ms = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path copy = dir.path() / ("round" + std::to_string(round++) + ".sqlite");
    auto library = testkit::open_library_copy(seeded, copy);
    state.ResumeTiming();
    const auto start = Clock::now();
    auto applied = library.with(
        [&](db::Connection& c) { return journal::pull_change_feed_page(c, page, journal::PulledPeople{}); });
    const double held = ms_since(start);
    if (!applied || applied->records != static_cast<std::uint64_t>(kPageRecords) ||
        applied->shown != static_cast<std::uint64_t>(2 * kPageRecords)) {
      state.SkipWithError("the page was not applied");
      return;
    }
    state.PauseTiming();
    apply_ms += held;
    longest_ms = std::max(longest_ms, held);
    {
      const fs::path plain = dir.path() / ("plain" + std::to_string(round) + ".sqlite");
      auto reference = testkit::open_library_copy(seeded, plain);
      reference_ms += *reference.with([&](db::Connection& c) { return plain_updates_ms(c, picked); });
    }
    state.ResumeTiming();
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["sessions"] = static_cast<double>(sessions);
  state.counters["apply_ms"] = apply_ms / rounds;
  state.counters["reference_ms"] = reference_ms / rounds;
  state.counters["ratio"] = apply_ms / reference_ms;
  state.counters["lock_hold_ms"] = longest_ms;
}
BENCHMARK(BM_ApplyPageOf500Records)->Arg(500)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- The push ----

// Counts the connection's commits while it lives.
class CommitCounter {
 public:
  explicit CommitCounter(const LibraryConnection& library) : library_(library) {
    (void)library_.with([this](db::Connection& c) { sqlite3_commit_hook(c.handle(), &CommitCounter::count, this); });
  }
  ~CommitCounter() {
    (void)library_.with([](db::Connection& c) { sqlite3_commit_hook(c.handle(), nullptr, nullptr); });
  }
  std::uint64_t commits() const { return commits_.load(); }

 private:
  static int count(void* self) {
    ++static_cast<CommitCounter*>(self)->commits_;
    return 0;
  }
  const LibraryConnection& library_;
  std::atomic<std::uint64_t> commits_ = 0;
};

// A reader that takes the library lock every millisecond and keeps the longest wait for it: the
// longest hold of the lock, as the window's reads see it.
class LockProbe {
 public:
  explicit LockProbe(const LibraryConnection& library)
      : thread_([this, &library] {
          while (!stop_.load()) {
            const auto asked = Clock::now();
            (void)library.with([](db::Connection&) { return 0; });
            longest_ms_ = std::max(longest_ms_, ms_since(asked));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  // Stops the reader; the longest wait.
  double stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return longest_ms_;
  }
  ~LockProbe() { stop(); }

 private:
  std::atomic<bool> stop_ = false;
  double longest_ms_ = 0;
  std::thread thread_;
};

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

// Posts each body in turn on one kept-alive connection, as a plain client does; the milliseconds.
double plain_posts_ms(const std::string& url, const std::vector<std::string>& bodies) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw std::runtime_error("curl could not start");
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Authorization: Bearer token");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard_body);
  const auto start = Clock::now();
  for (const std::string& body : bodies) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      throw std::runtime_error("a plain post failed");
    }
  }
  const double elapsed = ms_since(start);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return elapsed;
}

// Deletes every journal row, one statement per edit id, in one transaction; the milliseconds.
double delete_journal_ms(db::Connection& c) {
  auto ids = c.prepare("SELECT edit_id FROM sync_journal ORDER BY seq");
  auto all = ids->query({}, [](const db::Row& row) { return row.text(0); });
  if (!all || all->size() != static_cast<std::size_t>(kPendingEdits)) throw std::runtime_error("the journal is short");
  const auto start = Clock::now();
  db::Transaction tx(c);
  auto remove = c.prepare("DELETE FROM sync_journal WHERE edit_id = ?1");
  if (!remove) throw std::runtime_error("prepare failed");
  for (const std::string& id : *all) {
    if (!remove->execute({id})) throw std::runtime_error("a delete failed");
  }
  if (!tx.commit()) throw std::runtime_error("commit failed");
  return ms_since(start);
}

struct JournalServer {
  testkit::FakeCloud cloud;
  testkit::JournalCloud journal{cloud, 500};

  explicit JournalServer(testkit::SmallWrites small_writes) : cloud("/api/v1", small_writes) {
    for (int i = 0; i < kPushSessions; ++i) journal.add_session(cloud_id(i));
  }
};

void BM_Push10000PendingEdits(benchmark::State& state) {
  testkit::TempDir dir;
  const auto seeded = dir.path() / "seeded.sqlite";
  testkit::seed_library_file(seeded, [](db::Connection& c) {
    for (int i = 0; i < kPushSessions; ++i) {
      testkit::seed_session(c, "s-" + std::to_string(i), {{"cloud_id", cloud_id(i)}, {"label", "Local"}});
    }
    for (int e = 0; e < kPendingEdits; ++e) {
      TimeEvidence when{1'700'000'000'000 + e, std::nullopt, std::nullopt, std::nullopt};
      auto edited = journal::edit_session_group(c, "s-" + std::to_string(e % kPushSessions), "label",
                                                json::JsonValue("Edit " + std::to_string(e)), when);
      if (!edited) throw std::runtime_error(journal::to_string(edited.error()));
    }
  });
  const auto small_writes = state.range(0) == 1 ? testkit::SmallWrites::held_for_ack : testkit::SmallWrites::sent_at_once;
  double push_ms = 0;
  double post_ms = 0;
  double delete_ms = 0;
  double longest_ms = 0;
  std::uint64_t requests = 0;
  std::size_t connections = 0;
  std::uint64_t commits = 0;
  std::size_t version_reads = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    JournalServer server(small_writes);
    server.cloud.on("GET", "/api/v1/health",
                    testkit::FakeReply::json(200, R"({"release":"9.0.0","min_desktop":"2.0.0"})"));
    corvale_desktop::cloud::ServerCompatState compat;
    compat.start_release_check_base(server.cloud.base_url());
    corvale_desktop::cloud::fetch_server_health(compat);
    const std::size_t health_connections = server.cloud.connections();
    auto client = corvale_desktop::cloud::build_cloud_client(server.cloud.base_url(), "token", "user-1",
                                                             corvale_desktop::cloud::kPassTimeouts);
    auto library = testkit::open_library_copy(seeded, dir.path() / ("push" + std::to_string(round++) + ".sqlite"));
    std::optional<CommitCounter> counter(std::in_place, library);
    std::optional<LockProbe> probe(std::in_place, library);
    state.ResumeTiming();
    const auto start = Clock::now();
    const auto pushed = corvale_desktop::sync::push_journal_edits(library, compat, client, [] { return true; });
    const double elapsed = ms_since(start);
    state.PauseTiming();
    longest_ms = std::max(longest_ms, probe->stop());
    probe.reset();
    commits = counter->commits();
    counter.reset();
    if (pushed.edits_applied + pushed.edits_lost != static_cast<std::uint64_t>(kPendingEdits)) {
      state.SkipWithError("not every edit was answered");
      return;
    }
    push_ms += elapsed;
    requests = pushed.requests;
    connections = server.cloud.connections() - health_connections;
    version_reads = std::ranges::count_if(server.cloud.requests(), [](const auto& request) {
      return request.path.starts_with("/api/v1/sync/versions/");
    });
    std::vector<std::string> bodies;
    for (const auto& request : server.cloud.requests_to("POST", "/api/v1/sync/push")) bodies.push_back(request.body);
    {
      JournalServer plain(small_writes);
      post_ms += plain_posts_ms(plain.cloud.base_url() + "/sync/push", bodies);
    }
    {
      auto copy = testkit::open_library_copy(seeded, dir.path() / ("delete" + std::to_string(round) + ".sqlite"));
      delete_ms += *copy.with([](db::Connection& c) { return delete_journal_ms(c); });
    }
    state.ResumeTiming();
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["edits"] = kPendingEdits;
  state.counters["push_ms"] = push_ms / rounds;
  state.counters["post_ms"] = post_ms / rounds;
  state.counters["delete_ms"] = delete_ms / rounds;
  state.counters["ratio"] = push_ms / (post_ms + delete_ms);
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["connections"] = static_cast<double>(connections);
  state.counters["version_reads"] = static_cast<double>(version_reads);
  state.counters["commits"] = static_cast<double>(commits);
  state.counters["lock_hold_ms"] = longest_ms;
}
BENCHMARK(BM_Push10000PendingEdits)->ArgName("nagle")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
