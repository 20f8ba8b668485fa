// The dashboard read through indexes gives the dashboard of reading every session: the same roster,
// latest sessions, recent imports, counts and track tiles on generated libraries with ties and
// missing values; and its cost does not grow with the sessions' rows.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "library/connection.hpp"
#include "library/dashboard.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/sql_steps.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library::dashboard_sql {
namespace {

std::string dashboard_json(const DashboardAnswer& answer) {
  std::string out;
  EXPECT_TRUE(json::append_json(out, answer));
  return out;
}

// A library of `sessions` logged sessions an hour apart on five tracks, with pilots written in
// several cases and spacings, blank and missing ones.
db::Connection seeded_library(const testkit::TempDir& dir, std::int64_t sessions) {
  auto opened = open_library(dir / "library.sqlite");
  if (!opened) throw std::runtime_error(opened.error().to_string());
  testkit::seed_logged_sessions(*opened, {.sessions = sessions, .tracks = 5, .laps = 0});
  testkit::run_sql(*opened,
                   "UPDATE sessions SET pilot = CASE rowid % 6 WHEN 0 THEN NULL WHEN 1 THEN '  ' "
                   "WHEN 2 THEN 'Åsa' WHEN 3 THEN ' åsa ' ELSE 'Pilot ' || (rowid % 4) END, "
                   "weather = CASE WHEN rowid % 3 = 0 THEN 'dry' END, "
                   "driver_id = CASE WHEN rowid % 4 = 0 THEN 'd1d1d1d1-0000-4000-8000-000000000001' END");
  return std::move(*opened);
}

// Each change is made on top of the ones before it; after each, both reads must agree.
TEST(DashboardSql, GivesTheDashboardOfReadingEverySession) {
  testkit::TempDir dir;
  db::Connection c = seeded_library(dir, 40);
  const auto rows = [](std::string_view where) { return std::string(" WHERE rowid IN (") + std::string(where) + ")"; };
  const std::vector<std::pair<std::string_view, std::string>> changes = {
      {"as seeded", ""},
      {"equal starts, equal creation times",
       "UPDATE sessions SET gps_start_utc = '2020-01-02T10:00:00.000Z', created_at = '2024-01-01T00:00:00Z'" +
           rows("38, 39, 40")},
      {"starts apart below a millisecond",
       "UPDATE sessions SET gps_start_utc = '2020-01-02T10:00:00.0001Z'" + rows("36") +
           "; UPDATE sessions SET gps_start_utc = '2020-01-02T10:00:00.0009Z'" + rows("37")},
      {"sync offsets moving starts past others",
       "UPDATE sessions SET sync_offset_ms = 86400000" + rows("3") + "; UPDATE sessions SET sync_offset_ms = -1" +
           rows("39")},
      {"starts only the program reads",
       "UPDATE sessions SET gps_start_utc = '2030-01-01t00:00:00Z'" + rows("5") +
           "; UPDATE sessions SET gps_start_utc = '2030-01-01T01:00:00+02:00'" + rows("6") +
           "; UPDATE sessions SET gps_start_utc = '0999-01-01T00:00:00Z'" + rows("7") +
           "; UPDATE sessions SET gps_start_utc = '2030-02-30T00:00:00Z', session_date = '2031-01-01'" + rows("8") +
           "; UPDATE sessions SET sync_offset_ms = 40000000000000" + rows("9")},
      {"no GPS start: the day, a day that does not exist, no day",
       "UPDATE sessions SET gps_start_utc = NULL" + rows("10, 11, 12, 13") +
           "; UPDATE sessions SET session_date = '2035-02-29'" + rows("11") +
           "; UPDATE sessions SET session_date = 'someday'" + rows("12") +
           "; UPDATE sessions SET session_date = '0001-01-01'" + rows("13")},
      {"dates that are the day of the import, one beside metadata that does not read",
       "UPDATE sessions SET gps_start_utc = NULL, session_date = '2045-01-01', "
       "metadata = json_set(COALESCE(metadata, '{}'), '$.date_unknown', json('true'))" + rows("16, 20") +
           "; UPDATE sessions SET gps_start_utc = NULL, session_date = '2046-01-01', metadata = 'not json'" +
           rows("18")},
      {"trashed and archived sessions, the newest pilot text trashed",
       "UPDATE sessions SET deleted_at = '2025-01-01T00:00:00Z'" + rows("4, 5, 40") +
           "; UPDATE sessions SET archived_at = '2025-01-01T00:00:00Z'" + rows("14, 15")},
      {"two tracks with the same name and day",
       "UPDATE tracks SET name = 'Twin' WHERE rowid IN (1, 2); UPDATE sessions SET session_date = '2040-01-01' "
       "WHERE rowid IN (1, 2)"},
      {"fewer than ten sessions with a start",
       "UPDATE sessions SET gps_start_utc = NULL, session_date = 'unknown' WHERE rowid > 5"},
      {"every session trashed", "UPDATE sessions SET deleted_at = '2025-01-01T00:00:00Z'"},
  };
  for (const auto& [what, sql] : changes) {
    if (!sql.empty()) testkit::run_sql(c, sql);
    auto indexed = read_dashboard(c);
    auto full = read_dashboard_in_full(c);
    ASSERT_TRUE(indexed && full) << what;
    EXPECT_EQ(dashboard_json(*indexed), dashboard_json(*full)) << what;
    auto kept = read_dashboard(c);
    ASSERT_TRUE(kept) << what;
    EXPECT_EQ(dashboard_json(*kept), dashboard_json(*full)) << what << ": read again";
    if (what == "as seeded") {
      EXPECT_EQ(indexed->latest_sessions.size(), kLatestSessionCount);
      EXPECT_EQ(indexed->bands.roster.size(), 5u) << dashboard_json(*full);  // Åsa and Pilot 0 to 3
    }
  }
}

// The import's mark is read from the metadata in whatever form it is written: a session reads as
// dated by its import exactly when SQLite finds a true "date_unknown" at the top of its metadata.
TEST(DashboardSql, TakesTheImportsMarkInAnyFormOfTheMetadata) {
  testkit::TempDir dir;
  db::Connection c = seeded_library(dir, 12);
  const auto dashboard_with = [&](std::string_view metadata) {
    testkit::run_sql(c, "UPDATE sessions SET gps_start_utc = NULL, session_date = '2045-01-01', metadata = " +
                            std::string(metadata) + " WHERE rowid = 2");
    auto read = read_dashboard(c);
    return read ? dashboard_json(*read) : read.error().to_string();
  };
  const std::string marked = dashboard_with(R"('{"date_unknown":true}')");
  const std::string unmarked = dashboard_with("'{}'");
  ASSERT_NE(marked, unmarked);
  for (const std::string_view metadata :
       {R"('{ "date_unknown" : 1, "x": [] }')", R"('{"x":{"date_unknown":true}}')", R"('{"note":"date_unknown"}')",
        R"('{"date_unknown":true}')", R"('{"date_unknown":true,"d":"\"}')", R"('{"date_unknown":false}')",
        R"('{"date_unknown":"true"}')", R"('date_unknown')", "NULL", R"(CAST('{"date_unknown":true}' AS BLOB))"}) {
    const bool is_marked = testkit::query_int(c, "SELECT CASE WHEN json_valid(m) THEN json_extract(m, "
                                                 "'$.date_unknown') IS 1 ELSE 0 END FROM (SELECT " +
                                                     std::string(metadata) + " AS m)") == 1;
    EXPECT_EQ(dashboard_with(metadata), is_marked ? marked : unmarked) << metadata;
  }
}

// A session whose date is the day of its import (the file gave none) and that has no GPS start has
// no start of its own: the latest sessions put it after every session with one, and it is no
// pilot's last outing, however recent that day.
TEST(DashboardSql, ASessionDatedByItsImportHasNoStartOfItsOwn) {
  for (const std::int64_t sessions : {3, 40}) {
    testkit::TempDir dir;
    db::Connection c = seeded_library(dir, sessions);
    testkit::run_sql(c, "UPDATE sessions SET gps_start_utc = NULL, session_date = '2045-01-01', "
                        "metadata = json_set(COALESCE(metadata, '{}'), '$.date_unknown', json('true')) WHERE rowid = 2");
    const std::string undated = testkit::query_text(c, "SELECT id FROM sessions WHERE rowid = 2");
    const std::string asa = roster_entry_from_tally({.key = "åsa"}).driver_id;
    auto indexed = read_dashboard(c);
    auto full = read_dashboard_in_full(c);
    ASSERT_TRUE(indexed && full) << sessions;
    EXPECT_EQ(dashboard_json(*indexed), dashboard_json(*full)) << sessions;
    const auto& latest = indexed->latest_sessions;
    const auto at = std::ranges::find(latest, undated, &LatestSession::session_id);
    if (sessions == 3) {
      ASSERT_EQ(latest.size(), 3u);
      EXPECT_EQ(at, latest.end() - 1) << dashboard_json(*indexed);
      EXPECT_EQ(latest.back().started_at, std::nullopt);
    } else {
      EXPECT_EQ(at, latest.end()) << dashboard_json(*indexed);
    }
    const auto entry = std::ranges::find(indexed->bands.roster, asa, &RosterEntry::driver_id);
    if (entry != indexed->bands.roster.end()) {
      EXPECT_NE(entry->last_session_id.transform([](const Uuid& id) { return to_string(id); }), undated) << sessions;
      EXPECT_NE(entry->last_active, "2045-01-01T00:00:00Z") << sessions;
    }
  }
}

// Sessions of one pilot text whose starts fall in its latest millisecond, apart below it: the latest
// of them by its exact start is the pilot's last outing, also once that one is trashed, and each of
// the pilot's sessions counts once; of equal instants, the newest stored session's is shown.
TEST(DashboardSql, APilotsLatestStartsWithinOneMillisecond) {
  testkit::TempDir dir;
  db::Connection c = seeded_library(dir, 40);
  testkit::run_sql(c,
                   "UPDATE sessions SET gps_start_utc = CASE rowid WHEN 20 THEN '2031-05-01T10:00:00.0002Z' "
                   "WHEN 26 THEN '2031-05-01T10:00:00.0007Z' ELSE '2031-05-01T10:00:00.0004Z' END "
                   "WHERE rowid IN (20, 26, 32)");  // each 'Åsa'
  const std::string asa = roster_entry_from_tally({.key = "åsa"}).driver_id;
  // The statement, the last outing shown, the rowid of its session, and what the step is.
  const std::vector<std::tuple<std::string, std::string, int, std::string>> steps = {
      {"", "2031-05-01T10:00:00.0007Z", 26, "as set"},
      {"UPDATE sessions SET deleted_at = '2025-01-01T00:00:00Z' WHERE rowid = 26",
       "2031-05-01T10:00:00.0004Z", 32, "the latest trashed"},
      // Met first by the whole read, the newer session's form of the same instant is the one shown.
      {"UPDATE sessions SET gps_start_utc = '2031-05-01T12:00:00.0004+02:00' WHERE rowid = 38",
       "2031-05-01T12:00:00.0004+02:00", 38, "the same instant written with an offset by a newer session"},
  };
  for (const auto& [sql, last_active, session_rowid, what] : steps) {
    if (!sql.empty()) testkit::run_sql(c, sql);
    auto indexed = read_dashboard(c);
    auto full = read_dashboard_in_full(c);
    ASSERT_TRUE(indexed && full) << what;
    EXPECT_EQ(dashboard_json(*indexed), dashboard_json(*full)) << what;
    const auto entry = std::ranges::find(indexed->bands.roster, asa, &RosterEntry::driver_id);
    ASSERT_NE(entry, indexed->bands.roster.end()) << what;
    EXPECT_EQ(entry->last_active, last_active) << what;
    ASSERT_TRUE(entry->last_session_id.has_value()) << what;
    EXPECT_EQ(to_string(*entry->last_session_id),
              testkit::query_text(c, "SELECT id FROM sessions WHERE rowid = " + std::to_string(session_rowid)))
        << what;
    EXPECT_EQ(static_cast<std::int64_t>(entry->session_count),
              testkit::query_int(
                  c, "SELECT COUNT(*) FROM sessions WHERE deleted_at IS NULL AND rowid % 6 IN (2, 3)"))
        << what;
  }
}

// Going from 100 to 1,100 sessions, the dashboard meets each added session only as an entry counted
// in an index (the attention band's two counts, the roster's and the track tiles' counts: a few
// steps each), never as a row read and ordered, which costs over 70 steps a session.
TEST(DashboardSql, MeetsEachSessionOnlyAsAnIndexEntry) {
  const auto steps_at = [](std::int64_t sessions) {
    testkit::TempDir dir;
    db::Connection c = seeded_library(dir, sessions);
    testkit::run_sql(c, "ANALYZE");
    return testkit::vm_steps_of(c, [&] { ASSERT_TRUE(read_dashboard(c)); });
  };
  const std::int64_t small = steps_at(100);
  const std::int64_t large = steps_at(1'100);
  EXPECT_LE(large - small, 1'000 * 25) << small << " steps at 100 sessions, " << large << " at 1,100";
}

}  // namespace
}  // namespace corvale_core::library::dashboard_sql
