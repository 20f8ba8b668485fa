// The lookups by cloud id that the journal's exchange makes find their rows through an index: every
// statement that a change-feed page (aliases, session and lap records, people records, session
// tombstones) and the acknowledgement of a pushed edit run is planned again with EXPLAIN QUERY PLAN,
// and none of them walks a whole table of records, however many sessions the library holds.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "library/connection.hpp"
#include "library/journal/ack.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/people_pull.hpp"
#include "library/journal/people_pulled.hpp"
#include "library/journal/pull.hpp"
#include "library/journal/push.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/session_values.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library::journal {
namespace {

const Scope kPlanScope{"https://cloud.example/api/v1", "user-1"};
constexpr int kPlanSessions = 60;

std::string plan_cloud_id(int i) { return "018f0000-0000-7000-8000-" + std::to_string(100'000'000'000 + i); }

// Every statement the connection starts while it lives, as written (a trigger's own statements left
// out).
class StatementLog {
 public:
  explicit StatementLog(db::Connection& c) : c_(c) {
    sqlite3_trace_v2(c_.handle(), SQLITE_TRACE_STMT, &StatementLog::note, this);
  }
  ~StatementLog() { sqlite3_trace_v2(c_.handle(), 0, nullptr, nullptr); }
  const std::set<std::string>& statements() const { return statements_; }
  // How many times the statements whose text starts with `prefix` ran.
  std::size_t runs(std::string_view prefix) const {
    std::size_t out = 0;
    for (const auto& [sql, count] : runs_) out += sql.starts_with(prefix) ? count : 0;
    return out;
  }
  // How many times the statements that hold `part` ran.
  std::size_t runs_with(std::string_view part) const {
    std::size_t out = 0;
    for (const auto& [sql, count] : runs_) out += sql.find(part) != std::string::npos ? count : 0;
    return out;
  }

 private:
  static int note(unsigned, void* self, void* statement, void* text) {
    const std::string_view sql = static_cast<const char*>(text);
    if (!sql.starts_with("--")) {
      auto* log = static_cast<StatementLog*>(self);
      const std::string written = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
      log->statements_.insert(written);
      ++log->runs_[written];
    }
    return 0;
  }
  db::Connection& c_;
  std::set<std::string> statements_;
  std::map<std::string, std::size_t> runs_;
};

// The plan's lines, one per step.
std::vector<std::string> query_plan(db::Connection& c, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  const std::string explain = "EXPLAIN QUERY PLAN " + sql;
  if (sqlite3_prepare_v2(c.handle(), explain.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(c.handle()) << ": " << sql;
    return {};
  }
  std::vector<std::string> lines;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    lines.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)));
  }
  sqlite3_finalize(statement);
  return lines;
}

class LookupPlans : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kPlanSessions; ++i) {
      const std::string id = "s" + std::to_string(i);
      testkit::seed_session(c_, id, {{"cloud_id", plan_cloud_id(i)}, {"label", "Local"}});
      testkit::seed_lap(c_, id + "-lap1", id, 1);
    }
    testkit::run_sql(c_, "UPDATE sessions SET deleted_at = '2024-05-01T00:00:00.000Z' WHERE id = 's9'");
    set_people_pull_steps(journal_people_pull_steps());
  }
  // The people steps are the process's: the tests after this one find them as they were.
  void TearDown() override { set_people_pull_steps(saved_steps_); }

  PullPage page() {
    PullPage page;
    page.scope = kPlanScope;
    page.horizon = "h-1";
    page.complete = true;
    page.aliases.push_back({plan_cloud_id(kPlanSessions + 1), plan_cloud_id(3), false});
    const json::JsonValue stamp = json::JsonObject({{"edit_device", "web"},
                                                    {"edit_id", "018f0000-0000-7000-8000-0000000000e1"},
                                                    {"edit_time", "2024-05-01T10:00:00.000Z"}});
    for (int i = 0; i < 4; ++i) {
      FeedRecord record{"session", plan_cloud_id(i), plan_cloud_id(i), 3, {}, std::nullopt};
      record.groups.insert_or_assign("label", json::JsonObject({{"stamp", stamp}, {"value", "Cloud"}}));
      record.groups.insert_or_assign("weather", json::JsonObject({{"stamp", stamp}, {"value", "wet"}}));
      page.records.push_back(std::move(record));
    }
    FeedRecord lap{"lap", "018f0000-0000-7000-8000-0000000000a1", plan_cloud_id(1), 2, {}, FeedLap{1, 61'000, 0, 1}};
    lap.groups.insert_or_assign("lap_role", json::JsonObject({{"stamp", stamp}, {"value", "out"}}));
    page.records.push_back(std::move(lap));
    FeedRecord driver{"driver", "018f0000-0000-7000-8000-0000000000d1", "", 2, {}, std::nullopt};
    driver.groups.insert_or_assign("bio", json::JsonObject({{"stamp", nullptr}, {"value", "Quick"}}));
    page.records.push_back(std::move(driver));
    page.tombstones.push_back({plan_cloud_id(8), std::nullopt, "2024-05-02T00:00:00Z", "2024-05-02T00:00:00Z"});
    page.tombstones.push_back({plan_cloud_id(9), std::nullopt, "2024-05-02T00:00:00Z", "2024-05-02T00:00:00Z"});
    return page;
  }

  // Pushes an edit of the session and acknowledges it as the cloud filed it under `answered_id`.
  void push_and_acknowledge(std::string_view session, const std::string& answered_id) {
    TimeEvidence when{1'700'000'000'000, std::nullopt, std::nullopt, std::nullopt};
    const std::string edit_id = edit_session_group(c_, session, "label", json::JsonValue("Mine"), when).value();
    auto batch = prepare_push_batch(c_, kPlanScope, "device-1", 0, kPushBatchLimit, std::nullopt);
    ASSERT_TRUE(batch.has_value()) << batch.error().to_string();
    ASSERT_FALSE(batch->entries.empty());
    EditResult result{edit_id, "adopted", std::nullopt, "session", answered_id, "label", "Mine", nullptr, 4};
    auto acked = ack_journal_edit(c_, EditAck{result, kPlanScope, "device-1", std::nullopt}, std::nullopt);
    ASSERT_TRUE(acked.has_value()) << acked.error().to_string();
    EXPECT_TRUE(acked->acknowledged);
  }

  testkit::TempDir dir_;
  db::Connection c_ = testkit::new_library(dir_ / "library.sqlite");
  PeoplePullSteps saved_steps_ = people_pull_steps();
};

TEST_F(LookupPlans, NoStatementOfThePageOrTheAcknowledgementWalksATableOfRecords) {
  std::set<std::string> statements;
  {
    StatementLog log(c_);
    auto applied = pull_change_feed_page(c_, page(), PulledPeople{});
    ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
    EXPECT_EQ(applied->purged, 1u);
    push_and_acknowledge("s20", plan_cloud_id(kPlanSessions + 2));
    statements = log.statements();
  }
  // The tables that grow with the records of an account: a whole walk of one of them, under its
  // name or an alias, is a lookup without its index.
  const std::set<std::string> records{"sessions",        "laps",           "lap_telemetry",
                                      "drivers",         "kart_profiles",  "driver_weight_readings",
                                      "track_log_entries", "tracks",       "track_cloud_links",
                                      "sync_records",    "sync_server_images", "sync_lap_keys",
                                      "sync_aliases",    "people_aliases", "sync_journal",
                                      "sync_history",    "sync_acked_edits"};
  const std::regex walk(R"(^SCAN (\w+)( USING (COVERING )?INDEX \w+)?$)");
  const std::regex named(R"((?:FROM|JOIN|UPDATE|INTO)\s+(\w+)(?:\s+(?:AS\s+)?(\w+))?)");
  std::size_t planned = 0;
  std::size_t cloud_id_lookups = 0;
  for (const std::string& sql : statements) {
    if (!(sql.starts_with("SELECT") || sql.starts_with("UPDATE") || sql.starts_with("DELETE") ||
          sql.starts_with("INSERT") || sql.starts_with("WITH"))) {
      continue;
    }
    ++planned;
    std::map<std::string, std::string> tables;  // by the name the plan gives them
    for (auto it = std::sregex_iterator(sql.begin(), sql.end(), named); it != std::sregex_iterator(); ++it) {
      tables[(*it)[1].str()] = (*it)[1].str();
      if ((*it)[2].matched) tables[(*it)[2].str()] = (*it)[1].str();
    }
    const auto plan = query_plan(c_, sql);
    for (const std::string& line : plan) {
      std::smatch found;
      if (!std::regex_match(line, found, walk)) continue;
      const auto table = tables.find(found[1].str());
      if (table != tables.end() && records.contains(table->second)) ADD_FAILURE() << line << "\n  in: " << sql;
    }
    if (sql.find("FROM sessions WHERE cloud_id = ?1") != std::string::npos ||
        sql.find("JOIN sessions s ON s.cloud_id = ") != std::string::npos) {
      ++cloud_id_lookups;
      const bool by_index = std::ranges::any_of(
          plan, [](const std::string& line) { return line.find("idx_sessions_cloud_id (cloud_id=?)") != std::string::npos; });
      EXPECT_TRUE(by_index) << sql;
    }
  }
  EXPECT_GT(planned, 40u) << "the page and the acknowledgement ran their statements";
  EXPECT_GE(cloud_id_lookups, 4u) << "the sessions were looked up by cloud id, one at a time and a run's at once";
}

// The first send of a session edit and the acknowledgement of it as sent hold the edit's seq (the
// journal's row id): neither seeks the row again through the index of the long edit ids.
TEST_F(LookupPlans, AFirstSendAndItsAcknowledgementReachTheJournalRowByItsSeq) {
  TimeEvidence when{1'700'000'000'000, std::nullopt, std::nullopt, std::nullopt};
  const std::string edit_id = edit_session_group(c_, "s20", "label", json::JsonValue("Mine"), when).value();
  std::set<std::string> statements;
  {
    StatementLog log(c_);
    auto batch = prepare_push_batch(c_, kPlanScope, "device-1", 0, kPushBatchLimit, std::nullopt);
    ASSERT_TRUE(batch.has_value()) << batch.error().to_string();
    ASSERT_EQ(batch->entries.size(), 1u);
    EditResult result{edit_id, "applied", std::nullopt, "session", plan_cloud_id(20), "label", "Mine", nullptr, 4};
    auto acked = ack_journal_edit(c_, EditAck{result, kPlanScope, "device-1", std::nullopt}, std::nullopt,
                                  &batch->entries.front().edit);
    ASSERT_TRUE(acked.has_value()) << acked.error().to_string();
    EXPECT_TRUE(acked->acknowledged);
    statements = log.statements();
  }
  EXPECT_EQ(testkit::query_int(c_, "SELECT COUNT(*) FROM sync_journal"), 0);
  std::size_t journal_statements = 0;
  for (const std::string& sql : statements) {
    if (sql.find("sync_journal") == std::string::npos || sql.starts_with("SAVEPOINT") || sql.starts_with("RELEASE")) {
      continue;
    }
    ++journal_statements;
    for (const std::string& line : query_plan(c_, sql)) {
      EXPECT_EQ(line.find("(edit_id=?)"), std::string::npos) << line << "\n  in: " << sql;
    }
  }
  EXPECT_GE(journal_statements, 4u) << "the pending read, the first send, the reread and the deletion ran";
}

// Each statement that changes journal rows copies the pages it changes for its own rollback (the
// journal's triggers may refuse a change), and inside a batch step's savepoint those copies add up:
// the step writes all its first sends in one statement, found by seq, whatever the number of edits
// and of their groups.
TEST_F(LookupPlans, ABatchStepWritesItsFirstSendsInOneStatement) {
  TimeEvidence when{1'700'000'000'000, std::nullopt, std::nullopt, std::nullopt};
  for (const char* session : {"s1", "s2", "s3", "s1", "s1"}) {
    ASSERT_TRUE(edit_session_group(c_, session, "label", json::JsonValue("Mine"), when).has_value());
    ++when.wall_ms;
  }
  std::size_t journal_writes = 0;
  std::set<std::string> statements;
  {
    StatementLog log(c_);
    ASSERT_TRUE(c_.execute_batch("BEGIN").has_value());
    auto batch = prepare_push_batch(c_, kPlanScope, "device-1", 0, kPushBatchLimit, std::nullopt);
    ASSERT_TRUE(batch.has_value()) << batch.error().to_string();
    ASSERT_EQ(batch->entries.size(), 5u);
    ASSERT_TRUE(c_.execute_batch("COMMIT").has_value());
    journal_writes = log.runs("UPDATE sync_journal");
    statements = log.statements();
  }
  EXPECT_EQ(journal_writes, 1u);
  EXPECT_EQ(testkit::query_int(c_, "SELECT count(*) FROM sync_journal WHERE sent_evidence IS NOT NULL AND "
                                   "sent_base_stamp IS NOT NULL"),
            5);
  for (const std::string& sql : statements) {
    if (!sql.starts_with("UPDATE sync_journal")) continue;
    const auto plan = query_plan(c_, sql);
    EXPECT_TRUE(std::ranges::any_of(plan, [](const std::string& line) {
      return line.find("SEARCH sync_journal USING INTEGER PRIMARY KEY (rowid=?)") != std::string::npos;
    })) << sql;
  }
}

// A batch step reads what its first sends take of each record group (the group's local stamp, the
// cloud's image of it, whether an earlier edit of it was sent) with its edits: no first send looks
// them up one edit at a time, but for a group with an edit sent before the step's cursor, whose
// earlier edit is read whole. The step sends each edit as the edits' own first sends do.
TEST_F(LookupPlans, ABatchStepReadsItsEditsGroupsWithItsEdits) {
  TimeEvidence when{1'700'000'000'000, std::nullopt, std::nullopt, std::nullopt};
  const auto edit = [&](const char* session, const char* group, const char* value) {
    ++when.wall_ms;
    return edit_session_group(c_, session, group, json::JsonValue(value), when).value();
  };
  edit("s1", "label", "Sent");
  auto sent = prepare_push_batch(c_, kPlanScope, "device-1", 0, 1, std::nullopt);
  ASSERT_TRUE(sent.has_value()) << sent.error().to_string();
  const std::int64_t cursor = sent->entries.at(0).edit.seq;
  edit("s1", "label", "After the sent one");
  edit("s2", "label", "Plain");
  edit("s3", "weather", "wet");
  edit("s4", "label", "Over my own image");
  const json::JsonValue own = json::JsonObject({{"edit_device", "device-1"},
                                                {"edit_id", "00000000-0000-7000-8000-000000000001"},
                                                {"edit_time", "2030-01-01T00:00:00.000Z"}});
  ASSERT_TRUE(store_server_image(c_, kPlanScope, {"session", plan_cloud_id(4), plan_cloud_id(4), "label"}, "Cloud",
                                 own, 4)
                  .has_value());
  const auto sent_state = [&] {
    return testkit::query_text(
        c_, "SELECT (SELECT group_concat(edit_id || '=' || sent_base_stamp || '|' || sent_evidence, ';') FROM (SELECT "
            "* FROM sync_journal ORDER BY seq)) || '/' || (SELECT group_concat(record_key || ':' || group_name || '=' "
            "|| coalesce(sent_evidence, '-'), ';') FROM (SELECT * FROM sync_local_stamps ORDER BY record_key, "
            "group_name))");
  };
  ASSERT_TRUE(c_.execute_batch("BEGIN").has_value());
  auto pending = read_pending_journal_edits(c_, kPlanScope, cursor, kPushBatchLimit).value();
  ASSERT_EQ(pending.size(), 4u);
  for (JournalEdit& one : pending) ASSERT_TRUE(first_send_journal_edits(c_, one, "device-1").has_value());
  const std::string one_by_one = sent_state();
  ASSERT_TRUE(c_.execute_batch("ROLLBACK").has_value());
  ASSERT_NE(one_by_one.find("2030-01-01"), std::string::npos) << "the own image names the last edit's base";

  StatementLog log(c_);
  auto batch = prepare_push_batch(c_, kPlanScope, "device-1", cursor, kPushBatchLimit, std::nullopt);
  ASSERT_TRUE(batch.has_value()) << batch.error().to_string();
  ASSERT_EQ(batch->entries.size(), 4u);
  EXPECT_EQ(sent_state(), one_by_one);
  for (std::size_t i = 0; i < pending.size(); ++i) EXPECT_EQ(batch->entries[i].edit, pending[i]);
  EXPECT_EQ(log.runs("SELECT sent_evidence FROM sync_local_stamps"), 0u);
  EXPECT_EQ(log.runs("SELECT stamp FROM sync_server_images"), 0u);
  EXPECT_EQ(log.runs_with("ORDER BY j.seq DESC LIMIT 1"), 1u) << "the earlier sent edit of s1's label";
}

}  // namespace
}  // namespace corvale_core::library::journal
