// The indexes the library's lookups rely on, and that those lookups are planned through them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/clock_rule.hpp"
#include "library/connection.hpp"
#include "library/migrations.hpp"
#include "library/schema.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

// The plan's lines joined, e.g. "SEARCH sessions USING INDEX idx_sessions_device_id (device_id=?)".
std::string plan_of(db::Connection& c, const std::string& sql) {
  auto statement = c.prepare("EXPLAIN QUERY PLAN " + sql);
  if (!statement) return "(does not prepare: " + LibraryError(statement.error()).to_string() + ")";
  std::vector<db::Param> params;
  if (sql.find("?1") != std::string::npos) params.emplace_back("00000000-0000-4000-8000-000000000001");
  if (sql.find("?2") != std::string::npos) params.emplace_back("[\"2024-05-04\"]");
  auto lines = statement->query(db::Params(params), [](const db::Row& row) { return row.text(3); });
  if (!lines) return "(does not run)";
  std::string plan;
  for (const auto& line : *lines) plan += line + "\n";
  return plan;
}

std::int64_t index_count(db::Connection& c, std::string_view name) {
  return testkit::query_int(
      c, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = '" + std::string(name) + "'");
}

// A library as the schema scripts leave it (no lookup indexes), with live, deleted, tracked and
// untracked sessions of several loggers, opened as the program opens it.
class LookupIndexes : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      auto bare = testkit::library_at_version(path_, kSchemaVersion);
      testkit::seed_track(bare, "6b0f3a52-7a0e-4c53-9d7e-0f2a1c9e4b10");
      for (int i = 0; i < 200; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        const std::string device = "logger-" + std::to_string(i % 7);
        const std::string file = "/sessions/" + std::to_string(i) + ".xrk";
        testkit::seed_session(bare, id,
                              {{"device_id", std::string_view(device)},
                               {"file_path", std::string_view(file)},
                               {"track_id", i % 10 == 0 ? db::Param("6b0f3a52-7a0e-4c53-9d7e-0f2a1c9e4b10")
                                                        : db::Param(nullptr)},
                               {"deleted_at", i % 13 == 0 ? db::Param("2024-01-01T00:00:00Z") : db::Param(nullptr)}});
      }
      // As a program that does not create them left the file.
      testkit::run_sql(bare,
                       "DROP INDEX IF EXISTS idx_sessions_file_path; DROP INDEX IF EXISTS idx_sessions_device_id; "
                       "DROP INDEX IF EXISTS idx_sessions_device_day; DROP INDEX IF EXISTS idx_sessions_track_day");
    }
    auto opened = open_library(path_);
    ASSERT_TRUE(opened) << opened.error().to_string();
    c_.emplace(std::move(*opened));
  }

  testkit::TempDir dir_;
  std::filesystem::path path_ = dir_ / "library.sqlite";
  std::optional<db::Connection> c_;
};

TEST_F(LookupIndexes, OpeningCreatesThemAndKeepsTheSchemaVersion) {
  EXPECT_EQ(index_count(*c_, "idx_sessions_file_path"), 1);
  EXPECT_EQ(index_count(*c_, "idx_sessions_device_day"), 1);
  EXPECT_EQ(index_count(*c_, "idx_sessions_track_day"), 1);
  EXPECT_EQ(index_count(*c_, "idx_sessions_driver"), 1);
  EXPECT_EQ(index_count(*c_, "idx_sessions_pilot"), 1);
  // The device's day index begins with the device id: no index of the device id alone.
  EXPECT_EQ(index_count(*c_, "idx_sessions_device_id"), 0);
  EXPECT_EQ(*read_schema_version(*c_), kSchemaVersion);
  // A second open finds them and changes nothing.
  c_.reset();
  auto again = open_library(path_);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(index_count(*again, "idx_sessions_device_day"), 1);
  EXPECT_EQ(*read_schema_version(*again), kSchemaVersion);
}

TEST_F(LookupIndexes, TheImportsLookupsSearchTheirIndex) {
  struct Case {
    std::string sql;
    std::string index;
  };
  const std::vector<Case> cases{
      {"SELECT 1 FROM sessions WHERE file_path = ?1", "idx_sessions_file_path"},
      {"SELECT id FROM sessions WHERE file_hash = ?1 AND deleted_at IS NULL", "idx_sessions_file_hash"},
      // The day index begins with the device id, and the planner takes it for the device alone too.
      {clock_rule_listing_sql(ClockRuleScope::device), "idx_sessions_device_day"},
      {clock_rule_listing_sql(ClockRuleScope::with_track), "idx_sessions_track_id"},
      {clock_rule_listing_sql(ClockRuleScope::session), "sqlite_autoindex_sessions_1"},
      {clock_rule_listing_sql(ClockRuleScope::device_days), "idx_sessions_device_day"},
      {clock_rule_listing_sql(ClockRuleScope::track_days), "idx_sessions_track_day"},
      {clock_rule_dates_sql(ClockRuleScope::device_days), "idx_sessions_device_day"},
      {clock_rule_dates_sql(ClockRuleScope::track_days), "idx_sessions_track_day"},
  };
  // As opened, and again once the planner has the table's statistics.
  for (const bool analyzed : {false, true}) {
    if (analyzed) {
      ASSERT_TRUE(c_->execute_batch("ANALYZE"));
    }
    for (const Case& one : cases) {
      const std::string plan = plan_of(*c_, one.sql);
      EXPECT_NE(plan.find("SEARCH sessions USING"), std::string::npos) << analyzed << one.sql << "\n" << plan;
      EXPECT_NE(plan.find("INDEX " + one.index + " ("), std::string::npos) << analyzed << one.sql << "\n" << plan;
    }
  }
}

}  // namespace
}  // namespace corvale_core::library
