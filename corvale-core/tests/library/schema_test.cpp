/*
 * Pins the schema of a current library and the rules the database enforces by itself. One test
 * compares the full dump of a newly opened library with the expected text, one reads back the
 * defaults of rows inserted with few columns, and one runs statements that constraints and
 * triggers must refuse. Each test works on a library in its own temporary folder.
 */
#include "library/schema.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "expected_schema.hpp"
#include "library/connection.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

using testkit::query_int;
using testkit::query_text;
using testkit::run_sql;

db::Connection current_library(const testkit::TempDir& dir) {
  return testkit::library_at_version(dir / "library.sqlite", kSchemaVersion);
}

// The whole schema of a new library is pinned in expected_schema.sql: any change to a table, index or
// trigger shows up here. After a deliberate change, the test leaves the new dump beside the test
// binary's temporary folder to compare with.
TEST(Schema, NewLibraryMatchesTheExpectedDump) {
  testkit::TempDir dir;
  auto opened = open_library(dir / "library.sqlite");
  ASSERT_TRUE(opened.has_value());
  auto& c = *opened;
  const std::string actual = testkit::schema_dump(c);
  // The difference is recorded with ADD_FAILURE, which lets the test go on, so the table count and
  // version below are still checked.
  if (actual != expected_schema()) {
    const auto written = std::filesystem::path(::testing::TempDir()) / "library_schema.actual.sql";
    std::ofstream(written, std::ios::binary) << actual;
    ADD_FAILURE() << "the schema differs from expected_schema.sql; the new dump is in " << written;
  }
  // SQLite creates sqlite_sequence itself for tables with AUTOINCREMENT, so it is not counted.
  // This number and the version below are written out and have to follow a deliberate schema
  // change.
  EXPECT_EQ(
      query_int(c, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name <> 'sqlite_sequence'"),
      49);
  EXPECT_EQ(query_int(c, "PRAGMA user_version"), 36);
}

TEST(Schema, DefaultsOfANewRow) {
  testkit::TempDir dir;
  auto c = current_library(dir);
  run_sql(c,
          "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash) "
          "VALUES ('s1', 'n', 't', '2024-05-01', '/f', 'xrk', 'h');"
          "INSERT INTO laps (id, session_id, lap_number, lap_time_ms) VALUES ('l1', 's1', 1, 60000);"
          "INSERT INTO drivers (id, base_url, account_user_id, name) VALUES ('d1', 'u', 'a', 'Ann');"
          "INSERT INTO track_log_entries (base_url, account_user_id, id, day, utc_offset_minutes, way_in, "
          "  entered_at, entered_device_id, entered_by_name, entered_by_role) "
          "VALUES ('u', 'a', 'e1', '2024-05-01', 60, 'typed', 't', 'dev', 'Ann', 'driver');");
  // The defaults are read as one joined string: none, ready, pending and {}. A column without a
  // default would be NULL and turn the whole string into NULL.
  EXPECT_EQ(
      query_text(c, "SELECT time_sync_fidelity || import_status || sync_state || metadata FROM sessions"),
      "nonereadypending{}");
  EXPECT_EQ(query_text(c, "SELECT lap_type || lap_type_source || is_valid FROM laps"), "racingauto1");
  // The brackets make an empty first_name visible: [] is the empty name, the second [] the
  // nationalities, then auto.
  EXPECT_EQ(
      query_text(c, "SELECT '[' || first_name || ']' || nationalities || short_name_source FROM drivers"),
      "[][]auto");
  // The column named values is quoted because VALUES is an SQL keyword.
  EXPECT_EQ(
      query_text(c, "SELECT read_values || \"values\" || clock_source || placed_by FROM track_log_entries"),
      "[][]phonerule");
  // Current time in the library's own format.
  EXPECT_EQ(
      query_int(c,
                "SELECT created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:"
                "[0-9][0-9].[0-9][0-9][0-9]Z' FROM sessions"),
      1);
}

// Constraints the program relies on; each statement must be refused by the database itself.
TEST(Schema, RefusesRowsOutsideTheRules) {
  // The rows seeded here are what the statements below collide with. The hash of s1 blocks a
  // second session with it, Vega blocks VEGA since case does not count, and cloud id c1 blocks a
  // second driver. The weight reading is marked deleted and still blocks another for the same
  // driver and day.
  testkit::TempDir dir;
  auto c = current_library(dir);
  testkit::seed_track(c, "t1");
  testkit::seed_session(c, "s1", {{"track_id", "t1"}});
  testkit::seed_lap(c, "l1", "s1", 1);
  testkit::seed_recording(c, "r1");
  run_sql(
      c,
      "INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, created_at) "
      "VALUES ('e1', 's1', 'class', '\"race\"', '{}', 'edit', 't');"
      "INSERT INTO people_aliases VALUES ('u', 'a', 'driver', 'old', 'new');"
      "INSERT INTO drivers (id, base_url, account_user_id, name, cloud_id) VALUES ('d1', 'u', 'a', 'A', "
      "'c1');"
      "INSERT INTO tire_makes (base_url, account_user_id, name, listed) VALUES ('u', 'a', 'Vega', 1);"
      "INSERT INTO driver_weight_readings (id, base_url, account_user_id, driver_id, recorded_on, deleted) "
      "VALUES ('w1', 'u', 'a', 'd1', '2024-05-01', 1);");

  struct Case {
    const char* sql;
    const char* message;  // the start of SQLite's message
  };
  // A refused statement changes nothing, so the cases do not depend on each other's order. The
  // trigger cases hold even where no value changes: setting value to itself is refused. A gate
  // heading must stay below 360, and a name made of spaces does not count as a name.
  const Case cases[] = {
      {"UPDATE sessions SET file_type = 'mp4'", "CHECK constraint failed"},
      {"INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash) "
       "VALUES ('s2', 'n', 't', 'd', 'f', 'xrk', 'hash-s1')",
       "UNIQUE constraint failed"},
      {"INSERT INTO laps (id, session_id, lap_number, lap_time_ms) VALUES ('l9', 'nope', 1, 1)",
       "FOREIGN KEY constraint failed"},
      {"UPDATE tracks SET start_finish_lat = 45.1", "CHECK constraint failed"},
      {"INSERT INTO gates (id, track_id, name, lat, lon, heading_deg, width_m) VALUES ('g', 't1', '  ', 0, "
       "0, 0, 5)",
       "CHECK constraint failed"},
      {"INSERT INTO gates (id, track_id, name, lat, lon, heading_deg, width_m) VALUES ('g', 't1', 'A', 0, 0, "
       "360, 5)",
       "CHECK constraint failed"},
      {"INSERT INTO alignments (id, recording_id, session_id, anchors, method) VALUES ('a', 'r1', 's1', "
       "'[]', "
       "'gps_speed')",
       "CHECK constraint failed"},
      {"INSERT INTO lap_telemetry (lap_id, channel_id, n_samples) VALUES ('l1', 1, 0)",
       "CHECK constraint failed"},
      {"UPDATE sync_journal SET value = value", "a journal edit is immutable"},
      {"UPDATE sync_journal SET lap = NULL", "a journal edit is immutable"},
      {"UPDATE people_aliases SET id = 'other'", "an alias never changes"},
      {"INSERT INTO drivers (id, base_url, account_user_id, name, cloud_id) VALUES ('d2', 'u', 'a', 'B', "
       "'c1')",
       "UNIQUE constraint failed"},
      {"INSERT INTO tire_makes (base_url, account_user_id, name, listed) VALUES ('u', 'a', 'VEGA', 1)",
       "UNIQUE constraint failed"},
      {"INSERT INTO driver_weight_readings (id, base_url, account_user_id, driver_id, recorded_on) "
       "VALUES ('w2', 'u', 'a', 'd1', '2024-05-01')",
       "UNIQUE constraint failed"},
      {"INSERT INTO sync_journal (edit_id, record_type, record_id, session_id, group_name, value, evidence, "
       "source, "
       "created_at) VALUES ('e2', 'driver', 'd1', 's1', 'name', '{}', '{}', 'edit', 't')",
       "CHECK constraint failed"},
      {"INSERT INTO track_log_tombstones VALUES ('u', 'a', 'driver', 'x', 't', 't')",
       "CHECK constraint failed"},
      {"DELETE FROM laps", "FOREIGN KEY constraint failed"},  // blocked only once telemetry exists, see below
  };
  // This gives lap l1 the telemetry that blocks its deletion. Zero samples are accepted here
  // because an empty blob comes with them; the case above with zero samples and no values is
  // refused.
  run_sql(c,
          "INSERT INTO telemetry_channels (key) VALUES ('rpm');"
          "INSERT INTO lap_telemetry (lap_id, channel_id, n_samples, values_f4) VALUES ('l1', 1, 0, x'');");
  for (const Case& item : cases) {
    auto result = c.execute_batch(item.sql);
    // Only the start is compared, as SQLite adds the names of the constraint or columns after it.
    ASSERT_FALSE(result.has_value()) << item.sql;
    EXPECT_TRUE(result.error().message().starts_with(item.message))
        << item.sql << " -> " << result.error().message();
  }

  // The journal's delivery state stays writable; the scope binds once.
  run_sql(c,
          "UPDATE sync_journal SET state = 'retry_later'; UPDATE sync_journal SET base_url = 'u', "
          "account_user_id = 'a'");
  // The update before this one bound the edit to u and a, which was accepted because no scope was
  // set yet. Changing it to v is the second binding.
  EXPECT_EQ(c.execute_batch("UPDATE sync_journal SET base_url = 'v'").error().message(),
            "the scope of a journal edit is bound once");

  // Deleting a track keeps its sessions, without the track.
  run_sql(c, "DELETE FROM tracks");
  // The helper returns SQL NULL as the text NULL, so this shows that the session row is still
  // there and its track link was cleared.
  EXPECT_EQ(query_text(c, "SELECT track_id FROM sessions"), "NULL");
}

}  // namespace
}  // namespace corvale_core::library
