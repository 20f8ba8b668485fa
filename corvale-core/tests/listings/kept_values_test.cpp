// The values the list, its menus and the dashboard keep with the connection (the driver-name map,
// the filter choices, the roster): each follows every write to a column it reads, made by this
// connection or committed by another, and stays through writes to columns it does not read.

#include "library/kept_values.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../reads/reads_fixture.hpp"
#include "library/dashboard.hpp"
#include "library/long_sessions.hpp"
#include "library/people.hpp"
#include "library/session_list.hpp"
#include "library/track_library.hpp"
#include "listing_ids.hpp"

namespace corvale_core::library {
namespace {

using listing_ids::id;
using listing_ids::kTrackB;
using testkit::insert_row;
using testkit::run_sql;
using testkit::seed_session;
using testkit::seed_track;

constexpr std::string_view kOtherDriver = "d1d1d1d1-0000-4000-8000-000000000002";
constexpr std::string_view kListedDriver = "d1d1d1d1-0000-4000-8000-000000000003";  // no session names it
constexpr std::string_view kNewDriver = "d1d1d1d1-0000-4000-8000-000000000004";

class KeptValuesTest : public LibraryTest {
 protected:
  // Signed in, with a listed driver, two drivers of the sessions, a kart profile, two tracks and
  // three live sessions (one without a track) and one in the trash.
  void SetUp() override {
    LibraryTest::SetUp();
    insert_row(c(), "settings", {{"key", "sync_scope"}, {"value", R"({"base_url":"b","account_user_id":"u"})"}});
    insert_row(c(), "drivers", {{"id", kDriver}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "Zoe Ray"},
                                {"short_name", "ZOE"}});
    insert_row(c(), "drivers", {{"id", kOtherDriver}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "Al Bo"}});
    insert_row(c(), "drivers", {{"id", kListedDriver}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "Liv Moe"},
                                {"listed", 1}});
    insert_row(c(), "kart_profiles", {{"id", kKart}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "Mini"}});
    seed_track(c(), kTrack, {{"name", "Adria"}});
    seed_track(c(), kTrackB, {{"name", "Brno"}});
    seed_session(c(), id(1),
                 {{"session_date", "2024-05-01"}, {"created_at", "2024-05-01T09:00:00Z"}, {"track_id", kTrack},
                  {"driver_id", kDriver}, {"pilot", "Ann Bell"}, {"gps_start_utc", "2024-05-01T09:10:00Z"},
                  {"metadata", R"({"vehicle":"Kart","racer":"R1"})"}});
    seed_session(c(), id(2),
                 {{"session_date", "2024-05-02"}, {"created_at", "2024-05-02T09:00:00Z"}, {"track_id", kTrackB},
                  {"driver_id", kOtherDriver}, {"kart_profile_id", kKart}, {"pilot", "Cy Dow"}});
    seed_session(c(), id(3), {{"session_date", "2024-05-03"}, {"created_at", "2024-05-03T09:00:00Z"}, {"pilot", "Ann Bell"}});
    seed_session(c(), id(4), {{"session_date", "2024-05-04"}, {"created_at", "2024-05-04T09:00:00Z"}, {"pilot", "Ed Fox"},
                              {"deleted_at", "2024-06-01T00:00:00Z"}});
  }

  std::shared_ptr<const DriverNameMap> kept_names() { return kept_driver_name_map(c()).value(); }
  std::shared_ptr<const SessionFilterValues> kept_choices() { return kept_session_filter_values(c()).value(); }
  std::vector<RosterEntry> kept_roster() { return read_dashboard(c()).value().bands.roster; }

  void follows_every_write(bool on_other);
};

// Records the table and column of every column read that the statements prepared while it is set
// name.
class ColumnReads {
 public:
  explicit ColumnReads(db::Connection& connection) : connection_(connection) {
    connection_.flush_statement_cache();
    sqlite3_set_authorizer(connection_.handle(), &ColumnReads::note, this);
  }
  ~ColumnReads() { sqlite3_set_authorizer(connection_.handle(), nullptr, nullptr); }

  const std::set<std::pair<std::string, std::string>>& read() const { return read_; }

 private:
  static int note(void* self, int action, const char* table, const char* column, const char*, const char*) {
    if (action == SQLITE_READ && table != nullptr && column != nullptr && *column != '\0') {
      static_cast<ColumnReads*>(self)->read_.emplace(table, column);
    }
    return SQLITE_OK;
  }

  db::Connection& connection_;
  std::set<std::pair<std::string, std::string>> read_;
};

bool watched(KeptValue value, const std::string& table, const std::string& column) {
  for (const WatchedColumns& read : watched_columns(value)) {
    if (read.table != table) continue;
    for (std::string_view c : read.columns) {
      if (c == column) return true;
    }
  }
  return false;
}

TEST_F(KeptValuesTest, EachValueWatchesEveryColumnItsStatementsRead) {
  struct Case {
    KeptValue value;
    std::function<bool(db::Connection&)> make;
  };
  const std::vector<Case> cases{
      {KeptValue::driver_names, [](db::Connection& c) { return load_driver_name_map(c).has_value(); }},
      {KeptValue::filter_choices, [](db::Connection& c) { return list_session_filter_values(c).has_value(); }},
      {KeptValue::roster, [](db::Connection& c) { return read_dashboard_roster(c).has_value(); }},
      {KeptValue::track_figures, [](db::Connection& c) { return read_my_tracks_in_full(c).has_value(); }},
      {KeptValue::long_sessions, [](db::Connection& c) { return read_long_sessions(c).has_value(); }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(to_text(each.value)));
    ColumnReads reads(c());
    ASSERT_TRUE(each.make(c()));
    EXPECT_FALSE(reads.read().empty());
    for (const auto& [table, column] : reads.read()) {
      // A row's rowid is its place: only an insert or a delete moves it, and both are watched.
      if (table.starts_with("sqlite_") || table == "kept_value_changes" || table == "json_each" || column == "ROWID") {
        continue;
      }
      EXPECT_TRUE(watched(each.value, table, column)) << table << "." << column << " is read but not watched";
    }
  }
}

// Runs writes one after another, on this connection or on another one, and checks after each that
// every value is the one its reads would work out now, and that a value the write leaves alone is
// not worked out again.
void KeptValuesTest::follows_every_write(bool on_other) {
  using enum KeptValue;
  struct Write {
    std::string_view what;
    std::string sql;
    std::set<KeptValue> changes;      // the values whose contents the write changes
    std::set<KeptValue> redone = {};  // others that read what it changes, worked out again alike
  };
  const std::string s1 = "'" + id(1) + "'";
  const std::string s2 = "'" + id(2) + "'";
  const std::string s3 = "'" + id(3) + "'";
  const std::string driver = "'" + std::string(kDriver) + "'";
  const std::vector<Write> writes{
      {"a label", "UPDATE sessions SET label = 'fast' WHERE id = " + s1, {}},
      {"a sync state", "UPDATE sessions SET sync_state = 'uploaded'", {}},
      {"a session's name", "UPDATE sessions SET name = 'Heat 1' WHERE id = " + s2, {}},
      {"a pilot text written again", "UPDATE sessions SET pilot = pilot", {}},
      {"a setting the values do not read", "INSERT INTO settings (key, value) VALUES ('time_format', '24h')", {}},
      {"a pilot text", "UPDATE sessions SET pilot = 'Dee Ames' WHERE id = " + s3, {driver_names, filter_choices, roster}},
      {"a session to the trash", "UPDATE sessions SET deleted_at = '2024-07-01T00:00:00Z' WHERE id = " + s2,
       {filter_choices, roster}},
      {"a session back from the trash", "UPDATE sessions SET deleted_at = NULL WHERE id = " + s2,
       {filter_choices, roster}},
      {"a driver's name", "UPDATE drivers SET name = 'Zoe Ray-Lee' WHERE id = " + driver, {driver_names, filter_choices}},
      {"a driver's short name", "UPDATE drivers SET short_name = 'ZRL' WHERE id = " + driver, {driver_names}},
      {"a session's driver", "UPDATE sessions SET driver_id = " + driver + " WHERE id = " + s2,
       {driver_names, filter_choices}},
      {"a track's name", "UPDATE tracks SET name = 'Adria Raceway' WHERE id = '" + std::string(kTrack) + "'",
       {filter_choices}},
      {"a session's track", "UPDATE sessions SET track_id = '" + std::string(kTrack) + "' WHERE id = " + s3,
       {filter_choices}},
      {"a kart profile's name", "UPDATE kart_profiles SET name = 'Maxi' WHERE id = '" + std::string(kKart) + "'",
       {filter_choices}},
      // The roster reads the metadata for a date that is the import's, so it is worked out again.
      {"a session's racer", "UPDATE sessions SET metadata = '{\"vehicle\":\"Kart\",\"racer\":\"R2\"}' WHERE id = " + s1,
       {filter_choices}, {roster}},
      {"a session's start", "UPDATE sessions SET gps_start_utc = '2024-08-01T10:00:00Z' WHERE id = " + s1, {roster}},
      {"a signed-out account", "DELETE FROM settings WHERE key = 'sync_scope'", {driver_names}, {filter_choices}},
      {"a new session",
       "INSERT INTO sessions (id, name, track_name, session_date, created_at, file_path, file_type, file_hash, pilot)"
       " VALUES ('" + id(9) + "', 'n', 't', '2024-09-01', '2024-09-01T09:00:00Z', '/f9', 'xrk', 'h9', 'Gus Hale')",
       {driver_names, filter_choices, roster}},
      {"a session purged", "DELETE FROM sessions WHERE id = " + s3, {driver_names, filter_choices, roster}},
  };
  auto other = db::Connection::open((dir_ / "library.sqlite").string(), db::OpenFlags::read_write);
  ASSERT_TRUE(other.has_value());
  for (const Write& write : writes) {
    SCOPED_TRACE(write.what);
    const auto names = kept_names();
    const auto choices = kept_choices();
    const auto listed = kept_roster();
    const auto roster_mark = kept_value_mark(c(), roster);
    ASSERT_EQ(kept_names(), names);  // kept: the same value, not worked out again
    ASSERT_EQ(kept_choices(), choices);
    run_sql(on_other ? *other : c(), write.sql);

    EXPECT_EQ(*kept_names(), load_driver_name_map(c()).value());
    EXPECT_EQ(*kept_choices(), list_session_filter_values(c()).value());
    EXPECT_EQ(kept_roster(), read_dashboard_roster(c()).value());
    EXPECT_EQ(*kept_names() != *names, write.changes.contains(driver_names));
    EXPECT_EQ(*kept_choices() != *choices, write.changes.contains(filter_choices));
    EXPECT_EQ(kept_roster() != listed, write.changes.contains(roster));
    // A write that changes nothing a value reads keeps the value itself.
    const auto keeps = [&](KeptValue value) { return !write.changes.contains(value) && !write.redone.contains(value); };
    if (keeps(driver_names)) {
      EXPECT_EQ(kept_names(), names);
    }
    if (keeps(filter_choices)) {
      EXPECT_EQ(kept_choices(), choices);
    }
    if (keeps(roster)) {
      EXPECT_EQ(kept_value_mark(c(), roster), roster_mark);
    }
  }
}

// A trigger that names a column its table lacks fails every write to the table.
TEST_F(KeptValuesTest, EveryWatchedColumnIsAColumnOfItsTable) {
  for (KeptValue value : {KeptValue::driver_names, KeptValue::filter_choices, KeptValue::roster,
                          KeptValue::chart_samples, KeptValue::track_figures, KeptValue::long_sessions}) {
    for (const WatchedColumns& read : watched_columns(value)) {
      for (std::string_view column : read.columns) {
        EXPECT_EQ(testkit::query_int(c(), "SELECT COUNT(*) FROM pragma_table_info('" + std::string(read.table) +
                                              "') WHERE name = '" + std::string(column) + "'"),
                  1)
            << to_text(value) << ": " << read.table << "." << column;
      }
    }
  }
}

TEST_F(KeptValuesTest, EachValueFollowsTheWritesToItsColumnsOnThisConnection) { follows_every_write(false); }

TEST_F(KeptValuesTest, EachValueFollowsTheCommitsOfAnotherConnection) { follows_every_write(true); }

// Every watched column, changed on a row of its table, moves the value's counter; so does a row
// added to or removed from each watched table. Each write is rolled back before the next; checks
// and foreign keys are off, so that any value will do.
TEST_F(KeptValuesTest, AWriteToAnyWatchedColumnMovesTheCounter) {
  insert_row(c(), "sync_records", {{"base_url", "b"}, {"account_user_id", "u"}, {"record_type", "session"},
                                   {"record_id", "c1"}, {"record_revision", 1}});
  insert_row(c(), "people_aliases", {{"base_url", "b"}, {"account_user_id", "u"}, {"record_type", "driver"},
                                     {"alias_id", "a1"}, {"id", std::string(kDriver)}});
  run_sql(c(), "PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON");
  run_sql(c(), "INSERT INTO telemetry_channels (key) VALUES ('rpm'); INSERT INTO lap_telemetry (lap_id, channel_id, "
               "n_samples, values_f4) VALUES ('l1', 1, 2, x'0000000000000000')");
  testkit::seed_lap(c(), "l1", id(1), 1, {{"lap_time_ms", 61'000}});
  int checked = 0;
  for (KeptValue value : {KeptValue::driver_names, KeptValue::filter_choices, KeptValue::roster,
                          KeptValue::chart_samples, KeptValue::track_figures, KeptValue::long_sessions}) {
    for (const WatchedColumns& read : watched_columns(value)) {
      const std::string table(read.table);
      std::string rows(read.rows);
      for (std::size_t at = rows.find('@'); at != std::string::npos; at = rows.find('@')) rows.replace(at, 1, table);
      const std::string row =
          "rowid = (SELECT MIN(rowid) FROM " + table + (rows.empty() ? std::string() : " WHERE " + rows) + ")";
      struct Write {
        std::string what;
        std::string first;  // run before the counter is read
        std::string sql;
      };
      std::vector<Write> writes;
      // People aliases never change; they are added and removed.
      if (table != "people_aliases") {
        for (std::string_view column : read.columns) {
          const std::string c(column);
          writes.push_back({table + "." + c, "",
                            "UPDATE " + table + " SET " + c + " = CASE WHEN " + c + " IS NULL THEN 1 WHEN typeof(" + c +
                                ") IN ('integer', 'real') THEN " + c + " + 1 ELSE " + c + " || 'x' END WHERE " + row});
        }
      }
      writes.push_back({table + " row removed", "", "DELETE FROM " + table + " WHERE " + row});
      writes.push_back({table + " row added",
                        "CREATE TEMP TABLE held AS SELECT * FROM " + table + " WHERE " + row + "; DELETE FROM " + table +
                            " WHERE " + row,
                        "INSERT INTO " + table + " SELECT * FROM temp.held"});
      for (const Write& write : writes) {
        SCOPED_TRACE(std::string(to_text(value)) + ": " + write.what);
        run_sql(c(), "SAVEPOINT write");
        if (!write.first.empty()) run_sql(c(), write.first);
        const auto before = kept_value_mark(c(), value);
        ASSERT_TRUE(before.has_value());
        run_sql(c(), write.sql);
        EXPECT_EQ(c().changes(), 1) << write.sql;
        EXPECT_NE(kept_value_mark(c(), value), before) << write.sql;
        ++checked;
        run_sql(c(), "ROLLBACK TO write; RELEASE write");
      }
    }
  }
  EXPECT_EQ(checked, 111);
}

// The sessions whose laps add up to more than a day, kept, are the ones read afresh after each
// change of a lap: added, shortened, moved to another session, removed, and its session purged.
TEST_F(KeptValuesTest, LongSessionsKeptAreAFreshReadAfterEveryChangeOfALap) {
  testkit::seed_lap(c(), "l1", id(1), 1, {{"lap_time_ms", 80'000'000}});
  testkit::seed_lap(c(), "l2", id(1), 2, {{"lap_time_ms", 7'000'000}});
  struct Write {
    std::string_view what;
    std::string sql;
    std::vector<std::string> long_ids;
  };
  const std::vector<Write> writes{
      {"a lap's role, which the length does not read", "UPDATE laps SET lap_type = 'out_lap' WHERE id = 'l1'", {id(1)}},
      {"a lap added", "INSERT INTO laps (id, session_id, lap_number, lap_time_ms) VALUES ('l3', '" + id(2) +
                          "', 1, 90000000)", {id(1), id(2)}},
      {"a lap shortened", "UPDATE laps SET lap_time_ms = 1000 WHERE id = 'l2'", {id(2)}},
      {"a lap moved to another session", "UPDATE laps SET session_id = '" + id(2) + "' WHERE id = 'l1'", {id(2)}},
      {"a lap moved back", "UPDATE laps SET session_id = '" + id(1) + "' WHERE id = 'l1'", {id(2)}},
      {"a lap removed", "DELETE FROM laps WHERE id = 'l3'", {}},
      {"a lap lengthened", "UPDATE laps SET lap_time_ms = 7000000 WHERE id = 'l2'", {id(1)}},
      {"its session purged", "DELETE FROM sessions WHERE id = '" + id(1) + "'", {}},
  };
  for (const Write& write : writes) {
    SCOPED_TRACE(write.what);
    const auto kept = kept_long_sessions(c()).value();
    ASSERT_EQ(kept_long_sessions(c()).value(), kept);
    run_sql(c(), write.sql);
    EXPECT_EQ(*kept_long_sessions(c()).value(), read_long_sessions(c()).value());
    EXPECT_EQ(kept_long_sessions(c()).value()->ids, write.long_ids);
  }
}

TEST_F(KeptValuesTest, InsideATransactionTheValuesAreWorkedOutAndNotKept) {
  const auto names = kept_names();
  run_sql(c(), "BEGIN");
  run_sql(c(), "UPDATE sessions SET pilot = 'Eve Falk' WHERE id = '" + id(1) + "'");
  EXPECT_TRUE(kept_names()->contains("eve falk"));
  run_sql(c(), "ROLLBACK");
  EXPECT_EQ(kept_names(), names);
}

// A value made beside on a reader of its own is the one this connection would make, and is kept;
// one whose reads changed meanwhile, or that this connection's open transaction changes, is the one
// made after the change.
TEST_F(KeptValuesTest, ARosterMadeBesideIsTheConnectionsOwnAndFollowsWritesMeanwhile) {
  using Beside = MadeBeside<std::vector<RosterEntry>>;
  const auto made = Beside(c(), KeptValue::roster, read_dashboard_roster).take().value();
  EXPECT_EQ(*made, read_dashboard_roster(c()).value());
  EXPECT_EQ(Beside(c(), KeptValue::roster, read_dashboard_roster).take().value(), made);  // kept

  Beside meanwhile(c(), KeptValue::roster, read_dashboard_roster);
  run_sql(c(), "UPDATE sessions SET pilot = 'Dee Ames' WHERE id = '" + id(3) + "'");
  const auto after_write = meanwhile.take().value();
  EXPECT_NE(*after_write, *made);
  EXPECT_EQ(*after_write, read_dashboard_roster(c()).value());

  run_sql(c(), "BEGIN");
  run_sql(c(), "UPDATE sessions SET pilot = 'Eve Falk' WHERE id = '" + id(3) + "'");
  const auto in_transaction = Beside(c(), KeptValue::roster, read_dashboard_roster).take().value();
  EXPECT_TRUE(std::ranges::any_of(*in_transaction, [](const RosterEntry& e) { return e.name == "Eve Falk"; }));
  run_sql(c(), "ROLLBACK");
  EXPECT_EQ(Beside(c(), KeptValue::roster, read_dashboard_roster).take().value(), after_write);
}

// The end of the program waits for a making still under way beside, which may read its statics.
std::atomic<bool> slow_roster_done{false};
std::expected<std::vector<RosterEntry>, LibraryError> slow_roster(db::Connection& connection) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto roster = read_dashboard_roster(connection);
  slow_roster_done = true;
  return roster;
}

TEST_F(KeptValuesTest, TheEndOfTheProgramWaitsForAMakingUnderWayBeside) {
  start_making_beside<std::vector<RosterEntry>>(c(), KeptValue::roster, slow_roster);
  wait_for_makings_beside();
  EXPECT_TRUE(slow_roster_done);
}

// A making ahead of any read gives way to the threads that answer and cannot take its priority back:
// a read that comes to wait for it makes the value beside it, and takes the first made. The making
// ahead here is held until the read has its value (or ten seconds have passed).
std::atomic<int> held_roster_calls{0};
std::atomic<bool> held_roster_let_go{false};
std::atomic<bool> held_roster_held{false};
std::expected<std::vector<RosterEntry>, LibraryError> first_held_roster(db::Connection& connection) {
  if (held_roster_calls.fetch_add(1) == 0) {
    held_roster_held = true;
    for (int waited = 0; !held_roster_let_go && waited < 10'000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    held_roster_held = false;
  }
  return read_dashboard_roster(connection);
}

TEST_F(KeptValuesTest, AReadThatWaitsForAMakingAheadMakesTheValueBesideIt) {
  start_making_beside<std::vector<RosterEntry>>(c(), KeptValue::roster, first_held_roster);
  while (!held_roster_held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto made = MadeBeside<std::vector<RosterEntry>>(c(), KeptValue::roster, first_held_roster).take().value();
  EXPECT_TRUE(held_roster_held) << "the read waited for the making ahead to end";
  held_roster_let_go = true;
  EXPECT_EQ(held_roster_calls, 2);
  EXPECT_EQ(*made, read_dashboard_roster(c()).value());
  wait_for_makings_beside();
}

// A read that waits for a value being made beside lets the library lock go meanwhile: another step
// runs while the making is held, and the read then takes the value made.
TEST_F(KeptValuesTest, AReadThatWaitsForAMakingLetsTheLibraryLockGoMeanwhile) {
  held_roster_calls = 0;
  held_roster_let_go = false;
  const LibraryConnection library(open_library(dir_ / "library.sqlite").value());
  std::shared_ptr<const std::vector<RosterEntry>> made;
  std::thread read([&] {
    made = library.with([](db::Connection& c) {
      return MadeBeside<std::vector<RosterEntry>>(c, KeptValue::roster, first_held_roster).take();
    }).value();
  });
  while (!held_roster_held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto sessions = library.with([](db::Connection& c) { return testkit::query_int(c, "SELECT count(*) FROM sessions"); });
  EXPECT_TRUE(held_roster_held) << "the other step waited for the making to end";
  held_roster_let_go = true;
  read.join();
  EXPECT_TRUE(sessions.has_value());
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, read_dashboard_roster(c()).value());
  wait_for_makings_beside();
}

// A read of the counts alone, on a connection that keeps no roster yet (as after a start), starts
// the roster's making beside: the dashboard's next read takes it where the pilots stand as they
// did, and reads them afresh where a change came between.
TEST_F(KeptValuesTest, ARosterStartedByTheCountsIsTakenOnlyWhereNoChangeCameBetween) {
  ASSERT_TRUE(read_dashboard_with_kept_roster(c(), RosterWanted::no));
  EXPECT_EQ(kept_roster(), read_dashboard_roster(c()).value());

  auto later = testkit::open_bare_library(dir_ / "library.sqlite");
  ASSERT_TRUE(read_dashboard_with_kept_roster(later, RosterWanted::no));
  run_sql(later, "UPDATE sessions SET pilot = 'Dee Ames' WHERE id = '" + id(3) + "'");
  const auto roster = read_dashboard(later).value().bands.roster;
  EXPECT_TRUE(std::ranges::any_of(roster, [](const RosterEntry& e) { return e.name == "Dee Ames"; }));
  EXPECT_EQ(roster, read_dashboard_roster(later).value());
}

// The roster made in full is stored in the library file at the mark it was made at. A connection
// opened afresh (as after a start) takes it where nothing moved, writing nothing; brings it up to
// date where a session's pilot changed while it was closed (another connection's write); and works
// it out again, storing it anew, where the changes since cannot all be told, the stored form is
// another program's, or the counters started afresh. Each time it is the roster worked out afresh.
TEST_F(KeptValuesTest, ARosterStoredInTheFileIsTakenAfterAReopenWhereItsMarkStands) {
  seed_session(c(), id(10), {{"session_date", "2024-06-01"}, {"created_at", "2024-06-01T10:00:00Z"},
                             {"pilot", " ann bell "}, {"metadata", R"({"time":"09:30:00"})"}});
  seed_session(c(), id(11), {{"session_date", "2024-06-02"}, {"created_at", "2024-06-02T10:00:00Z"}, {"pilot", "Gus Hale"},
                             {"metadata", R"({"time":"3:42 PM","date_unknown":true})"}, {"gps_start_utc", "2024-06-02T13:42:00Z"}});
  const auto rename = "UPDATE sessions SET pilot = 'Kai Lund' WHERE id = '" + id(11) + "'";
  const auto move_start = [&](int i) {
    return "UPDATE sessions SET gps_start_utc = '2025-02-01T08:00:" + std::to_string(10 + i % 2) + "Z' WHERE id = '" +
           id(2) + "'";
  };
  struct Case {
    std::string_view what;
    std::function<void()> change;
    bool made_in_full;
  };
  const std::vector<Case> cases{
      {"made first", [] {}, true},
      {"nothing moved", [] {}, false},
      {"a pilot renamed", [&] { run_sql(c(), rename); }, false},
      {"more changes than their notes reach back over",
       [&] {
         run_sql(c(), "BEGIN");
         for (int i = 0; i <= kPilotMovesKept; ++i) run_sql(c(), move_start(i));
         run_sql(c(), "COMMIT");
       },
       true},
      {"a stored form of another program", [&] { run_sql(c(), "UPDATE kept_roster_made SET form = form + 1"); }, true},
      // A pilot renamed after the roster was stored at count 0: the count after the counters start
      // afresh is 0 again, which the stored roster is not to be taken at.
      {"the counters started afresh",
       [&] {
         run_sql(c(), "UPDATE kept_roster_made SET changes = 0");
         run_sql(c(), "UPDATE sessions SET pilot = 'Lou Moss' WHERE id = '" + id(2) + "'");
         run_sql(c(), "DELETE FROM kept_value_changes WHERE value = 'roster'");
       },
       true},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    each.change();
    auto reopened = open_library(dir_ / "library.sqlite").value();
    const auto written = testkit::query_int(reopened, "SELECT total_changes()");
    const auto roster = read_dashboard(reopened).value().bands.roster;
    EXPECT_EQ(testkit::query_int(reopened, "SELECT total_changes()") > written, each.made_in_full);
    EXPECT_EQ(roster, read_dashboard_roster(reopened).value());
    EXPECT_EQ(testkit::query_int(reopened, "SELECT count(*) FROM kept_roster_made"), 1);
  }
  EXPECT_TRUE(std::ranges::any_of(read_dashboard_roster(c()).value(), [](const RosterEntry& e) { return e.name == "Kai Lund"; }));
}

// The stored form holds the roster whole: every entry, shown or not, with its outing, and the pilots'
// other texts; bytes cut short, or with more after them, hold none.
TEST_F(KeptValuesTest, AStoredRosterIsTheRosterItWasMadeFromAndBytesCutShortAreNone) {
  seed_session(c(), id(10), {{"session_date", "2024-06-01"}, {"created_at", "2024-06-01T10:00:00Z"}, {"pilot", "ANN BELL"},
                             {"metadata", R"({"time":"09:30:00","date_unknown":true})"}, {"gps_start_utc", "2024-06-01T09:30:00Z"}});
  seed_session(c(), id(11), {{"session_date", "2024-06-02"}, {"created_at", "2024-06-02T10:00:00Z"}, {"pilot", "Gus Hale"},
                             {"gps_start_utc", "10000-01-01T00:00:00Z"}});
  seed_session(c(), id(12), {{"session_date", "?"}, {"created_at", "2024-06-03T10:00:00Z"}, {"pilot", "Ida Jung"},
                             {"metadata", R"({"date_unknown":true})"}});
  (void)kept_roster();
  const auto kept = c().kept_last<KeptRoster>();
  ASSERT_TRUE(kept);
  const KeptRoster& made = *kept->second;
  ASSERT_FALSE(made.other_texts.empty());
  const std::string text = stored_roster_bytes(made);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(roster_of_stored_bytes(bytes), made);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(roster_of_stored_bytes(std::span(bytes).first(cut))) << cut;
  }
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(roster_of_stored_bytes(longer));
}

// After every kind of change that moves a pilot, made here or committed by another connection, the
// roster kept from before is brought up to date for the pilots moved, and equals the roster read
// afresh; where the notes of the changes no longer reach back to
// it, it is worked out in full, to the same roster.
TEST_F(KeptValuesTest, ARosterBroughtUpToDateInPlaceEqualsAFreshRead) {
  // Pilots written in several texts, starts by GPS, by day and by import, times of day, and a
  // session that later changes are made around.
  const auto session = [&](int n, std::string_view day, std::string_view pilot, std::string_view metadata,
                           std::optional<std::string_view> gps = std::nullopt) {
    seed_session(c(), id(n), {{"session_date", day}, {"created_at", std::string(day) + "T10:00:00Z"},
                              {"pilot", pilot}, {"metadata", metadata}, {"gps_start_utc", gps}});
  };
  session(10, "2024-06-01", " ann bell ", R"({"time":"09:30:00"})");
  session(11, "2024-06-02", "Gus Hale", R"({"time":"3:42 PM"})", "2024-06-02T13:42:00Z");
  session(12, "2024-06-03", "Gus Hale", R"({"date_unknown":true})");
  session(13, "2024-06-04", "Ida Jung", "{}");
  session(14, "2024-06-05", "ANN BELL", R"({"time":"11:00:00","date_unknown":true})", "2024-06-05T11:00:00Z");

  const auto quoted = [](int n) { return "'" + id(n) + "'"; };
  struct Change {
    std::string_view what;
    std::string sql;
  };
  const std::vector<Change> changes{
      {"a pilot set", "UPDATE sessions SET pilot = 'Ida Jung' WHERE id = " + quoted(10)},
      {"a bulk pilot", "UPDATE sessions SET pilot = 'Kai Lund' WHERE id IN (" + quoted(11) + ", " + quoted(13) + ", " +
                           quoted(3) + ")"},
      {"an import",
       "INSERT INTO sessions (id, name, track_name, session_date, created_at, file_path, file_type, file_hash, pilot, "
       "metadata) VALUES ('" + id(20) + "', 'n', 't', '2024-09-01', '2024-09-01T09:00:00Z', '/f20', 'xrk', 'h20', "
       "'gus hale', '{\"time\":\"08:15:00\"}')"},
      {"another import of a new pilot",
       "INSERT INTO sessions (id, name, track_name, session_date, created_at, file_path, file_type, file_hash, pilot) "
       "VALUES ('" + id(21) + "', 'n', 't', '2023-01-01', '2024-09-02T09:00:00Z', '/f21', 'xrk', 'h21', 'Mo Nash')"},
      {"a trash", "UPDATE sessions SET deleted_at = '2024-10-01T00:00:00Z' WHERE id IN (" + quoted(14) + ", " +
                      quoted(1) + ")"},
      {"a restore", "UPDATE sessions SET deleted_at = NULL WHERE id = " + quoted(14)},
      {"a purge", "DELETE FROM sessions WHERE id IN (" + quoted(1) + ", " + quoted(12) + ")"},
      {"a driver renamed", "UPDATE drivers SET name = 'Zoe Ray-Lee' WHERE id = '" + std::string(kDriver) + "'"},
      {"a start moved", "UPDATE sessions SET gps_start_utc = '2025-01-01T08:00:00Z' WHERE id = " + quoted(13)},
      {"a pilot cleared", "UPDATE sessions SET pilot = NULL WHERE id = " + quoted(21)},
  };
  auto other = db::Connection::open((dir_ / "library.sqlite").string(), db::OpenFlags::read_write);
  ASSERT_TRUE(other.has_value());
  // The changes in turn here and committed by the other connection.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const bool on_other = i % 2 == 1;
    SCOPED_TRACE(std::string(changes[i].what) + (on_other ? ", committed by another connection" : ""));
    (void)kept_roster();
    run_sql(on_other ? *other : c(), changes[i].sql);
    EXPECT_TRUE(bring_kept_roster_up_to_date(c())) << "worked out again in full";
    EXPECT_EQ(kept_roster(), read_dashboard_roster(c()).value());
  }

  // More changes than their notes reach back over: the roster is worked out in full.
  const auto before = kept_roster();
  for (int i = 0; i <= kPilotMovesKept; ++i) {
    run_sql(c(), "UPDATE sessions SET gps_start_utc = '2025-02-01T08:00:" + std::to_string(10 + i % 2) + "Z' WHERE id = " +
                     quoted(13));
  }
  EXPECT_FALSE(bring_kept_roster_up_to_date(c()));
  EXPECT_EQ(kept_roster(), read_dashboard_roster(c()).value());
  EXPECT_TRUE(bring_kept_roster_up_to_date(c())) << "kept once worked out";
}

// After every kind of change that moves a pilot text, made here or committed by another
// connection, the driver-name map kept from before is brought up to date for the texts moved and
// equals the map read afresh. The pilots' names share their letters, so that a text moved takes a
// short name from those after it and each of them takes another in turn.
TEST_F(KeptValuesTest, ADriverNameMapBroughtUpToDateInPlaceEqualsAFreshRead) {
  const std::vector<std::string> pilots{"Ann Bell", "Ann Belk", "ann bell ", "Anna Bel", "Bell Ann", "Al Bo",
                                        "Ann", "Annie Bell", "Ann B. Ell", "Zoe Ray", "Al Bo Jr", " "};
  // Sessions 30 to 53, a day apart from 1 July on, their pilots in turn.
  const auto session = [&](int n) {
    const std::string day = std::to_string(100 + n - 29).substr(1);
    seed_session(c(), id(n), {{"created_at", "2024-07-" + day + "T10:00:00Z"},
                              {"pilot", pilots[static_cast<std::size_t>(n - 30) % pilots.size()]}});
  };
  for (int n = 30; n <= 53; ++n) session(n);
  const auto quoted = [](int n) { return "'" + id(n) + "'"; };
  // The short name a pilot text late in the order is given, which a driver added then stores.
  const std::string late_short_name = load_driver_name_map(c()).value().at("al bo jr");
  const auto stored_driver_added = [](std::string_view driver, std::string_view name, std::string_view short_name) {
    return "INSERT INTO drivers (id, base_url, account_user_id, name, short_name, listed) VALUES ('" +
           std::string(driver) + "', 'b', 'u', '" + std::string(name) + "', '" + std::string(short_name) + "', 1)";
  };
  const auto driver_removed = [](std::string_view driver) {
    return "DELETE FROM drivers WHERE id = '" + std::string(driver) + "'";
  };
  // The column set to the text, or back to the one it held before.
  const auto toggled = [](std::string_view column, std::string_view text, std::string_view before) {
    const std::string c(column), t(text), b(before);
    return "CASE WHEN " + c + " = '" + t + "' THEN '" + b + "' ELSE '" + t + "' END";
  };
  struct Change {
    std::string_view what;
    std::string sql;
    bool in_place = true;  // brought up to date without reading every pilot text again
  };
  const std::vector<Change> changes{
      {"a pilot set, late", "UPDATE sessions SET pilot = " + toggled("pilot", "Ann Belle", "Ann Bell") + " WHERE id = " + quoted(50)},
      {"a pilot set, early", "UPDATE sessions SET pilot = " + toggled("pilot", "Ann Bellow", "Ann Bell") + " WHERE id = " + quoted(1)},
      {"a bulk pilot", "UPDATE sessions SET pilot = " + toggled("pilot", "Ann Bellini", "Anna Bel") + " WHERE id IN (" +
                           quoted(44) + ", " + quoted(45) + ", " + quoted(3) + ")"},
      {"an import of a new pilot",
       "INSERT INTO sessions (id, name, track_name, session_date, created_at, file_path, file_type, file_hash, pilot) "
       "VALUES ('" + id(60) + "', 'n', 't', '2024-09-01', '2024-09-01T09:00:00Z', '/f60', 'xrk', 'h60', 'Ann Bel')"},
      {"an import dated before every session",
       "INSERT INTO sessions (id, name, track_name, session_date, created_at, file_path, file_type, file_hash, pilot) "
       "VALUES ('" + id(61) + "', 'n', 't', '2020-01-01', '2020-01-01T09:00:00Z', '/f61', 'xrk', 'h61', 'Ann Bellamy')"},
      {"a trash", "UPDATE sessions SET deleted_at = '2024-10-01T00:00:00Z' WHERE id = " + quoted(52)},
      {"a restore", "UPDATE sessions SET deleted_at = NULL WHERE id = " + quoted(52)},
      {"a purge of a text's first session", "DELETE FROM sessions WHERE id = " + quoted(31)},
      {"a purge of a text's last session", "DELETE FROM sessions WHERE id IN (" + quoted(46) + ", " + quoted(34) + ")"},
      {"a first session moved later",
       "UPDATE sessions SET created_at = " + toggled("created_at", "2024-12-01T10:00:00Z", "2024-07-08T10:00:00Z") + " WHERE id = " + quoted(37)},
      {"a driver given to a session", "UPDATE sessions SET driver_id = '" + std::string(kListedDriver) + "' WHERE id = " +
                                          quoted(53)},
      {"a pilot cleared", "UPDATE sessions SET pilot = NULL WHERE id = " + quoted(60)},
      {"a driver renamed",
       "UPDATE drivers SET name = " + toggled("name", "Ann Bell", "Al Bo") + " WHERE id = '" + std::string(kOtherDriver) + "'"},
      {"a listed driver added into a pilot's clash",
       "INSERT INTO drivers (id, base_url, account_user_id, name, listed) VALUES ('" + std::string(kNewDriver) +
           "', 'b', 'u', 'Ann Belk', 1)"},
      {"a listed driver renamed out of a clash and into another",
       "UPDATE drivers SET name = " + toggled("name", "Zed Moe", "Ann Belk") + " WHERE id = '" + std::string(kNewDriver) + "'"},
      {"a listed driver renamed late in the order",
       "UPDATE drivers SET name = " + toggled("name", "Zz Top", "Liv Moe") + " WHERE id = '" + std::string(kListedDriver) + "'"},
      {"a driver given a short name",
       "UPDATE drivers SET short_name = CASE WHEN short_name IS NULL THEN 'ANB' END WHERE id = '" +
           std::string(kNewDriver) + "'"},
      {"a listed driver archived", "UPDATE drivers SET archived = 1, listed = 0 WHERE id = '" + std::string(kListedDriver) + "'"},
      {"a listed driver restored", "UPDATE drivers SET archived = 0, listed = 1 WHERE id = '" + std::string(kListedDriver) + "'"},
      {"a driver removed", driver_removed(kNewDriver)},
      {"a listed driver with a short name added under a pilot's name", stored_driver_added(kNewDriver, "ANN BELL", "QQQ")},
      {"that driver removed", driver_removed(kNewDriver)},
      {"a listed driver added storing the short name a pilot text was given",
       stored_driver_added(kNewDriver, "Quinn Vale", late_short_name)},
      {"that driver removed", driver_removed(kNewDriver)},
      {"a pull of 500 drivers and 500 sessions naming them",
       "CREATE TEMP TABLE pulled AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
       "SELECT i, 'pulled-' || (SELECT COUNT(*) FROM drivers) || '-' || i AS id FROM n; "
       "INSERT INTO drivers (id, base_url, account_user_id, name, listed) SELECT id, 'b', 'u', 'Team ' || i, 1 FROM pulled; "
       "INSERT INTO sessions (id, name, track_name, session_date, created_at, file_path, file_type, file_hash, pilot, "
       "driver_id) SELECT 's-' || id, 'n', 't', '2024-09-02', '2024-09-02T09:00:00Z', '/f-' || id, 'xrk', 'h-' || id, "
       "'Team ' || i, id FROM pulled; DROP TABLE pulled"},
      // The account's other drivers, as a pull stores them: unlisted, each written twice, more of
      // them than the notes keep, and named as a pilot is.
      {"a pull of more drivers than the notes keep, none listed nor named by a session",
       "CREATE TEMP TABLE pulled AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i <= " +
           std::to_string(kPilotMovesKept) +
           ") SELECT i, 'unlisted-' || (SELECT COUNT(*) FROM drivers) || '-' || i AS id FROM n; "
           "INSERT INTO drivers (id, base_url, account_user_id, name, listed) SELECT id, 'b', 'u', '', 0 FROM pulled; "
           "UPDATE drivers SET name = 'Ann Bell' WHERE id IN (SELECT id FROM pulled); DROP TABLE pulled"},
      {"an unlisted driver given to a session",
       "UPDATE sessions SET driver_id = (SELECT id FROM drivers WHERE listed = 0 AND id LIKE 'unlisted-%' ORDER BY "
       "rowid DESC LIMIT 1) WHERE id = " + quoted(35)},
      {"that driver renamed", "UPDATE drivers SET name = " + toggled("name", "Anna Bel", "Ann Bell") +
                                  " WHERE id = (SELECT driver_id FROM sessions WHERE id = " + quoted(35) + ")"},
      {"that driver removed", "DELETE FROM drivers WHERE id = (SELECT driver_id FROM sessions WHERE id = " + quoted(35) + ")"},
  };
  auto other = db::Connection::open((dir_ / "library.sqlite").string(), db::OpenFlags::read_write);
  ASSERT_TRUE(other.has_value());
  for (std::size_t i = 0; i < changes.size() * 2; ++i) {
    const Change& change = changes[i % changes.size()];
    const bool on_other = i % 2 == 1;
    SCOPED_TRACE(std::string(change.what) + (on_other ? ", committed by another connection" : ""));
    (void)kept_names();
    run_sql(on_other ? *other : c(), change.sql);
    EXPECT_EQ(bring_kept_driver_name_map_up_to_date(c()), change.in_place);
    EXPECT_EQ(*kept_names(), load_driver_name_map(c()).value());
    // The drivers' part taken from the map brought up to date, as another connection reads it.
    EXPECT_EQ(kept_drivers_name_map(c()).value()->names, kept_drivers_name_map(*other).value()->names);
    if (i + 1 == changes.size()) {
      // The second round adds and purges the same sessions again.
      run_sql(c(), "DELETE FROM sessions WHERE id IN (" + quoted(60) + ", " + quoted(61) + ")");
      for (int n : {31, 34, 46}) session(n);
    }
  }

  // More changes than their notes reach back over: the map is worked out in full.
  for (int i = 0; i <= kPilotMovesKept; ++i) {
    run_sql(c(), "UPDATE sessions SET pilot = '" + pilots[static_cast<std::size_t>(i) % 5] + "' WHERE id = " + quoted(40));
  }
  EXPECT_FALSE(bring_kept_driver_name_map_up_to_date(c()));
  EXPECT_EQ(*kept_names(), load_driver_name_map(c()).value());
  EXPECT_TRUE(bring_kept_driver_name_map_up_to_date(c())) << "kept once worked out";
  // So with the drivers: more added at once than the notes keep.
  run_sql(c(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i <= " +
                   std::to_string(kPilotMovesKept) +
                   ") INSERT INTO drivers (id, base_url, account_user_id, name, listed) SELECT 'many-' || i, 'b', 'u', "
                   "'Ann ' || i, 1 FROM n");
  EXPECT_FALSE(bring_kept_driver_name_map_up_to_date(c()));
  EXPECT_EQ(*kept_names(), load_driver_name_map(c()).value());
}

// Figures started beside on a connection that keeps none (as after a start) are taken by its first
// list where the laps and sessions stand as they did, and read afresh where a change came between.
TEST_F(KeptValuesTest, TrackFiguresStartedBesideAreTakenOnlyWhereNoChangeCameBetween) {
  seed_session(c(), id(5), {{"session_date", "2024-04-01"}, {"track_id", kTrack}});
  testkit::seed_lap(c(), "l1", id(5), 1, {{"lap_time_ms", 61'000}});
  start_track_figures_beside(c());
  const auto first = list_my_tracks(c()).value();
  EXPECT_EQ(first, read_my_tracks_in_full(c()).value());

  auto later = testkit::open_bare_library(dir_ / "library.sqlite");
  start_track_figures_beside(later);
  run_sql(later, "UPDATE laps SET lap_time_ms = 59000 WHERE id = 'l1'");
  const auto listed = list_my_tracks(later).value();
  EXPECT_EQ(listed, read_my_tracks_in_full(later).value());
  EXPECT_NE(listed, first);
}

// After every kind of change that moves a lap or a session's track, made here or committed by another
// connection, the track list's figures kept from before are brought up to date for the tracks moved
// and equal the list read afresh; a change that may have let a row added take a removed row's place
// (the newest session purged) has them worked out in full, to the same list.
TEST_F(KeptValuesTest, TrackFiguresBroughtUpToDateInPlaceEqualAFreshRead) {
  const std::string a = "'" + std::string(kTrack) + "'";
  const std::string b = "'" + std::string(kTrackB) + "'";
  const auto quoted = [](int n) { return "'" + id(n) + "'"; };
  seed_session(c(), id(5), {{"session_date", "2024-04-01"}, {"track_id", kTrack}});
  seed_session(c(), id(6), {{"session_date", "2024-03-01"}, {"track_id", kTrackB}});
  const auto lap = [&](std::string_view lap_id, int session, int number, int ms) {
    testkit::seed_lap(c(), lap_id, id(session), number, {{"lap_time_ms", ms}});
  };
  lap("l1", 1, 1, 61'000);
  lap("l2", 1, 2, 60'500);
  lap("l3", 5, 1, 60'000);
  lap("l4", 5, 2, 59'000);
  lap("l5", 2, 1, 70'000);
  lap("l6", 6, 1, 69'000);
  const auto import = [&](int n, std::string_view track, std::string_view day) {
    const std::string session = quoted(n);
    return "INSERT INTO sessions (id, name, track_name, session_date, created_at, file_path, file_type, file_hash, "
           "track_id) VALUES (" + session + ", 'n', 't', '" + std::string(day) + "', '2024-09-01T09:00:00Z', '/f" +
           std::to_string(n) + "', 'xrk', 'h" + std::to_string(n) + "', " + std::string(track) + ");" +
           "INSERT INTO laps (id, session_id, lap_number, lap_time_ms) VALUES ('i" + std::to_string(n) + "a', " +
           session + ", 1, 58000), ('i" + std::to_string(n) + "b', " + session + ", 2, 0)";
  };
  struct Change {
    std::string_view what;
    std::string sql;
    bool in_place = true;
  };
  const std::vector<Change> changes{
      {"a lap's time", "UPDATE laps SET lap_time_ms = 58500 WHERE id = 'l3'"},
      {"a lap's type", "UPDATE laps SET lap_type = 'out_lap' WHERE id = 'l3'"},
      {"a lap made invalid", "UPDATE laps SET is_valid = 0 WHERE id = 'l4'"},
      {"a lap made valid again", "UPDATE laps SET is_valid = 1 WHERE id = 'l4'"},
      {"a lap moved to another session", "UPDATE laps SET session_id = " + quoted(2) + " WHERE id = 'l2'"},
      {"laps deleted", "DELETE FROM laps WHERE id IN ('l1', 'l2')"},
      {"a session moved to another track", "UPDATE sessions SET track_id = " + b + " WHERE id = " + quoted(5)},
      {"a session's day", "UPDATE sessions SET session_date = '2025-01-01' WHERE id = " + quoted(6)},
      {"a session given a track", "UPDATE sessions SET track_id = " + a + " WHERE id = " + quoted(3)},
      {"a trash", "UPDATE sessions SET deleted_at = '2024-10-01T00:00:00Z' WHERE id IN (" + quoted(1) + ", " +
                      quoted(3) + ")"},
      {"a restore", "UPDATE sessions SET deleted_at = NULL WHERE id = " + quoted(1)},
      {"an archive", "UPDATE sessions SET archived_at = '2024-10-02T00:00:00Z' WHERE id = " + quoted(2)},
      {"an import", import(9, a, "2025-02-01")},
      {"an unarchive", "UPDATE sessions SET archived_at = NULL WHERE id = " + quoted(2)},
      {"laps cut again", "DELETE FROM laps WHERE session_id = " + quoted(6) + "; INSERT INTO laps (id, session_id, "
                         "lap_number, lap_time_ms) VALUES ('r1', " + quoted(6) + ", 1, 57000)"},
      {"a track renamed", "UPDATE tracks SET name = 'Adria Raceway', city = 'Adria' WHERE id = " + a},
      {"a purge", "DELETE FROM sessions WHERE id = " + quoted(5)},
      {"an import on a track of its own", import(10, b, "2025-03-01")},
      {"the newest session purged", "DELETE FROM sessions WHERE id = " + quoted(10), false},
      {"a track removed", "DELETE FROM tracks WHERE id = " + a},
  };
  auto other = db::Connection::open((dir_ / "library.sqlite").string(), db::OpenFlags::read_write);
  ASSERT_TRUE(other.has_value());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const bool on_other = i % 2 == 1;
    SCOPED_TRACE(std::string(changes[i].what) + (on_other ? ", committed by another connection" : ""));
    const auto before = list_my_tracks(c()).value();
    run_sql(on_other ? *other : c(), changes[i].sql);
    EXPECT_EQ(bring_kept_track_figures_up_to_date(c()), changes[i].in_place);
    const auto listed = list_my_tracks(c()).value();
    EXPECT_EQ(listed, read_my_tracks_in_full(c()).value());
    EXPECT_NE(listed, before) << "a change that moves nothing proves nothing";
  }

  // More changes than their notes reach back over: the figures are worked out in full.
  (void)list_my_tracks(c());
  for (int i = 0; i <= kPilotMovesKept; ++i) {
    run_sql(c(), "UPDATE laps SET lap_time_ms = " + std::to_string(60'000 + i % 2) + " WHERE id = 'l5'");
  }
  EXPECT_FALSE(bring_kept_track_figures_up_to_date(c()));
  EXPECT_EQ(list_my_tracks(c()).value(), read_my_tracks_in_full(c()).value());
  EXPECT_TRUE(bring_kept_track_figures_up_to_date(c())) << "kept once worked out";
}

// Counters edited by another program while the library is open, to counts beyond any that a library
// reaches: the notes between two such marks are none (the value is worked out in full), and no
// place of a note is worked out past the largest integer.
TEST_F(KeptValuesTest, MarksBeyondTheCountersRangeFindNoNotes) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  const db::KeptMark marks[][2] = {
      {{std::int64_t{1} << 62, 0}, {(std::int64_t{1} << 62) + 1, 0}},
      {{kLargest - 1, 0}, {kLargest, 0}},
      {{-3, 0}, {-2, 0}},
      {{std::numeric_limits<std::int64_t>::min(), 0}, {0, 0}},
  };
  for (const auto& [from, to] : marks) {
    SCOPED_TRACE(std::to_string(from[0]) + " to " + std::to_string(to[0]));
    for (KeptValue value : {KeptValue::roster, KeptValue::driver_names}) {
      EXPECT_EQ(moved_pilot_texts(c(), value, from, to), std::nullopt);
    }
  }
}

// The counters' triggers of the library file, by name.
std::vector<std::tuple<std::string, std::string>> counter_triggers(db::Connection& c) {
  return c.prepare("SELECT name, sql FROM sqlite_schema WHERE type = 'trigger' AND name GLOB 'kept_*' ORDER BY name")
      .value()
      .query({}, [](const db::Row& row) { return row.columns<std::string, std::string>(); })
      .value();
}

TEST_F(KeptValuesTest, AnOpenPutsBackTriggersThatAreMissingOrDifferAndDropsOthers) {
  const auto wanted = counter_triggers(c());
  ASSERT_FALSE(wanted.empty());
  run_sql(c(), "DROP TRIGGER kept_roster_sessions_update");
  run_sql(c(), "DROP TRIGGER kept_driver_names_drivers_insert");
  run_sql(c(), "CREATE TRIGGER kept_driver_names_drivers_insert AFTER INSERT ON drivers BEGIN SELECT 1; END");
  run_sql(c(), "CREATE TRIGGER kept_old_sessions_update AFTER UPDATE ON sessions BEGIN SELECT 1; END");
  run_sql(c(), "DELETE FROM kept_value_changes WHERE value = 'roster'");
  // A trigger of another name on a kept table goes too: this one would stop every counted write.
  run_sql(c(), "CREATE TRIGGER zz_hold BEFORE UPDATE ON kept_value_changes BEGIN SELECT RAISE(ABORT, 'held'); END");
  run_sql(c(), "CREATE TRIGGER \"Zz Notes\" AFTER INSERT ON KEPT_DRIVER_NAME_MOVES BEGIN SELECT 1; END");
  ASSERT_TRUE(create_kept_value_counters(c()).has_value());
  EXPECT_EQ(counter_triggers(c()), wanted);
  EXPECT_EQ(testkit::query_int(c(), "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND name GLOB 'Z[zZ]*'"), 0);
  EXPECT_EQ(kept_value_mark(c(), KeptValue::roster).value()[0], 0);
  // In place, nothing is written.
  const auto written = testkit::query_int(c(), "PRAGMA schema_version");
  ASSERT_TRUE(create_kept_value_counters(c()).has_value());
  EXPECT_EQ(testkit::query_int(c(), "PRAGMA schema_version"), written);
}

}  // namespace
}  // namespace corvale_core::library
