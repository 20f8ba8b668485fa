// The session page answered by the database gives the page of reading every session: the same rows,
// order, ties and counts on a library of awkward sessions; and its reads go through indexes.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "library/comparison.hpp"
#include "library/connection.hpp"
#include "library/people.hpp"
#include "library/session_list.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/sql_steps.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library::session_page_sql {
namespace {

constexpr std::string_view kTrackA = "7ac07ac0-0000-4000-8000-00000000000a";
constexpr std::string_view kTrackB = "7ac07ac0-0000-4000-8000-00000000000b";
constexpr std::string_view kDriverA = "d1d1d1d1-0000-4000-8000-00000000000a";
constexpr std::string_view kDriverB = "d1d1d1d1-0000-4000-8000-00000000000b";
constexpr std::string_view kKartLive = "ca27ca27-0000-4000-8000-00000000000a";
constexpr std::string_view kKartDeleted = "ca27ca27-0000-4000-8000-00000000000b";

std::string session_id(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "5e55105e-0000-4000-8000-%012d", n);
  return id;
}

// Sessions with missing values, equal days and equal creation times, Unicode names, days that do
// not read, ids stored in the other forms a UUID takes, and trashed and archived ones.
void seed_awkward(db::Connection& c) {
  testkit::seed_track(c, kTrackA, {{"name", "Ågård"}});
  testkit::seed_track(c, kTrackB, {{"name", "Brno"}});
  testkit::insert_row(c, "drivers",
                      {{"id", kDriverA}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "Zoë"}});
  const db::Param none(nullptr);
  const std::vector<std::vector<db::Param>> rows = {
      // session_date, created_at, track_id, driver_id, weather, session_type, class, device, pilot, archived,
      // deleted
      {"2024-05-03", "2024-05-03T09:00:00Z", kTrackA, kDriverA, "wet", "race", "X30", "dev1", "Ann", none,
       none},
      {"2024-05-03", "2024-05-03T09:00:00Z", kTrackB, none, none, "race", none, "dev1", none, none, none},
      {"2024-05-03T08:00:00", "2024-05-03T09:00:00Z", none, none, "dry", "heat", "X30", "dev2", "Émile", none,
       none},
      {"2024-02-29", "2024-03-01T00:00:00Z", "7AC07AC0-0000-4000-8000-00000000000A",
       "d1d1d1d100004000800000000000000a", "dry", none, none, none, "  ", none, none},
      {"2023-02-29", "2023-03-01T00:00:00Z", kTrackA, none, "dry", "race", none, "dev1", none, none, none},
      {"2024-13-01", "2024-01-01T00:00:00Z", kTrackA, none, none, "race", none, "dev1", none, none, none},
      {"not a day", "2024-01-01T00:00:00Z", none, none, none, none, none, none, none, none, none},
      {"0000-01-01", "0000-01-01T00:00:00Z", "{7ac07ac0-0000-4000-8000-00000000000b}", none, "wet", "race",
       none, "dev2", "Bob", none, none},
      {"2000-02-29", "2000-02-29T00:00:00Z", "urn:uuid:7ac07ac0-0000-4000-8000-00000000000b", kDriverA, "wet",
       none, none, "dev1", "Ann", none, none},
      {"1900-02-29", "1900-03-01T00:00:00Z", "not-a-uuid", "not-a-uuid", "wet", "race", none, "dev1", none,
       none, none},
      {"2024-06-30", "2024-06-30T12:00:00Z", kTrackB, kDriverA, "dry", "race", "Senior", "dev2", none,
       "2024-07-01T00:00:00Z", none},
      {"2024-06-31", "2024-06-30T12:00:00Z", kTrackB, none, "dry", "race", none, "dev2", none, none, none},
      {"2024-07-01", "2024-07-01T12:00:00Z", kTrackA, none, "wet", "race", none, "dev1", none, none,
       "2024-07-02T00:00:00Z"},
      {"2024-12-31", "2024-05-03T09:00:00Z", kTrackA, kDriverA, none, "race", "X30", "dev1", "Ann", none,
       none},
  };
  // Ids in other forms name no track row: the file is written as an older program may have left it.
  testkit::run_sql(c, "PRAGMA foreign_keys = OFF");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const std::string name = "Séance " + std::to_string(i);
    const std::string id = session_id(static_cast<int>((i * 5) % rows.size()));
    // Ids out of the order the rows were stored in, so rowid and id ties differ.
    testkit::seed_session(c, id,
                          {{"name", name},
                           {"session_date", r[0]},
                           {"created_at", r[1]},
                           {"track_id", r[2]},
                           {"driver_id", r[3]},
                           {"weather", r[4]},
                           {"session_type", r[5]},
                           {"class", r[6]},
                           {"device_id", r[7]},
                           {"pilot", r[8]},
                           {"archived_at", r[9]},
                           {"deleted_at", r[10]}});
  }
  testkit::run_sql(c, "PRAGMA foreign_keys = ON");
}

// Names for the text sorts and searches over the same sessions: track short names (one only
// ideographic space, so blank), drivers whose names differ only in case or live in two accounts,
// a live and a deleted kart profile, and vehicle and racer texts in the metadata that agree, differ
// in case, or are no texts.
void seed_names(db::Connection& c) {
  testkit::run_sql(c, "UPDATE tracks SET short_name = '\xe3\x80\x80' WHERE id = '" + std::string(kTrackA) + "'");
  testkit::run_sql(c, "UPDATE tracks SET short_name = 'brn' WHERE id = '" + std::string(kTrackB) + "'");
  testkit::insert_row(c, "drivers", {{"id", kDriverB}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "zoë"}});
  testkit::insert_row(c, "drivers",
                      {{"id", kDriverA}, {"base_url", "a"}, {"account_user_id", "v"}, {"name", "Ann Åberg"}});
  for (const auto& [id, name, deleted] : {std::tuple{kKartLive, "Kart Ω", 0}, std::tuple{kKartDeleted, "Gone", 1}}) {
    testkit::insert_row(c, "kart_profiles", {{"id", id}, {"base_url", "b"}, {"account_user_id", "u"},
                                             {"name", name}, {"deleted", deleted}});
  }
  const std::vector<std::pair<int, std::string>> updates = {
      {1, "driver_id = '" + std::string(kDriverB) + "', kart_profile_id = '" + std::string(kKartLive) + "'"},
      {2, "metadata = '{\"vehicle\":\"kart ω\",\"racer\":\"Émile\"}'"},
      {3, "kart_profile_id = '" + std::string(kKartDeleted) + "', metadata = '{\"vehicle\":\"Kart Ω\"}'"},
      {4, "metadata = '{\"vehicle\":5,\"racer\":\"émile\"}', pilot = 'ann'"},
      {5, "driver_id = '" + std::string(kDriverB) + "', metadata = '{\"racer\":\"100%_\"}'"},
      {7, "metadata = '[\"vehicle\"]', weather = 'Wet'"},
      {8, "kart_profile_id = '" + std::string(kKartLive) + "', pilot = 'An\\n'"},
      {12, "metadata = '{\"vehicle\":\"Kart Ω\",\"racer\":\"Ann\"}', weather = 'wet'"},
  };
  for (const auto& [n, set] : updates) {
    testkit::run_sql(c, "UPDATE sessions SET " + set + " WHERE id = '" + session_id(n) + "'");
  }
}

std::string page_json(const SessionListPage& page) {
  std::string out;
  EXPECT_TRUE(json::append_json(out, page.rows));
  return out + " page " + std::to_string(page.page) + "/" + std::to_string(page.pages) + " of " +
         std::to_string(page.per_page) + " total " + std::to_string(page.total);
}

class SessionPageSql : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_library(dir_ / "library.sqlite");
    ASSERT_TRUE(opened) << opened.error().to_string();
    c_.emplace(std::move(*opened));
    seed_awkward(*c_);
    seed_names(*c_);
  }
  testkit::TempDir dir_;
  std::optional<db::Connection> c_;
};

TEST_F(SessionPageSql, GivesThePageOfReadingEverySession) {
  using Key = SessionSortKey;
  using Dir = SessionSortDirection;
  // A long list of tracks, the fixture's track B among them in upper case.
  std::string many_tracks = "7AC07AC0-0000-4000-8000-00000000000B";
  for (int n = 100; n < 160; ++n) many_tracks += "," + session_id(n);
  const std::vector<SessionListQuery> queries = {
      {},
      {.sort_dir = Dir::asc},
      {.sort_by = Key::uploaded},
      {.sort_by = Key::uploaded, .sort_dir = Dir::asc},
      {.page = 2, .per_page = 3},
      {.page = 3, .per_page = 2, .include_archived = true},
      {.page = 9},
      {.per_page = 0},
      {.per_page = 100000},
      {.track_id = std::string(kTrackA)},
      {.track_id = std::string(kTrackB) + ",unassigned"},
      {.track_id = "unassigned"},
      {.track_id = std::string(kTrackA) + "," + std::string(kTrackB)},
      {.track_id = many_tracks + ",unassigned"},
      {.driver_id = std::string(kDriverA)},
      {.driver_id = "unassigned"},
      {.driver_id = "not-a-uuid"},
      {.weather = "dry,unassigned"},
      {.weather = "unassigned"},
      {.weather = " wet "},
      {.session_type = "race"},
      {.session_type = "heat, race", .kart_class = "X30"},
      {.device_id = "dev1"},
      {.date_from = std::chrono::year{2024} / 2 / 29, .date_to = std::chrono::year{2024} / 6 / 30},
      {.date_to = std::chrono::year{2000} / 1 / 1},
      {.date_from = std::chrono::year{12000} / 1 / 1},
      {.unassigned = true},
      {.track_unassigned = true, .include_archived = true},
      {.sort_by = Key::uploaded, .sort_dir = Dir::asc, .page = 2, .per_page = 2, .weather = "wet"},
      // The text sorts, both ways, with sessions lacking the text and texts equal but for case.
      {.sort_by = Key::pilot},
      {.sort_by = Key::pilot, .sort_dir = Dir::asc, .include_archived = true},
      {.sort_by = Key::vehicle},
      {.sort_by = Key::vehicle, .sort_dir = Dir::asc},
      {.sort_by = Key::weather},
      {.sort_by = Key::weather, .sort_dir = Dir::asc, .page = 2, .per_page = 4},
      {.sort_by = Key::track},
      {.sort_by = Key::track, .sort_dir = Dir::asc, .include_archived = true},
      // The search texts: Unicode case, LIKE's "_" and "%", a trailing backslash, an empty text.
      {.track_name = "å"},
      {.track_name = "BR"},
      {.track_name = "_"},
      {.vehicle = "Ω"},
      {.vehicle = "kart", .include_archived = true},
      {.racer = "ÉMILE"},
      {.racer = "0\\%"},
      {.pilot = "an"},
      {.pilot = "n\\"},
      {.pilot = ""},
      {.sort_by = Key::weather, .page = 2, .per_page = 2, .track_name = "a", .pilot = "N"},
      // The names through people with the search, the other filters and paging.
      {.sort_by = Key::pilot, .page = 2, .per_page = 3, .vehicle = "kart"},
      {.sort_by = Key::pilot, .sort_dir = Dir::asc, .weather = "wet,unassigned", .racer = "é"},
      {.sort_by = Key::vehicle, .sort_dir = Dir::asc, .page = 2, .per_page = 2, .weather = "wet,dry"},
      {.sort_by = Key::vehicle, .per_page = 3, .vehicle = "_", .include_archived = true},
      // The weather groups walked one after another, the page starting inside a later group.
      {.sort_by = Key::weather, .page = 3, .per_page = 2, .include_archived = true},
      {.sort_by = Key::weather, .sort_dir = Dir::asc, .page = 2, .per_page = 3, .track_id = std::string(kTrackA)},
      // A track with one weather and a date range, paged; a track and weathers with the archived.
      {.page = 2, .per_page = 1, .track_id = std::string(kTrackA), .weather = "dry",
       .date_from = std::chrono::year{2000} / 1 / 1, .date_to = std::chrono::year{2024} / 12 / 31},
      {.sort_by = Key::uploaded, .track_id = std::string(kTrackB), .weather = "dry,Wet", .include_archived = true},
      {.sort_dir = Dir::asc, .track_id = std::string(kTrackA) + "," + std::string(kTrackB), .weather = "wet"},
      // The vehicle sort with a search: paged inside a text's group, with other filters, matching none.
      {.sort_by = Key::vehicle, .sort_dir = Dir::asc, .page = 2, .per_page = 1, .vehicle = "kart"},
      {.sort_by = Key::vehicle, .weather = "wet,dry", .vehicle = "Ω", .include_archived = true},
      {.sort_by = Key::vehicle, .vehicle = "no such kart"},
  };
  // As seeded; with an account in scope, which names the drivers and kart profiles from it; and
  // with every track id written as the program writes ids (a text of 36 lower-case characters that
  // is no UUID among them), so that tracks are found by their stored text.
  const std::vector<std::pair<std::string_view, std::string>> passes = {
      {"as seeded", ""},
      {"an account in scope",
       R"(INSERT INTO settings (key, value) VALUES ('sync_scope', '{"base_url":"a","account_user_id":"v"}'))"},
      {"track ids as written",
       "PRAGMA foreign_keys = OFF; UPDATE sessions SET track_id = CASE WHEN track_id = 'not-a-uuid' THEN "
       "'zzzzzzzz-0000-4000-8000-00000000000a' WHEN lower(track_id) GLOB '*a' THEN '" + std::string(kTrackA) +
           "' ELSE '" + std::string(kTrackB) + "' END WHERE track_id <> lower(track_id) OR length(track_id) <> 36; "
           "PRAGMA foreign_keys = ON"},
      // Each driver id with one name, so the pilot sort walks the names: two names equal but for
      // case, and one name carried by two ids (one of them stored without hyphens).
      {"one name a driver",
       "DELETE FROM drivers WHERE base_url = 'a'; INSERT INTO drivers (id, base_url, account_user_id, name) VALUES "
       "('d1d1d1d100004000800000000000000a', 'b', 'u', 'Zoë')"},
      // Times of day on sessions of one day, in the logger's forms, one that does not read and
      // one that is no text, so the sessions of a day follow their starts.
      {"times of day",
       "UPDATE sessions SET metadata = json_set(CASE WHEN json_valid(metadata) AND json_type(metadata) = 'object' "
       "THEN metadata ELSE '{}' END, '$.time', CASE rowid % 5 WHEN 0 THEN '09:30:00' WHEN 1 THEN '1:05 PM' WHEN 2 "
       "THEN 'late' WHEN 3 THEN json('7') ELSE '08:00' END) WHERE rowid % 6 <> 5"},
      {"a kart profile named in two accounts",
       "INSERT INTO kart_profiles (id, base_url, account_user_id, name, deleted) VALUES ('" + std::string(kKartLive) +
           "', 'a', 'v', 'Other kart', 0); UPDATE sessions SET cloud_id = 'c1' WHERE id = '" + session_id(1) +
           "'; INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, record_revision) "
           "VALUES ('a', 'v', 'session', 'c1', 1)"},
  };
  for (const auto& [pass, sql] : passes) {
    if (!sql.empty()) testkit::run_sql(*c_, sql);
    for (const SessionListQuery& query : queries) {
      auto indexed = list_sessions_page(*c_, query);
      auto full = list_sessions_page_in_full(*c_, query);
      ASSERT_TRUE(indexed && full);
      EXPECT_EQ(page_json(*indexed), page_json(*full)) << pass << ", query " << &query - queries.data();
    }
  }
}

TEST_F(SessionPageSql, UnassignedCountsAreThoseOfTheList) {
  auto counts = count_unassigned_sessions(*c_);
  auto without_driver = list_sessions_page_in_full(*c_, {.driver_id = "unassigned"});
  auto without_weather = list_sessions_page_in_full(*c_, {.weather = "unassigned"});
  ASSERT_TRUE(counts && without_driver && without_weather);
  EXPECT_EQ(counts->without_driver, static_cast<std::uint64_t>(without_driver->total));
  EXPECT_EQ(counts->without_weather, static_cast<std::uint64_t>(without_weather->total));
  EXPECT_GT(counts->without_driver, 0u);
}

// The menus' choices from the indexes are those of reading every session, as the fixture stands
// and after each change in the table: an account in scope (so drivers and kart profiles are named
// from it), a session of a synced account naming another driver, and the sessions' ids and texts
// moved about.
TEST_F(SessionPageSql, FilterChoicesAreThoseOfReadingEverySession) {
  const std::string first = session_id(0);
  const std::vector<std::pair<std::string_view, std::string>> changes = {
      {"as seeded", ""},
      {"an account in scope",
       R"(INSERT INTO settings (key, value) VALUES ('sync_scope', '{"base_url":"b","account_user_id":"u"}'))"},
      {"a synced session of another account",
       "INSERT INTO kart_profiles (id, base_url, account_user_id, name, deleted) VALUES ('" + std::string(kKartLive) +
           "', 'a', 'v', 'Other kart', 0); UPDATE sessions SET cloud_id = 'c1' WHERE id = '" + session_id(1) +
           "'; INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, record_revision) "
           "VALUES ('a', 'v', 'session', 'c1', 1)"},
      {"one driver in two forms, the upper-case one stored first",
       "UPDATE sessions SET driver_id = upper(driver_id) WHERE id = '" + first + "'"},
      {"blank and repeated texts",
       "UPDATE sessions SET pilot = ' ', metadata = '{\"racer\":\"ÉMILE\",\"vehicle\":\"\"}' WHERE id = '" + first +
           "'"},
      {"every session trashed but one", "UPDATE sessions SET deleted_at = '2025-01-01T00:00:00Z' WHERE id <> '" +
                                            session_id(4) + "'"},
  };
  for (const auto& [what, sql] : changes) {
    if (!sql.empty()) testkit::run_sql(*c_, sql);
    auto indexed = list_session_filter_values(*c_);
    auto full = list_session_filter_values_in_full(*c_);
    ASSERT_TRUE(indexed && full) << what;
    std::string indexed_json, full_json;
    ASSERT_TRUE(json::append_json(indexed_json, *indexed) && json::append_json(full_json, *full));
    EXPECT_EQ(indexed_json, full_json) << what;
    if (what == "as seeded") {
      EXPECT_FALSE(indexed->vehicles.empty() || indexed->drivers.empty() || indexed->racers.empty()) << full_json;
    }
  }
}

// Every statement that a read prepares, as its SQL.
std::vector<std::string> statements_of(db::Connection& c, const std::function<void()>& read) {
  std::vector<std::string> sql;
  sqlite3_trace_v2(
      c.handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void* statement, void*) {
        static_cast<std::vector<std::string>*>(context)->push_back(
            sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
        return 0;
      },
      &sql);
  read();
  sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
  return sql;
}

// The plan's lines of the statement, joined; its parameters left NULL.
std::string plan_of(db::Connection& c, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(c.handle(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &statement, nullptr) !=
      SQLITE_OK) {
    return "(does not prepare)";
  }
  std::string plan;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    plan += reinterpret_cast<const char*>(sqlite3_column_text(statement, 3));
    plan += "\n";
  }
  sqlite3_finalize(statement);
  return plan;
}

// Whether a plan line reads the sessions `s` without visiting every session's row: a walk of an
// index in the list's order (cut by LIMIT), a count or a seek over the covering index of states, or
// a seek by id.
bool reads_only_what_the_page_asks(const std::string& line) {
  if (!line.starts_with("SCAN s") && !line.starts_with("SEARCH s")) return true;
  for (std::string_view allowed :
       {"SCAN s USING INDEX idx_sessions_list_day", "SCAN s USING INDEX idx_sessions_list_created",
        "USING COVERING INDEX idx_sessions_live", "(id=?)"}) {
    if (line.find(allowed) != std::string::npos) return true;
  }
  return false;
}

// The first page, by date and by upload time, and the dashboard's counts filter, count and order
// the sessions through indexes only: no visit of every session's row and no sort of them all.
TEST_F(SessionPageSql, ReadsTheSessionsThroughIndexes) {
  const std::vector<std::function<void()>> reads = {
      [&] { EXPECT_TRUE(list_sessions_page(*c_, {})); },
      [&] { EXPECT_TRUE(list_sessions_page(*c_, {.sort_by = SessionSortKey::uploaded})); },
      [&] {
        EXPECT_TRUE(
            list_sessions_page(*c_, {.sort_dir = SessionSortDirection::asc, .page = 2, .per_page = 2}));
      },
      [&] { EXPECT_TRUE(count_unassigned_sessions(*c_)); },
  };
  // The drivers' short names walk indexes of their own; DriverShortNames checks what they cost.
  const std::vector<std::string> short_name_reads =
      statements_of(*c_, [&] { EXPECT_TRUE(load_driver_name_map(*c_)); });
  // As opened, and again once the planner has the table's statistics (nearly every day reads).
  for (const bool analyzed : {false, true}) {
    if (analyzed) testkit::run_sql(*c_, "ANALYZE");
    for (std::size_t i = 0; i < reads.size(); ++i) {
      for (const std::string& sql : statements_of(*c_, reads[i])) {
        if (sql.find("FROM sessions s ") == std::string::npos) continue;
        if (std::ranges::find(short_name_reads, sql) != short_name_reads.end()) continue;
        const std::string plan = plan_of(*c_, sql);
        EXPECT_TRUE(plan.starts_with("SCAN") || plan.starts_with("SEARCH")) << sql << "\n" << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE FOR ORDER BY"), std::string::npos)
            << "read " << i << ": " << sql << "\n"
            << plan;
        for (std::size_t at = 0, end; at < plan.size(); at = end + 1) {
          end = plan.find('\n', at);
          EXPECT_TRUE(reads_only_what_the_page_asks(plan.substr(at, end - at)))
              << analyzed << " read " << i << ": " << sql << "\n"
              << plan;
        }
      }
    }
  }
}

// Pilots whose derived short names collide, so the order in which they are met decides who gets
// which: "Sam Smith" is met first (its session, though trashed, is the oldest), then "Sid Smith"
// (the equal creation time of "Sal Smith" falls to the row stored first); a driver that sessions
// name comes before every pilot text, a driver no session names is not met, a blank text maps
// nothing, and a later repeat moves no one.
TEST(DriverShortNames, FollowTheOrderInWhichSessionsFirstNameThem) {
  testkit::TempDir dir;
  auto opened = open_library(dir / "library.sqlite");
  ASSERT_TRUE(opened) << opened.error().to_string();
  db::Connection& c = *opened;
  testkit::insert_row(c, "drivers",
                      {{"id", kDriverA}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "Sue Smith"}});
  testkit::insert_row(c, "drivers",
                      {{"id", "d1d1d1d1-0000-4000-8000-00000000000b"}, {"base_url", "b"}, {"account_user_id", "u"},
                       {"name", "Stu Smith"}});
  const std::vector<std::pair<std::string, std::string>> sessions = {
      {"Sid Smith", "2024-01-02T00:00:00Z"}, {"Sam Smith", "2024-01-01T00:00:00Z"},
      {"Sal Smith", "2024-01-02T00:00:00Z"}, {"Sal Smith", "2025-01-01T00:00:00Z"},
      {"  ", "2020-01-01T00:00:00Z"},
  };
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    testkit::seed_session(c, session_id(static_cast<int>(i)),
                          {{"pilot", sessions[i].first}, {"created_at", sessions[i].second}});
  }
  testkit::run_sql(c, "UPDATE sessions SET deleted_at = '2024-02-01T00:00:00Z' WHERE pilot = 'Sam Smith'");
  testkit::run_sql(c, "UPDATE sessions SET driver_id = '" + std::string(kDriverA) + "' WHERE pilot = '  '");

  auto names = load_driver_name_map(c);
  ASSERT_TRUE(names) << names.error().to_string();
  const DriverNameMap expected = {
      {"sue smith", "SMI"}, {"sam smith", "SSM"}, {"sid smith", "SMS"}, {"sal smith", "SMH"}};
  EXPECT_EQ(*names, expected);
}

// The map for a few sessions resolves each name as the whole map does. Drivers' names get their
// short names before any pilot text, so sessions named by a driver whose name the map holds are
// answered by the drivers' part alone; a session without one (no driver name, or a name no
// driver row has) takes the whole map. "Sue Smith" is a driver and a pilot text, and a driver's
// stored short name is taken before any name is derived.
TEST(DriverShortNames, TheMapForSomeSessionsResolvesThemAsTheWholeMap) {
  testkit::TempDir dir;
  auto opened = open_library(dir / "library.sqlite");
  ASSERT_TRUE(opened) << opened.error().to_string();
  db::Connection& c = *opened;
  testkit::insert_row(c, "drivers",
                      {{"id", kDriverA}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "Sue Smith"}});
  testkit::insert_row(c, "drivers", {{"id", kDriverB}, {"base_url", "b"}, {"account_user_id", "u"},
                                     {"name", "Stu Smith"}, {"short_name", "SMI"}});
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> sessions = {
      {"Sid Smith", std::nullopt}, {"Sue Smith", kDriverA}, {"Sal Smith", kDriverB}, {"Sam Smith", std::nullopt}};
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    testkit::seed_session(c, session_id(static_cast<int>(i)),
                          {{"pilot", sessions[i].first},
                           {"created_at", "2024-01-0" + std::to_string(i + 1) + "T00:00:00Z"}});
    if (sessions[i].second) {
      testkit::run_sql(c, "UPDATE sessions SET driver_id = '" + std::string(*sessions[i].second) + "' WHERE id = '" +
                              session_id(static_cast<int>(i)) + "'");
    }
  }
  auto whole = load_driver_name_map(c);
  ASSERT_TRUE(whole) << whole.error().to_string();
  ASSERT_EQ(whole->size(), 5u);

  using Opt = std::optional<std::string>;
  struct Case {
    std::string what;
    std::vector<DriverNaming> sessions;
    std::size_t map_size;  // 0: none needed, 2: the drivers' part, 5: the whole map
  };
  const std::vector<Case> cases = {
      {"stored short names only", {{"SMI", "Stu Smith", "Sal Smith"}, {" XY ", Opt(), Opt()}}, 0},
      {"nothing to look up", {{Opt(), Opt(), Opt()}, {"", " ", "  "}, {"SMI", Opt(), "Sid Smith"}}, 0},
      {"a driver's name", {{Opt(), "Sue Smith", "Sue Smith"}}, 2},
      {"a driver's name in another case and blank", {{"  ", " sue SMITH ", "Sid Smith"}, {"SMI", Opt(), Opt()}}, 2},
      {"no driver name", {{Opt(), Opt(), "Sid Smith"}}, 5},
      {"a blank driver name", {{Opt(), "  ", "Sam Smith"}}, 5},
      {"a name no driver row has", {{Opt(), "Ann Other", "Sam Smith"}}, 5},
      {"one of two without a driver's name", {{Opt(), "Sue Smith", Opt()}, {Opt(), Opt(), "Sid Smith"}}, 5},
  };
  for (const Case& test : cases) {
    auto names = load_driver_name_map_for(c, test.sessions);
    ASSERT_TRUE(names) << test.what;
    EXPECT_EQ((*names)->size(), test.map_size) << test.what;
    for (const DriverNaming& session : test.sessions) {
      EXPECT_EQ(resolve_driver_display_name(**names, session.short_name, session.driver_name, session.pilot),
                resolve_driver_display_name(*whole, session.short_name, session.driver_name, session.pilot))
          << test.what;
    }
  }
}

// The pilot texts are read by walking the index of pilots when its first entries hold texts of one
// session each, else from text to text: both give the same map. Colliding names met in an order
// that is not the texts' order (created_at decides, then the row stored first), a trashed first
// session and a blank text; then further sessions of the first text, stored later, turn the read
// to the other way without changing whom it meets first.
TEST(DriverShortNames, AreTheSameWhicheverWayTheIndexIsRead) {
  testkit::TempDir dir;
  auto opened = open_library(dir / "library.sqlite");
  ASSERT_TRUE(opened) << opened.error().to_string();
  db::Connection& c = *opened;
  const std::vector<std::pair<std::string, std::string>> sessions = {
      {"Sid Smith", "2024-01-05T00:00:00Z"}, {"Sam Smith", "2024-01-01T00:00:00Z"},
      {"Sal Smith", "2024-01-05T00:00:00Z"}, {"Abe Smith", "2024-01-09T00:00:00Z"},
      {"Sue Smith", "2024-01-03T00:00:00Z"}, {"  ", "2020-01-01T00:00:00Z"},
      {"Stu Smith", "2024-01-02T00:00:00Z"}, {"Sy Smith", "2024-01-07T00:00:00Z"},
      {"Sol Smith", "2024-01-04T00:00:00Z"}, {"Sid Smith", "2023-01-01T00:00:00Z"},
  };
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    testkit::seed_session(c, session_id(static_cast<int>(i)),
                          {{"pilot", sessions[i].first}, {"created_at", sessions[i].second}});
  }
  testkit::run_sql(c, "UPDATE sessions SET deleted_at = '2024-02-01T00:00:00Z' WHERE pilot = 'Sam Smith'");
  auto walked = load_driver_name_map(c);
  ASSERT_TRUE(walked) << walked.error().to_string();
  EXPECT_EQ(walked->size(), 8u);
  for (int i = 0; i < 8; ++i) {
    testkit::seed_session(c, session_id(20 + i), {{"pilot", "  "}, {"created_at", "2025-01-01T00:00:00Z"}});
  }
  auto sought = load_driver_name_map(c);
  ASSERT_TRUE(sought) << sought.error().to_string();
  EXPECT_EQ(*sought, *walked);
}

// The walk orders the texts by their first sessions' created_at as SQLite orders the texts:
// created_at texts alike in their first 24 bytes or more, texts of which one begins the other,
// the same text (the row stored first comes first) and short texts. Each pilot collides with the
// others, so the order shows in the short names.
TEST(DriverShortNames, AreTheSameWhicheverWayTheIndexIsReadForAnyCreatedAtText) {
  testkit::TempDir dir;
  auto opened = open_library(dir / "library.sqlite");
  ASSERT_TRUE(opened) << opened.error().to_string();
  db::Connection& c = *opened;
  const std::vector<std::pair<std::string, std::string>> sessions = {
      {"Sid Smith", "2024-01-01T00:00:00.000000002Z"}, {"Sam Smith", "2024-01-01T00:00:00.000000001Z"},
      {"Sal Smith", "2024-01-01T00:00:00.0000"},       {"Abe Smith", "2024-01-01T00:00:00.00000"},
      {"Sue Smith", "2024-01-01T00:00:00.000000001Z"}, {"Stu Smith", "2024"},
      {"Sy Smith", "2024-01-01T00:00:00.0000000010"},  {"Sol Smith", "2023-12-31T23:59:59.999999999Z"},
      {"Ann Smith", "2024-01-01T00:00:00.000000001"},
  };
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    testkit::seed_session(c, session_id(static_cast<int>(i)),
                          {{"pilot", sessions[i].first}, {"created_at", sessions[i].second}});
  }
  auto walked = load_driver_name_map(c);
  ASSERT_TRUE(walked) << walked.error().to_string();
  EXPECT_EQ(walked->size(), sessions.size());
  for (int i = 0; i < 8; ++i) {
    testkit::seed_session(c, session_id(20 + i), {{"pilot", "  "}, {"created_at", "2025-01-01T00:00:00Z"}});
  }
  auto sought = load_driver_name_map(c);
  ASSERT_TRUE(sought) << sought.error().to_string();
  EXPECT_EQ(*sought, *walked);
}

// The short names cost the same with twenty sessions a pilot as with one: the reads follow the
// pilots and the drivers, not the sessions.
TEST(DriverShortNames, CostTheSameAtAnyLibrarySize) {
  const auto steps_at = [](std::int64_t sessions) {
    testkit::TempDir dir;
    auto opened = open_library(dir / "library.sqlite");
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db::Connection& c = *opened;
    testkit::seed_logged_sessions(c, {.sessions = sessions, .laps = 0});
    testkit::insert_row(c, "drivers",
                        {{"id", kDriverA}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "Zoë Ray"}});
    testkit::run_sql(c, "UPDATE sessions SET pilot = 'Pilot ' || (rowid % 5), driver_id = '" +
                            std::string(kDriverA) + "'");
    testkit::run_sql(c, "ANALYZE");
    return testkit::vm_steps_of(c, [&] { EXPECT_TRUE(load_driver_name_map(c)); });
  };
  const std::int64_t small = steps_at(5);
  EXPECT_LE(steps_at(100), small + small / 2);
}

// The menus' choices cost the same with twenty sessions of each text as with one: the reads follow
// the distinct tracks, drivers, pilots, racers and vehicles, not the sessions.
TEST(FilterChoices, CostTheSameAtAnyLibrarySize) {
  const auto steps_at = [](std::int64_t sessions) {
    testkit::TempDir dir;
    auto opened = open_library(dir / "library.sqlite");
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db::Connection& c = *opened;
    testkit::seed_logged_sessions(c, {.sessions = sessions, .tracks = 5, .laps = 0});
    testkit::insert_row(c, "drivers",
                        {{"id", kDriverA}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "Zoë Ray"}});
    testkit::run_sql(c, "UPDATE sessions SET pilot = 'Pilot ' || (rowid % 5), driver_id = '" +
                            std::string(kDriverA) +
                            "', metadata = json_set(metadata, '$.vehicle', 'Kart ' || (rowid % 5), '$.racer', "
                            "'R ' || (rowid % 5))");
    testkit::run_sql(c, "ANALYZE");
    return testkit::vm_steps_of(c, [&] {
      auto values = list_session_filter_values(c);
      ASSERT_TRUE(values);
      EXPECT_EQ(values->pilots.size(), 5u);
    });
  };
  const std::int64_t small = steps_at(5);
  EXPECT_LE(steps_at(100), small + small / 2);
}

}  // namespace
}  // namespace corvale_core::library::session_page_sql
