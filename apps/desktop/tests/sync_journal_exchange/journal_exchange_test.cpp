// Two computers edit the same cloud sessions and exchange their journals with one small journal
// server: both end with the same library, the conflicts are listed where a value was overwritten
// or lost, and a connection that drops in the middle of a push or a pull loses and doubles nothing.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/db/guards.hpp"
#include "base/log.hpp"
#include "cloud/server_check.hpp"
#include "library/journal/conflicts.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/people_pulled.hpp"
#include "library/journal/people_rows.hpp"
#include "library/journal/session_values.hpp"
#include "sync/journal_pull.hpp"
#include "sync/journal_push.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/journal_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop {
namespace {

namespace journal = corvale_core::library::journal;
namespace json = corvale_core::json;
using corvale_core::TimeEvidence;
using corvale_core::library::LibraryConnection;
using testkit::FakeCloud;
using testkit::FakeReply;

constexpr std::int64_t kStart = 1'700'000'000'000;

// One computer: its own library, signed in to the shared account.
struct Device {
  LibraryConnection library;
  std::string boot;
  corvale_core::Scope scope;  // the signed-in account's

  void edit(std::string_view session, std::string_view group, json::JsonValue value, std::int64_t at_ms) {
    TimeEvidence when{kStart + at_ms, std::nullopt, std::nullopt, std::nullopt};
    auto edited = library.with([&](corvale_core::db::Connection& c) {
      return journal::edit_session_group(c, session, group, value, when);
    });
    ASSERT_TRUE(edited.has_value()) << journal::to_string(edited.error());
  }

  std::string create(std::string_view type, std::string_view values, std::int64_t at_ms) {
    TimeEvidence when{kStart + at_ms, std::nullopt, std::nullopt, std::nullopt};
    auto created = library.with([&](corvale_core::db::Connection& c) {
      return journal::create_people_record(c, type, json::parse_json_value(values).value(), scope, when);
    });
    EXPECT_TRUE(created.has_value());
    return created ? created->first : std::string();
  }

  void edit_person(std::string_view type, std::string_view id, std::string_view group, json::JsonValue value,
                   std::int64_t at_ms) {
    TimeEvidence when{kStart + at_ms, std::nullopt, std::nullopt, std::nullopt};
    auto edited = library.with([&](corvale_core::db::Connection& c) {
      return journal::edit_people_record(c, scope, type, id, group, value, when);
    });
    ASSERT_TRUE(edited.has_value()) << journal::to_string(edited.error());
  }

  // The record's groups as this computer shows them.
  std::string person(std::string_view type, std::string_view id) {
    auto groups = library.with([&](corvale_core::db::Connection& c) {
      return journal::read_people_record_groups_map(c, scope, type, id);
    });
    return groups && *groups ? json::write_value(json::JsonValue(**groups)) : "none";
  }

  // The first column of the first row as text ("NULL" for NULL).
  std::string dump(std::string_view sql) {
    const std::string as_text = "SELECT coalesce(CAST((" + std::string(sql) + ") AS TEXT), 'NULL')";
    return library.with([&](corvale_core::db::Connection& c) { return testkit::query_text(c, as_text); }).value();
  }
};

// The tables both computers must end with alike, each as one text.
const std::vector<std::pair<std::string, std::string>> kSharedTables{
    {"sessions", "SELECT group_concat(id || '|' || coalesce(cloud_id, '') || '|' || coalesce(label, '') || '|' || "
                 "coalesce(weather, ''), ';') FROM (SELECT * FROM sessions ORDER BY id)"},
    {"sync_server_images",
     "SELECT group_concat(record_id || '|' || group_name || '|' || value || '|' || coalesce(stamp, '') || '|' || "
     "record_revision, ';') FROM (SELECT * FROM sync_server_images ORDER BY record_id, group_name)"},
    {"sync_records", "SELECT group_concat(record_id || '|' || record_revision, ';') FROM (SELECT * FROM sync_records "
                     "ORDER BY record_id)"},
    {"sync_pull_state", "SELECT group_concat(horizon, ';') FROM sync_pull_state"},
    {"sync_journal", "SELECT count(*) FROM sync_journal"},
    {"drivers", "SELECT group_concat(id || '|' || coalesce(cloud_id, '') || '|' || name || '|' || archived || '|' || "
                "coalesce(refused, ''), ';') FROM (SELECT * FROM drivers ORDER BY id)"},
    {"kart_profiles", "SELECT group_concat(id || '|' || coalesce(cloud_id, '') || '|' || name || '|' || "
                      "coalesce(chassis, '') || '|' || coalesce(engine, '') || '|' || coalesce(refused, ''), ';') "
                      "FROM (SELECT * FROM kart_profiles ORDER BY id)"},
};

// The three cloud sessions s1 to s3 of every library here.
void seed_cloud_sessions(corvale_core::db::Connection& c) {
  testkit::seed_session(c, "s1", {{"cloud_id", "c-1"}});
  testkit::seed_session(c, "s2", {{"cloud_id", "c-2"}});
  testkit::seed_session(c, "s3", {{"cloud_id", "c-3"}});
}

// A journal server holding the three cloud sessions, and a client signed in to it.
struct JournalServer {
  FakeCloud cloud;
  testkit::JournalCloud journal;
  cloud::ServerCompatState compat;
  cloud::CloudClient client = cloud::build_cloud_client(cloud.base_url(), "token", "user-1", cloud::kPassTimeouts);

  explicit JournalServer(std::size_t page_size = 2) : journal(cloud, page_size) {
    cloud.on("GET", "/api/v1/health", FakeReply::json(200, R"({"release":"9.0.0","min_desktop":"2.0.0"})"));
    compat.start_release_check_base(cloud.base_url());
    cloud::fetch_server_health(compat);
    for (const char* id : {"c-1", "c-2", "c-3"}) journal.add_session(id);
  }

  sync::JournalPushResult push(Device& device, const sync::KeepGoing& keep_going = [] { return true; }) {
    return sync::push_journal_edits(device.library, compat, client, keep_going);
  }
};

class JournalExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto seeded = dir_ / "seeded.sqlite";
    testkit::seed_library_file(seeded, seed_cloud_sessions);
    journal::set_people_pull_steps(journal::journal_people_pull_steps());
    const auto scope = journal::make_sync_scope(client_.base_url, client_.account_user_id);
    a_.emplace(Device{testkit::open_library_copy(seeded, dir_ / "a.sqlite"), "boot-a", scope});
    b_.emplace(Device{testkit::open_library_copy(seeded, dir_ / "b.sqlite"), "boot-b", scope});
  }

  sync::JournalPushResult push(Device& device) { return server_.push(device); }
  sync::PullOutcome pull(Device& device, sync::KeepGoing keep_going = [] { return true; }) {
    return sync::pull_change_feed_pages(sync::wanted_feed_kinds({}), device.library, compat_, client_, keep_going, kStart);
  }

  // A library of kBatchedEdits pending edits of s1 to s3 (labels and weathers, 1 ms apart), pushed in
  // batches of 200, 200 and 50; its copies push as one computer.
  static constexpr int kBatchedEdits = 450;
  std::filesystem::path seed_three_batches() {
    const auto seeded = dir_ / "edited.sqlite";
    testkit::seed_library_file(seeded, [](corvale_core::db::Connection& c) {
      seed_cloud_sessions(c);
      (void)journal::get_or_create_device_id(c);
      corvale_core::db::Transaction edits(c);
      for (int e = 0; e < kBatchedEdits; ++e) {
        const TimeEvidence when{kStart + e, std::nullopt, std::nullopt, std::nullopt};
        const bool weather = e % 2 == 1;
        const json::JsonValue value(weather ? (e % 4 == 1 ? "wet" : "dry") : "v" + std::to_string(e));
        const auto edited = journal::edit_session_group(c, "s" + std::to_string(1 + e % 3),
                                                        weather ? "weather" : "label", value, when);
        ASSERT_TRUE(edited.has_value()) << journal::to_string(edited.error());
      }
      ASSERT_TRUE(edits.commit());
    });
    return seeded;
  }

  void expect_same_libraries() {
    for (const auto& [table, sql] : kSharedTables) {
      EXPECT_EQ(a_->dump(sql), b_->dump(sql)) << table;
    }
  }

  testkit::TempDir dir_;
  JournalServer server_;
  FakeCloud& cloud_ = server_.cloud;
  testkit::JournalCloud& journal_ = server_.journal;
  cloud::ServerCompatState& compat_ = server_.compat;
  cloud::CloudClient& client_ = server_.client;
  std::optional<Device> a_;
  std::optional<Device> b_;
};

TEST_F(JournalExchange, TwoComputersEndAlikeWithTheirConflictsListed) {
  a_->edit("s1", "label", "From A", 1'000);
  b_->edit("s1", "label", "From B", 2'000);  // later: overwrites A's label, which B never saw
  a_->edit("s2", "weather", "wet", 1'500);
  b_->edit("s3", "label", "Only B", 1'200);

  const auto pushed_a = push(*a_);
  EXPECT_EQ(pushed_a.edits_applied, 2u);
  const auto pushed_b = push(*b_);
  EXPECT_EQ(pushed_b.edits_applied, 2u);
  EXPECT_EQ(pushed_b.conflicts, 1u) << "B replaced A's label without having seen it";
  for (Device* device : {&*a_, &*b_}) {
    const auto pulled = pull(*device);
    EXPECT_TRUE(pulled.complete);
    EXPECT_FALSE(pulled.error.has_value()) << *pulled.error;
  }
  EXPECT_EQ(a_->dump("SELECT label FROM sessions WHERE id = 's1'"), "From B");

  // A second round: A's edit is older than B's on the cloud, so A's value is lost.
  b_->edit("s2", "label", "B late", 9'000);
  a_->edit("s2", "label", "A early", 8'000);
  EXPECT_EQ(push(*b_).edits_applied, 1u);
  const auto lost = push(*a_);
  EXPECT_EQ(lost.edits_lost, 1u);
  EXPECT_EQ(lost.conflicts, 1u);
  for (Device* device : {&*a_, &*b_}) pull(*device);

  expect_same_libraries();
  EXPECT_EQ(a_->dump("SELECT label || '/' || weather FROM sessions WHERE id = 's2'"), "B late/wet");
  EXPECT_EQ(journal_.session_values("c-1"), R"({"label":"From B"})");
  EXPECT_EQ(a_->dump("SELECT group_concat(group_name || ':' || kept_source || '>' || replaced_source) FROM "
                     "sync_conflicts"),
            "label:other_device>this_mac");
  EXPECT_EQ(b_->dump("SELECT group_concat(group_name || ':' || kept_source || '>' || replaced_source) FROM "
                     "sync_conflicts"),
            "label:this_mac>other_device");

  // Nothing is applied twice: another round sends nothing and shows nothing.
  const std::string history = a_->dump("SELECT count(*) FROM sync_history");
  for (Device* device : {&*a_, &*b_}) {
    EXPECT_EQ(push(*device).requests, 0u);
    EXPECT_EQ(pull(*device).shown, 0u);
  }
  EXPECT_EQ(a_->dump("SELECT count(*) FROM sync_history"), history);
  EXPECT_EQ(journal_.edits_taken(), 6u);
}

TEST_F(JournalExchange, AnEditThatReplacedThisPushsOwnEditReadsNoVersions) {
  b_->edit("s1", "label", "From B", 1'000);
  EXPECT_EQ(push(*b_).edits_applied, 1u);
  a_->edit("s1", "label", "A one", 2'000);  // replaces B's label
  a_->edit("s1", "label", "A two", 3'000);  // replaces A's own
  a_->edit("s1", "weather", "dry", 4'000);  // the weather before A's edits is not known to be A's
  const auto versions_reads = [&] { return cloud_.requests_to("GET", "/api/v1/sync/versions/session/c-1").size(); };
  const std::size_t before = versions_reads();

  const auto pushed = push(*a_);
  EXPECT_EQ(pushed.edits_applied, 3u);
  EXPECT_EQ(pushed.conflicts, 1u) << "A's first label replaced B's";
  EXPECT_EQ(versions_reads() - before, 2u) << "no read for the label that replaced A's own";
}

TEST_F(JournalExchange, VersionsAreReadOneAtATimeInAnswerOrderOnThePushsConnection) {
  for (const char* session : {"s1", "s2", "s3"}) b_->edit(session, "label", "From B", 1'000);
  EXPECT_EQ(push(*b_).edits_applied, 3u);
  a_->edit("s3", "label", "A three", 2'000);  // each replaces B's label, so each reads its versions
  a_->edit("s1", "label", "A one", 2'100);
  a_->edit("s2", "label", "A two", 2'200);
  cloud_.clear_requests();
  cloud_.delay_every_route(std::chrono::milliseconds(30));  // reads at once would overlap

  EXPECT_EQ(push(*a_).conflicts, 3u);
  const auto requests = cloud_.requests();
  ASSERT_FALSE(requests.empty());
  std::vector<std::string> versions_paths;
  for (const auto& request : requests) {
    EXPECT_EQ(request.client_port, requests.front().client_port) << request.method << " " << request.path;
    if (request.path.starts_with("/api/v1/sync/versions/")) versions_paths.push_back(request.path);
  }
  EXPECT_EQ(versions_paths, (std::vector<std::string>{"/api/v1/sync/versions/session/c-3",
                                                      "/api/v1/sync/versions/session/c-1",
                                                      "/api/v1/sync/versions/session/c-2"}));
}

TEST_F(JournalExchange, ConnectionDroppedMidPushOrMidPullLosesAndDoublesNothing) {
  a_->edit("s1", "label", "One", 1'000);
  a_->edit("s2", "label", "Two", 1'100);

  // The cloud takes the push and the answer is cut: the edits wait and are sent again unchanged.
  journal_.drop_next("push");
  const auto dropped = push(*a_);
  EXPECT_TRUE(dropped.offline);
  EXPECT_EQ(a_->dump("SELECT count(*) FROM sync_journal WHERE sent_evidence IS NOT NULL"), "2");
  const auto sent_again = push(*a_);
  EXPECT_EQ(sent_again.edits_applied, 2u);
  EXPECT_EQ(a_->dump("SELECT count(*) FROM sync_journal"), "0");
  EXPECT_EQ(journal_.revision("c-1"), 2) << "the resent edit was taken once";
  const auto bodies = cloud_.requests_to("POST", "/api/v1/sync/push");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].body, bodies[1].body) << "a resend makes the same claim";

  // B reads the feed in pages of two; the second page's answer is cut.
  int asked = 0;
  const auto cut = pull(*b_, [&] {
    if (++asked == 2) journal_.drop_next("changes");
    return true;
  });
  EXPECT_TRUE(cut.offline);
  EXPECT_EQ(cut.pages, 1u);
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(b_->dump("SELECT count(*) FROM sync_pull_state"), "0");
  const auto whole = pull(*b_);
  EXPECT_TRUE(whole.complete);
  EXPECT_EQ(b_->dump("SELECT group_concat(label, ',') FROM (SELECT label FROM sessions ORDER BY id)"), "One,Two");
  EXPECT_EQ(b_->dump("SELECT count(*) FROM sync_history WHERE reason = 'pull'"), "2") << "each value shown once";
  pull(*a_);
  expect_same_libraries();
}

// One answer is acknowledged in one transaction: a result whose acknowledgement fails in the middle
// rolls back alone (its edit waits for the next push), the results around it stay acknowledged, and
// the batch step and the answer each commit once. Only an answer with a failing result is written
// with a savepoint of each result (again, once the first writing without them is rolled back).
TEST_F(JournalExchange, AnAcknowledgementThatFailsInTheMiddleOfAnAnswerRollsBackAlone) {
  a_->edit("s1", "label", "One", 1'000);
  a_->edit("s2", "label", "Two", 1'100);
  a_->edit("s3", "label", "Three", 1'200);
  const std::string middle = a_->dump("SELECT edit_id FROM sync_journal WHERE session_id = 's2'");
  (void)a_->library.with([&](corvale_core::db::Connection& c) {
    (void)journal::get_or_create_device_id(c);  // made before, so the push writes only its own steps
    testkit::run_sql(c, "CREATE TRIGGER refuse_middle BEFORE DELETE ON sync_journal WHEN old.edit_id = '" + middle +
                            "' BEGIN SELECT RAISE(ABORT, 'refused for the test'); END");
  });
  std::uint64_t commits = 0;
  std::uint64_t result_savepoints = 0;
  (void)a_->library.with([&](corvale_core::db::Connection& c) {
    sqlite3_commit_hook(
        c.handle(), [](void* counter) { return ++*static_cast<std::uint64_t*>(counter), 0; }, &commits);
    sqlite3_trace_v2(
        c.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* counter, void*, void* sql) {
          if (std::string_view(static_cast<const char*>(sql)).starts_with("SAVEPOINT journal_ack")) {
            ++*static_cast<std::uint64_t*>(counter);
          }
          return 0;
        },
        &result_savepoints);
  });
  corvale_core::log::Capture capture;

  const auto pushed = push(*a_);
  EXPECT_EQ(pushed.requests, 1u);
  EXPECT_EQ(commits, 2u) << "one for the batch step, one for the answer";
  EXPECT_EQ(result_savepoints, 3u);
  EXPECT_EQ(a_->dump("SELECT group_concat(edit_id) FROM sync_journal"), middle) << "only the failed one waits";
  EXPECT_EQ(a_->dump("SELECT group_concat(record_id, ',') FROM (SELECT record_id FROM sync_server_images WHERE "
                     "group_name = 'label' ORDER BY record_id)"),
            "c-1,c-3") << "the failed one stored nothing";
  EXPECT_EQ(a_->dump("SELECT count(*) FROM sync_acked_edits"), "2");
  EXPECT_EQ(a_->dump("SELECT count(*) FROM sync_journal WHERE base_url IS NULL"), "0") << "bound in the answer's commit";
  const auto failed = capture.with_message("could not store an answer; the edit is sent again next pass");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("edit_id"), middle);

  (void)a_->library.with([](corvale_core::db::Connection& c) { testkit::run_sql(c, "DROP TRIGGER refuse_middle"); });
  result_savepoints = 0;
  EXPECT_EQ(push(*a_).requests, 1u);
  (void)a_->library.with([](corvale_core::db::Connection& c) {
    sqlite3_commit_hook(c.handle(), nullptr, nullptr);
    sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
  });
  EXPECT_EQ(result_savepoints, 0u) << "an answer whose results all store needs no savepoint of each";
  EXPECT_EQ(a_->dump("SELECT count(*) FROM sync_journal"), "0") << "acknowledged at the next push";
  EXPECT_EQ(journal_.revision("c-2"), 2) << "the resent edit was taken once";
}

// A push of several batches: each batch step after the first shares the commit of the answer before
// it, and the library ends as when every batch goes in a push of its own, which a stop after each
// answer gives. The stop keeps that answer, and no edit of a batch that was never posted is sent.
TEST_F(JournalExchange, APushOfSeveralBatchesStoresWhatAPushPerBatchStores) {
  const auto seeded = seed_three_batches();
  // Another computer's label of s1 comes between the first batch's labels of s1 and the second's: the
  // first batch's are lost to it, so the answer changes what the next batch claims.
  const auto rival_seeded = dir_ / "rival.sqlite";
  testkit::seed_library_file(rival_seeded, [](corvale_core::db::Connection& c) {
    seed_cloud_sessions(c);
    (void)journal::get_or_create_device_id(c);
    const TimeEvidence when{kStart + 300, std::nullopt, std::nullopt, std::nullopt};
    ASSERT_TRUE(journal::edit_session_group(c, "s1", "label", json::JsonValue("Rival"), when).has_value());
  });
  const auto scope = journal::make_sync_scope(client_.base_url, client_.account_user_id);
  JournalServer other;
  int rivals = 0;
  for (JournalServer* server : {&server_, &other}) {
    const auto copy = dir_ / ("rival-" + std::to_string(++rivals) + ".sqlite");
    Device rival{testkit::open_library_copy(rival_seeded, copy), "boot-r", scope};
    ASSERT_EQ(server->push(rival).edits_applied, 1u);
  }
  Device whole{testkit::open_library_copy(seeded, dir_ / "whole.sqlite"), "boot-w", scope};
  Device split{testkit::open_library_copy(seeded, dir_ / "split.sqlite"), "boot-s", scope};

  std::uint64_t commits = 0;
  (void)whole.library.with([&](corvale_core::db::Connection& c) {
    sqlite3_commit_hook(
        c.handle(), [](void* counter) { return ++*static_cast<std::uint64_t*>(counter), 0; }, &commits);
  });
  const auto pushed = push(whole);
  (void)whole.library.with([](corvale_core::db::Connection& c) { sqlite3_commit_hook(c.handle(), nullptr, nullptr); });
  EXPECT_EQ(pushed.requests, 3u);
  EXPECT_EQ(pushed.edits_applied + pushed.edits_lost, static_cast<std::uint64_t>(kBatchedEdits));
  EXPECT_EQ(pushed.edits_lost, 50u) << "the labels of s1 older than the other computer's";
  EXPECT_FALSE(pushed.stopped);
  EXPECT_EQ(commits, 4u) << "the first batch step, then each answer with the batch step after it";

  struct Part {
    std::uint64_t answered;
    bool stopped;
    const char* left;  // journal rows after the push
  };
  for (const Part& part : {Part{200, true, "250"}, Part{200, true, "50"}, Part{50, false, "0"}}) {
    const auto one = other.push(split, [asked = 0]() mutable { return asked++ == 0; });
    EXPECT_EQ(one.requests, 1u);
    EXPECT_EQ(one.edits_applied + one.edits_lost, part.answered);
    EXPECT_EQ(one.stopped, part.stopped);
    EXPECT_EQ(split.dump("SELECT count(*) FROM sync_journal"), part.left) << "the answer before the stop is kept";
    EXPECT_EQ(split.dump("SELECT count(*) FROM sync_journal WHERE sent_evidence IS NOT NULL"), "0")
        << "nothing of a batch that was not posted is sent";
  }

  const auto bodies = [](const FakeCloud& cloud) {
    std::vector<std::string> out;
    for (const auto& request : cloud.requests_to("POST", "/api/v1/sync/push")) out.push_back(request.body);
    return out;
  };
  EXPECT_EQ(bodies(cloud_), bodies(other.cloud)) << "the same claims, batch by batch";
  auto tables = kSharedTables;
  tables.insert(tables.end(),
                {{"sync_acked_edits", "SELECT group_concat(edit_id || '|' || session_cloud_id || '|' || "
                                      "record_revision, ';') FROM (SELECT * FROM sync_acked_edits ORDER BY edit_id)"},
                 {"sync_history", "SELECT group_concat(session_id || '|' || group_name || '|' || value || '|' || "
                                  "coalesce(stamp, '') || '|' || reason || '|' || coalesce(edit_id, ''), ';') FROM "
                                  "(SELECT * FROM sync_history ORDER BY id)"},
                 {"sync_conflicts", "SELECT count(*) FROM sync_conflicts"}});
  for (const auto& [table, sql] : tables) EXPECT_EQ(whole.dump(sql), split.dump(sql)) << table;
  EXPECT_EQ(whole.dump("SELECT count(*) FROM sync_acked_edits"), std::to_string(kBatchedEdits - 50));
}

// An answer of many drivers' creates is acknowledged 20 of them at a time, each part in a commit
// of its own with the library's lock let go in between (the screens' reads come in there), and the
// batch step after it in the last part; every create ends acknowledged all the same.
TEST_F(JournalExchange, AnAnswerOfManyDriversIsAcknowledgedAPartAtATime) {
  (void)a_->library.with([](corvale_core::db::Connection& c) { (void)journal::get_or_create_device_id(c); });
  for (int d = 0; d < 120; ++d) a_->create("driver", R"({"name":{"first_name":"Pilot )" + std::to_string(d) + R"("}})", d);
  std::uint64_t commits = 0;
  (void)a_->library.with([&](corvale_core::db::Connection& c) {
    sqlite3_commit_hook(
        c.handle(), [](void* counter) { return ++*static_cast<std::uint64_t*>(counter), 0; }, &commits);
  });
  const auto pushed = push(*a_);
  (void)a_->library.with([](corvale_core::db::Connection& c) { sqlite3_commit_hook(c.handle(), nullptr, nullptr); });
  EXPECT_EQ(pushed.requests, 1u);
  EXPECT_EQ(pushed.edits_applied, 120u);
  EXPECT_EQ(commits, 7u) << "the batch step, then the answer's six parts of 20 creates";
  EXPECT_EQ(a_->dump("SELECT count(*) || '/' || count(cloud_id) FROM drivers"), "120/120");
  EXPECT_EQ(a_->dump("SELECT count(*) FROM sync_journal"), "0");
}

// A page of many drivers is stored a part at a time, each part in its own commit, and ends as
// the whole page would: every driver stored, the horizon with the last part.
TEST_F(JournalExchange, APageOfManyDriversIsStoredAPartAtATime) {
  JournalServer big(600);
  for (int d = 0; d < 300; ++d) {
    big.journal.add_driver("018f0000-0000-7000-8000-" + std::to_string(100'000'000'000 + d), "Pilot",
                           std::to_string(d));
  }
  std::uint64_t commits = 0;
  (void)a_->library.with([&](corvale_core::db::Connection& c) {
    sqlite3_commit_hook(
        c.handle(), [](void* counter) { return ++*static_cast<std::uint64_t*>(counter), 0; }, &commits);
  });
  const auto pulled = sync::pull_change_feed_pages(sync::wanted_feed_kinds({}), a_->library, big.compat, big.client,
                                                   [] { return true; }, kStart);
  (void)a_->library.with([](corvale_core::db::Connection& c) { sqlite3_commit_hook(c.handle(), nullptr, nullptr); });
  EXPECT_EQ(big.cloud.count_of("GET", "/api/v1/sync/changes"), 1u);
  EXPECT_EQ(pulled.pages, 1u);
  EXPECT_EQ(pulled.records, 303u) << "the three sessions and the 300 drivers";
  EXPECT_TRUE(pulled.complete);
  EXPECT_EQ(commits, 5u) << "the page's parts of 250 and 53 records, the lap keys' state, then the waiting links "
                            "and weight readings";
  EXPECT_EQ(a_->dump("SELECT count(*) || '/' || count(cloud_id) FROM drivers"), "300/300");
  EXPECT_EQ(a_->dump("SELECT count(*) FROM sync_pull_state"), "1");
}

// A batch step that fails after an answer rolls back alone: the answer it shared a transaction with
// stays stored, and the push ends there with nothing of the failed batch sent.
TEST_F(JournalExchange, ABatchStepThatFailsAfterAnAnswerLeavesTheAnswerStored) {
  Device device{testkit::open_library_copy(seed_three_batches(), dir_ / "device.sqlite"), "boot-d",
                journal::make_sync_scope(client_.base_url, client_.account_user_id)};
  const std::string second = device.dump("SELECT seq FROM sync_journal ORDER BY seq LIMIT 1 OFFSET 200");
  (void)device.library.with([&](corvale_core::db::Connection& c) {
    testkit::run_sql(c, "CREATE TRIGGER refuse_second_batch BEFORE UPDATE OF sent_evidence ON sync_journal WHEN "
                        "old.seq >= " + second + " BEGIN SELECT RAISE(ABORT, 'refused for the test'); END");
  });
  corvale_core::log::Capture capture;

  const auto pushed = push(device);
  EXPECT_EQ(pushed.requests, 1u);
  EXPECT_EQ(pushed.edits_applied, 200u);
  EXPECT_EQ(device.dump("SELECT count(*) FROM sync_acked_edits"), "200") << "the answer stays stored";
  EXPECT_EQ(device.dump("SELECT count(*) || '/' || count(sent_evidence) FROM sync_journal"), "250/0");
  EXPECT_EQ(capture.with_message("could not read the journal").size(), 1u);

  (void)device.library.with(
      [](corvale_core::db::Connection& c) { testkit::run_sql(c, "DROP TRIGGER refuse_second_batch"); });
  EXPECT_EQ(push(device).edits_applied, 250u);
  EXPECT_EQ(device.dump("SELECT count(*) FROM sync_journal"), "0");
}

// A restore chosen on a listed conflict is pushed like any other edit: its acknowledgement settles
// that conflict, and the conflict beside it, which waits for no restore, stays open.
TEST_F(JournalExchange, APushedRestoreSettlesItsConflictAndNoOther) {
  a_->edit("s1", "label", "A one", 1'000);
  a_->edit("s2", "label", "A two", 1'100);
  b_->edit("s1", "label", "B one", 2'000);
  b_->edit("s2", "label", "B two", 2'100);
  EXPECT_EQ(push(*a_).edits_applied, 2u);
  EXPECT_EQ(push(*b_).conflicts, 2u) << "B replaced both of A's labels without having seen them";
  const std::string conflict = b_->dump("SELECT id FROM sync_conflicts WHERE session_id = 's1'");
  const TimeEvidence when{kStart + 3'000, std::nullopt, std::nullopt, std::nullopt};
  auto restored = b_->library.with(
      [&](corvale_core::db::Connection& c) { return journal::restore_conflict_row(c, conflict, when); });
  ASSERT_TRUE(restored.has_value());

  const auto pushed = push(*b_);
  EXPECT_EQ(pushed.edits_applied, 1u);
  EXPECT_EQ(journal_.session_values("c-1"), R"({"label":"A one"})");
  EXPECT_EQ(b_->dump("SELECT group_concat(session_id || ':' || (resolved_at IS NOT NULL), ',') FROM (SELECT * FROM "
                     "sync_conflicts ORDER BY session_id)"),
            "s1:1,s2:0");
}

TEST_F(JournalExchange, CursorsTravelPercentEncoded) {
  a_->edit("s1", "label", "One", 1'000);
  push(*a_);
  pull(*b_);
  const auto requests = cloud_.requests_to("GET", "/api/v1/sync/changes");
  ASSERT_GE(requests.size(), 2u);
  EXPECT_NE(requests[1].target.find("page=p%20%2F%2B"), std::string::npos) << requests[1].target;
  b_->edit("s2", "label", "Two", 2'000);
  push(*b_);
  pull(*b_);
  EXPECT_NE(cloud_.requests_to("GET", "/api/v1/sync/changes").back().target.find("horizon=h%20%2F%2B"),
            std::string::npos);
  EXPECT_EQ(sync::encode_url_component("a b/c+d?e&f%g~h"), "a%20b%2Fc%2Bd%3Fe%26f%25g~h");
}

TEST_F(JournalExchange, DriversAndKartProfilesEditedOnBothComputersEndAlike) {
  const std::string kart = a_->create("kart_profile", R"({"name":"Tony","chassis":"KZ"})", 1);
  const std::string driver = a_->create("driver", R"({"name":{"first_name":"Ann"}})", 2);
  const sync::JournalPushResult created = push(*a_);
  EXPECT_GE(created.edits_applied, 2u);
  EXPECT_EQ(created.edits_applied, created.edits_sent);
  EXPECT_EQ(push(*a_).edits_sent, 0u) << "answered people edits are not sent again";
  journal_.serve_versions("kart_profile", kart);
  journal_.serve_versions("driver", driver);
  pull(*b_);
  ASSERT_EQ(b_->person("kart_profile", kart), a_->person("kart_profile", kart));

  a_->edit_person("kart_profile", kart, "chassis", "OK", 10);
  b_->edit_person("kart_profile", kart, "chassis", "KF", 20);  // the later edit wins
  b_->edit_person("driver", driver, "name", json::parse_json_value(R"({"first_name":"Anna"})").value(), 30);
  a_->edit_person("kart_profile", kart, "engine", "X30", 40);
  a_->edit_person("driver", driver, "name", json::parse_json_value(R"({"first_name":"Annie"})").value(), 50);
  for (Device* device : {&*a_, &*b_, &*a_, &*b_}) {
    push(*device);
    pull(*device);
  }
  expect_same_libraries();
  for (const auto& [type, id] : {std::pair{"kart_profile", kart}, std::pair{"driver", driver}}) {
    EXPECT_EQ(a_->person(type, id), b_->person(type, id)) << type;
  }
  EXPECT_EQ(a_->dump("SELECT chassis || '/' || engine FROM kart_profiles"), "KF/X30");
  EXPECT_EQ(b_->dump("SELECT first_name FROM drivers"), "Annie");
  EXPECT_EQ(b_->dump("SELECT count(*) FROM sync_conflicts WHERE group_name = 'chassis' AND kind = 'replaced'"), "1")
      << "the later chassis replaced the other computer's";
  EXPECT_EQ(push(*a_).edits_sent + push(*b_).edits_sent, 0u);
}

// The push reads an answer from its text, falling back on the tree of the whole answer; what it
// reads is what that tree gives, whatever the answer holds.
TEST_F(JournalExchange, APushAnswerReadsFromItsTextAsFromItsWholeTree) {
  const auto from_tree = [](std::string_view body) -> std::optional<std::vector<sync::AnsweredEdit>> {
    auto parsed = json::parse_json_value(body);
    const auto* object = parsed ? parsed->as_object() : nullptr;
    const auto* results = object ? object->find("results") : nullptr;
    if (results == nullptr || !results->is_array()) return std::nullopt;
    std::vector<sync::AnsweredEdit> out;
    for (const json::JsonValue& element : *results->as_array()) {
      auto result = json::from_value<corvale_core::EditResult>(element);
      if (!result) return std::nullopt;
      auto record = json::from_value<corvale_core::RecordAnswer>(element);
      out.push_back({std::move(*result), record ? std::move(*record) : corvale_core::RecordAnswer{}});
    }
    return out;
  };
  const std::string result = R"("edit_id":"e1","outcome":"applied","record_type":"session","record_id":"C1",)"
                             R"("group":"label")";
  const std::string bodies[] = {
      R"({"results":[]})",
      " \n\t{\"results\":[{" + result + R"(}]})",
      R"({"results":[{)" + result + R"(,"value":"Łódź ⛽ \u00e9\ud83c\udfc1 \"q\"","stamp":{"edit_id":"x","n":-0.0},)"
          R"("record_revision":3,"reason":null,"cloud_id":"c9","groups":{"name":{"value":1e300}},"facts":null,)"
          R"("code":"purged_driver","extra":[1,{"a":2}]},{)" + result + R"(,"facts":{"k":[true]}}],"more":1})",
      R"({"results":[{)" + result + R"(,"outcome":"lost"}]})",          // a repeated member
      R"({"results":[],"results":[{)" + result + R"(}]})",              // a repeated answer member
      R"({"results":[{)" + result + R"(,"groups":"not groups"}]})",     // a record part that does not read
      R"({"results":[{)" + result + R"(,"cloud_id":7}]})",
      R"({"results":[["e1","applied",null,"session","C1","label","v",null,3]]})",  // array forms
      R"({"results":[["e1","applied",null,"session","C1","label","v",null,3,"c9"]]})",
      R"({"results":[["e1","applied",null,"session","C1","label"]]})",
      R"([[["e1","applied",null,"session","C1","label","v",null,3]]])",
      R"([[{)" + result + R"(}]])",                                    // an answer that is no object
      R"({"results":[{)" + result + R"(,"record_revision":3.0}]})",
      R"({"results":[{)" + result + R"(,"record_revision":9223372036854775808}]})",
      R"({"results":[{"edit_id":"e1"}]})",
      R"({"results":{}})",
      R"({})",
      R"({"results":[]} x)",
      "",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    const auto read = sync::read_push_answer(body);
    const auto expected = from_tree(body);
    ASSERT_EQ(read.has_value(), expected.has_value());
    if (!read) continue;
    ASSERT_EQ(read->size(), expected->size());
    for (std::size_t i = 0; i < read->size(); ++i) {
      EXPECT_EQ((*read)[i].result, (*expected)[i].result);
      EXPECT_EQ((*read)[i].record, (*expected)[i].record);
    }
  }
  // The cases above take both ways of reading: the first of them from the text, the repeated
  // member from the tree.
  EXPECT_EQ(sync::read_push_answer(bodies[3]).value()[0].result.outcome, "lost");
  EXPECT_EQ(sync::read_push_answer(bodies[2]).value()[0].record->code, "purged_driver");
}

}  // namespace
}  // namespace corvale_desktop
