/*
 * Builds library files as earlier schema versions left them, opens them with the current program
 * and checks the schema and rows that come out. A test usually seeds a file through older_library,
 * which closes it again, then opens it through upgraded, which runs the migrations, and queries
 * the connection it gets back. Both work on the same file in the fixture's temporary folder, so
 * the seeding must come first. The failure tests call open_library themselves to look at the
 * error, then reopen the file without migrating it to see what was left. The version 9 tests cover
 * a number that two different schemas carry, which the migration has to tell apart by shape.
 */
#include "library/migrations.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "expected_schema.hpp"
#include "library/connection.hpp"
#include "library/schema.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

using testkit::query_int;
using testkit::query_text;
using testkit::run_sql;
using testkit::seed_lap;
using testkit::seed_recording;
using testkit::seed_session;
using testkit::seed_track;

// Lower-case hyphenated 8-4-4-4-12 hex digits, version digit 4, variant digit 8, 9, a or b.
bool is_version_4_uuid(std::string_view text) {
  // The length is settled first, because the last line reads positions 14 and 19 directly.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // The groups start at 0, 9, 14, 19 and 24, so position 14 is the first digit of the third group
  // (version) and 19 the first of the fourth (variant).
  return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

class Migrations : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_ / "library.sqlite"; }

  // A library at `version`, seeded by `seed`, then closed as an older program would leave it.
  template <typename F>
  void older_library(std::uint32_t version, F&& seed) {
    // The connection ends with this function, so the file is closed before a test opens it again.
    // The seed runs on the tables of that version, so its SQL must use the column names and values
    // valid then, not the current ones.
    auto c = testkit::library_at_version(path(), version);
    seed(c);
  }

  // Opening is what migrates. A failure is thrown, since gtest's ASSERT macros cannot be used in a
  // function that returns a value; gtest reports the exception as a failure of the running test.
  db::Connection upgraded() {
    auto c = open_library(path());
    if (!c) throw std::runtime_error(c.error().to_string());
    return std::move(*c);
  }

  // gtest makes a new fixture for each test, so no library file is carried from one test to the
  // next. Connections local to a test body are closed before this folder goes.
  testkit::TempDir dir_;
};

// Starts at version 1, so the whole chain of scripts runs over real rows. The result is held
// against the same dump as a newly created library, so upgraded and new files cannot drift apart.
TEST_F(Migrations, AnUpgradedLibraryHasExactlyTheNewSchemaAndKeepsItsRows) {
  older_library(1, [](db::Connection& c) {
    seed_track(c, "t1");
    seed_session(c, "s1", {{"track_id", "t1"}});
    seed_lap(c, "l1", "s1", 1);
    run_sql(c, "INSERT INTO settings VALUES ('library_dir', '/home/me/Corvale')");
  });
  auto c = upgraded();
  EXPECT_EQ(testkit::schema_dump(c), expected_schema());
  // One string covers both links: the session still points to t1 and the lap is still there. In
  // SQL a NULL makes the whole concatenation NULL, so losing either one fails the comparison.
  EXPECT_EQ(query_text(c, "SELECT track_id || '/' || (SELECT id FROM laps) FROM sessions"), "t1/l1");
  EXPECT_EQ(query_text(c, "SELECT value FROM settings WHERE key = 'library_dir'"), "/home/me/Corvale");
}

// The method gps_speed is renamed while motion stays as it is. The old confidence values, 0.9 and
// 0.5, are not taken over as reliability, which is NULL for both rows afterwards.
TEST_F(Migrations, GpsSpeedAlignmentsBecomeGps) {
  older_library(3, [](db::Connection& c) {
    seed_session(c, "s1");
    seed_recording(c, "r1");
    seed_recording(c, "r2");
    run_sql(c,
            "INSERT INTO alignments (id, recording_id, session_id, anchors, method, confidence) VALUES "
            "('a1', 'r1', 's1', '[]', 'gps_speed', 0.9), ('a2', 'r2', 's1', '[]', 'motion', 0.5)");
  });
  auto c = upgraded();
  // Without coalesce a NULL reliability would make the whole term NULL, and group_concat skips
  // NULLs, so the row would vanish from the result. The inner ORDER BY sets the order of the
  // joined text.
  EXPECT_EQ(query_text(c,
                       "SELECT group_concat(method || ':' || coalesce(reliability, 'null'), ',') FROM "
                       "(SELECT * FROM alignments ORDER BY id)"),
            "gps:null,motion:null");
}

// Rows compete only within one session and evidence key. Key k occurs in s1 and s2 and each keeps
// one: p1 over p2, and p4 over p3, because they have a recording. For key other neither has one,
// so the later p6 replaces p5.
TEST_F(Migrations, Version8KeepsOneProposalPerEvidencePreferringARecording) {
  older_library(7, [](db::Connection& c) {
    seed_track(c, "t1");
    seed_session(c, "s1");
    seed_session(c, "s2");
    seed_recording(c, "r1");
    // For s1 the proposal without a recording comes last, for s2 first; the one with a recording stays.
    run_sql(
        c,
        "INSERT INTO line_proposals (id, recording_id, session_id, track_id, evidence_key, proposal_json, "
        "created_at, sync_state) VALUES "
        "('p1', 'r1', 's1', 't1', 'k', '{}', 't', 'awaiting_sign_in'),"
        "('p2', NULL, 's1', 't1', 'k', '{}', 't', 'awaiting_sign_in'),"
        "('p3', NULL, 's2', 't1', 'k', '{}', 't', 'awaiting_sign_in'),"
        "('p4', 'r1', 's2', 't1', 'k', '{}', 't', 'awaiting_sign_in'),"
        "('p5', NULL, 's2', 't1', 'other', '{}', 't', 'awaiting_sign_in'),"
        "('p6', NULL, 's2', 't1', 'other', '{}', 't', 'awaiting_sign_in');"
        "INSERT INTO line_correction_drafts (recording_id, session_id, draft) VALUES "
        "('r1', 's1', '{\"kept\":true}'), (NULL, 's2', '{}');");
  });
  auto c = upgraded();
  // Without any recording, the newest row (largest rowid) of the pair stays.
  EXPECT_EQ(query_text(c, "SELECT group_concat(id, ',') FROM (SELECT id FROM line_proposals ORDER BY id)"),
            "p1,p4,p6");
  // Of the two drafts the one tied to a recording is kept with its text unchanged; the draft of
  // s2, whose recording is NULL, is gone.
  EXPECT_EQ(query_text(c, "SELECT group_concat(draft, ',') FROM line_correction_drafts"), "{\"kept\":true}");
}

// Edits that waited as columns of the session row become journal rows. Four sessions give five
// edits, as s3 has both a clock offset and a GPS shift waiting, while s5 has a class but no
// pending flag and gives none.
TEST_F(Migrations, Version15MovesWaitingSessionEditsIntoTheJournal) {
  older_library(14, [](db::Connection& c) {
    seed_session(
        c, "s1",
        {{"class", "race"}, {"class_sync_pending", 1}, {"class_updated_at", "2024-05-01T10:00:00.000Z"}});
    // Here the update time alone marks a waiting edit. With no source there is no offset to send,
    // so the journal gets the value null.
    seed_session(c, "s2", {{"sync_offset_updated_at", "2024-05-01T09:00:00.000Z"}});  // source NULL
    seed_session(c, "s3",
                 {{"sync_offset_source", "manual"},
                  {"sync_offset_ms", -1500},
                  {"sync_offset_updated_at", "2024-05-01T08:00:00.000Z"},
                  {"gps_offset_lat", 0.5},
                  {"gps_offset_lon", -0.25},
                  {"gps_offset_updated_at", "2024-05-01T11:00:00.000Z"}});
    seed_session(c, "s4", {{"class_sync_pending", 2}});  // no class, no time: "null" now
    seed_session(c, "s5", {{"class", "heat"}});          // nothing waiting
  });
  auto c = upgraded();

  auto rows = c.prepare(
      "SELECT session_id, group_name, value, source, evidence, created_at, edit_id FROM sync_journal ORDER "
      "BY seq");
  auto edits = rows->query({}, [](const db::Row& r) {
    return r
        .columns<std::string, std::string, std::string, std::string, std::string, std::string, std::string>();
  });
  ASSERT_TRUE(edits.has_value());
  // This must stop the test on a mismatch: the loop below runs over the edits found and indexes
  // the expected table of five with the same counter.
  ASSERT_EQ(edits->size(), 5u);
  struct Expected {
    const char* session;
    const char* group;
    const char* value;
    const char* evidence;  // empty: not checked (the current time)
  };
  // The journal is filled by time of edit, not by session: 08:00 s3, 09:00 s2, 10:00 s1, 11:00 s3
  // again, then s4, which has no time and gets the current one. The wall_ms values are those times
  // in Unix milliseconds, so 08:00 UTC on 2024-05-01 is 1714550400000. Values are JSON text, hence
  // the quotes around race and none around -1500.
  const Expected expected[] = {
      {"s3", "clock_offset", "-1500",
       "{\"wall_ms\":1714550400000,\"monotonic_ms\":null,\"boot_id\":null,\"measurement\":null}"},
      {"s2", "clock_offset", "null",
       "{\"wall_ms\":1714554000000,\"monotonic_ms\":null,\"boot_id\":null,\"measurement\":null}"},
      {"s1", "class", "\"race\"",
       "{\"wall_ms\":1714557600000,\"monotonic_ms\":null,\"boot_id\":null,\"measurement\":null}"},
      {"s3", "gps_offset", "{\"lat\":0.5,\"lon\":-0.25}",
       "{\"wall_ms\":1714561200000,\"monotonic_ms\":null,\"boot_id\":null,\"measurement\":null}"},
      {"s4", "class", "null", ""},
  };
  for (std::size_t i = 0; i < edits->size(); ++i) {
    const auto& [session, group, value, source, evidence, created_at, edit_id] = (*edits)[i];
    EXPECT_EQ(session, expected[i].session) << i;
    EXPECT_EQ(group, expected[i].group) << i;
    EXPECT_EQ(value, expected[i].value) << i;
    EXPECT_EQ(source, "migrated");
    if (*expected[i].evidence) {
      EXPECT_EQ(evidence, expected[i].evidence) << i;
    }
    // The ids are made during the upgrade, so no fixed value can be expected; their form is
    // checked here and that they differ just after the loop.
    EXPECT_TRUE(is_version_4_uuid(edit_id)) << edit_id;
  }
  EXPECT_EQ(query_int(c, "SELECT count(DISTINCT edit_id) FROM sync_journal"), 5);

  // One unscoped local stamp per session group, carrying the edit.
  EXPECT_EQ(
      query_int(
          c,
          "SELECT count(*) FROM sync_local_stamps s JOIN sync_journal j ON j.edit_id = s.edit_id "
          "AND j.created_at = s.edit_time AND j.session_id = s.record_key AND j.group_name = s.group_name "
          "WHERE s.base_url = '' AND s.account_user_id = '' AND s.record_type = 'session'"),
      5);
  // The flags were 1 on s1 and 2 on s4. Both must be cleared, as the edits now wait in the
  // journal.
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM sessions WHERE class_sync_pending <> 0"), 0);
  // Moving the edit does not take the value out of the session row.
  EXPECT_EQ(query_text(c, "SELECT class FROM sessions WHERE id = 's1'"), "race");
}

// A version-14 library of a team's size, each session with ten laps and its class, clock offset and
// GPS shift waiting for the cloud, upgrades in one go: every step's statements change most of the file.
TEST_F(Migrations, ALargeVersion14LibraryUpgradesToTheCurrentVersion) {
  constexpr int kSessions = 3'000;
  older_library(14, [](db::Connection& c) {
    // The recursion starts at 0 and stops after 2,999, which gives 3,000 rows from a single
    // statement.
    run_sql(c, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(kSessions - 1) +
                   ") INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, "
                   "class, class_sync_pending, class_updated_at, gps_offset_lat, gps_offset_lon, "
                   "gps_offset_updated_at, sync_offset_source, sync_offset_ms, sync_offset_updated_at) "
                   "SELECT 'session-' || i, 'Session', 'Circuit', '2024-05-01', '/sessions/s' || i || '.xrk', 'xrk', "
                   "'hash-' || i, 'race', 1, '2024-05-01T10:00:00.000Z', 0.00001 * i, -0.00002 * i, "
                   "'2024-05-01T10:00:00.000Z', 'manual', i, '2024-05-01T10:00:00.000Z' FROM n");
    // The join has no condition, so each session is paired with each number from 1 to 10: 30,000
    // laps, with times from 60,001 to 60,010 ms.
    run_sql(c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
               "INSERT INTO laps (id, session_id, lap_number, lap_time_ms) "
               "SELECT s.id || '-lap-' || n.i, s.id, n.i, 60000 + n.i FROM sessions s, n");
  });
  auto c = upgraded();
  EXPECT_EQ(query_int(c, "PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM sessions"), kSessions);
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM laps"), 10 * kSessions);
  // Class, clock offset and GPS shift give one edit each, 9,000 in all.
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM sync_journal"), 3 * kSessions);
}

// Journal and history sequences are carried through the rebuilds of versions 26 and 32: a number that
// was ever handed out is never handed out again.
TEST_F(Migrations, SequencesSurviveTheJournalRebuilds) {
  // Row 40 is inserted and deleted so that the stored sequence (40) is ahead of the highest row
  // left (12). The history table is emptied altogether, with its sequence at 30. Copying the rows
  // alone would lose both numbers.
  older_library(25, [](db::Connection& c) {
    seed_session(c, "s1");
    run_sql(c,
            "INSERT INTO sync_journal (seq, edit_id, session_id, group_name, value, evidence, source, "
            "created_at) "
            "VALUES (12, 'e12', 's1', 'class', 'null', '{}', 'edit', 't'),"
            "       (40, 'e40', 's1', 'class', 'null', '{}', 'edit', 't');"
            "DELETE FROM sync_journal WHERE seq = 40;"
            "INSERT INTO sync_history (id, session_id, group_name, value, reason) VALUES (30, 's1', 'class', "
            "'null', 'pull');"
            "DELETE FROM sync_history;");
  });
  auto c = upgraded();
  EXPECT_EQ(query_text(c, "SELECT edit_id FROM sync_journal"), "e12");
  run_sql(c,
          "INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, created_at) "
          "VALUES ('new', 's1', 'class', 'null', '{}', 'edit', 't');"
          "INSERT INTO sync_history (session_id, group_name, value, reason) VALUES ('s1', 'class', 'null', "
          "'pull');");
  // With the sequence taken from the remaining rows this would be 13, and an empty history table
  // would start again at 1.
  EXPECT_EQ(query_int(c, "SELECT seq FROM sync_journal WHERE edit_id = 'new'"), 41);
  EXPECT_EQ(query_int(c, "SELECT id FROM sync_history"), 31);
}

// With no row to copy, the number 7 exists only in SQLite's own sqlite_sequence table, so the
// rebuild has to carry it over by itself.
TEST_F(Migrations, AnEmptyJournalKeepsItsSequenceThroughVersion32) {
  older_library(26, [](db::Connection& c) {
    seed_session(c, "s1");
    run_sql(c,
            "INSERT INTO sync_journal (seq, edit_id, session_id, group_name, value, evidence, source, "
            "created_at) "
            "VALUES (7, 'e7', 's1', 'class', 'null', '{}', 'edit', 't');"
            "DELETE FROM sync_journal;");
  });
  auto c = upgraded();
  EXPECT_EQ(query_int(c, "SELECT seq FROM sqlite_sequence WHERE name = 'sync_journal'"), 7);
  // No sequence entry may stay behind under a temporary table name. In LIKE the underscore matches
  // any one character, so the pattern is slightly wider than names ending in _next.
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM sqlite_sequence WHERE name LIKE '%_next'"), 0);
}

// A profile is deleted when a server image in the same base URL and account says deleted is true
// for its cloud id. That holds for k1 alone: k2 has no cloud id, k3 has the same id under another
// account, and the image of k4 says false.
TEST_F(Migrations, Version27DeletesKartProfilesTheCloudDeletedInTheirScope) {
  older_library(26, [](db::Connection& c) {
    run_sql(c,
            "INSERT INTO kart_profiles (id, cloud_id, base_url, account_user_id, name, listed) VALUES "
            "('k1', 'c1', 'https://a', 'u1', 'Deleted here', 1),"
            "('k2', NULL, 'https://a', 'u1', 'Never synced', 1),"
            "('k3', 'c1', 'https://a', 'u2', 'Other account', 1),"
            "('k4', 'c4', 'https://a', 'u1', 'Not deleted', 1);"
            "INSERT INTO sync_server_images (base_url, account_user_id, record_type, record_id, group_name, "
            "value, "
            "record_revision) VALUES ('https://a', 'u1', 'kart_profile', 'c1', 'deleted', 'true', 3),"
            "('https://a', 'u1', 'kart_profile', 'c4', 'deleted', 'false', 3);");
  });
  auto c = upgraded();
  // The two digits are deleted and listed, so k1:10 is deleted and no longer listed, and 01 is an
  // untouched profile.
  EXPECT_EQ(query_text(c,
                       "SELECT group_concat(id || ':' || deleted || listed, ',') FROM "
                       "(SELECT * FROM kart_profiles ORDER BY id)"),
            "k1:10,k2:01,k3:01,k4:01");
}

TEST_F(Migrations, ACurrentLibraryRunsOnlyTheVersionRead) {
  auto c = testkit::library_at_version(path(), kSchemaVersion);
  int statements = 0;
  // The trace has to be in place before the migration starts, so this test calls migrate_library
  // on its own connection; open_library hands one over only when it is done.
  sqlite3_trace_v2(
      c.handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* count, void*, void*) {
        // SQLite takes a plain function pointer, so the lambda captures nothing and the counter
        // arrives as the context pointer.
        ++*static_cast<int*>(count);
        return 0;
      },
      &statements);
  ASSERT_TRUE(migrate_library(c));
  // A transaction begun without need, or a second query, would raise this count.
  EXPECT_EQ(statements, 1);
}

// A script that fails midway leaves the library at the version before it, with nothing of the script
// written; the next start resumes once the cause is gone.
TEST_F(Migrations, AFailedScriptLeavesThePreviousVersionIntact) {
  older_library(21, [](db::Connection& c) {
    seed_session(c, "s1");
    run_sql(c, "CREATE TABLE kart_profiles (x)");  // script 22 creates drivers first, then fails here
  });
  {
    auto failed = open_library(path());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_string(), "sqlite: table kart_profiles already exists");
    // A failed script must not look like a library written by a newer program, which is reported
    // through this flag.
    EXPECT_FALSE(failed.error().is_newer_schema());
  }
  {
    // Opened without migrating, so the version and tables seen are those the failed attempt left
    // behind.
    auto c = testkit::open_bare_library(path());
    EXPECT_EQ(query_int(c, "PRAGMA user_version"), 21);
    // The script had created drivers before it failed, so finding none shows that its earlier
    // statements were undone as well.
    EXPECT_EQ(query_int(c, "SELECT count(*) FROM sqlite_schema WHERE name = 'drivers'"), 0);
    run_sql(c, "DROP TABLE kart_profiles");
  }
  // The second attempt goes on from 21 to the current version.
  auto c = upgraded();
  EXPECT_EQ(query_int(c, "PRAGMA user_version"), 36);
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM sessions"), 1);
}

// ---- The two schemas stored as version 9 ----

// Scripts 1 to 8 and then the gates table, as the older program wrote it.
void legacy_gates_library(const std::filesystem::path& path) {
  // Script 11 is run straight after 8 and the version is then set to 9 by hand. The file thus has
  // the gates table but neither the GPS columns nor the track identity table that a library of
  // that table's usual version has.
  auto c = testkit::library_at_version(path, 8);
  run_sql(c, schema_script(11));
  run_sql(c, "PRAGMA user_version = 9");
}

// The GPS columns are already there, and SQLite refuses to add a column twice, so the upgrade must
// not repeat that step. The shift stored under version 9 comes through unchanged.
TEST_F(Migrations, Version9PrimaryGpsSchemaGoesOnFromVersion9) {
  older_library(9, [](db::Connection& c) { seed_session(c, "s1", {{"gps_offset_lat", 0.1}}); });
  auto c = upgraded();
  EXPECT_EQ(testkit::schema_dump(c), expected_schema());
  EXPECT_EQ(query_text(c, "SELECT CAST(gps_offset_lat AS TEXT) FROM sessions"), "0.1");
}

// The repair has to add what version 9 lacks without making the gates table anew: the schema ends
// up like that of a new library and the gate written before is still there.
TEST_F(Migrations, Version9LegacyGatesSchemaIsRepaired) {
  legacy_gates_library(path());
  {
    auto c = testkit::open_bare_library(path());
    run_sql(c,
            "INSERT INTO gates (id, track_id, name, lat, lon, heading_deg, width_m) VALUES ('g1', 't', 'A', "
            "1, 2, 3, 4)");
  }
  auto c = upgraded();
  EXPECT_EQ(testkit::schema_dump(c), expected_schema());
  EXPECT_EQ(query_text(c, "SELECT name FROM gates"), "A");
}

// Each case builds a file that claims version 9 but matches neither known schema exactly. Opening
// must fail with the message for that case and leave both version number and schema as they were.
TEST_F(Migrations, Version9SchemasOfAnyOtherShapeAreRefusedUntouched) {
  struct Case {
    const char* name;
    // A plain function pointer, so the builders capture nothing and get the file's path as an
    // argument.
    void (*build)(const std::filesystem::path&);
    const char* message;
  };
  const Case cases[] = {
      {"gates with a second index",
       [](const std::filesystem::path& p) {
         // Starts from the accepted legacy shape, so the one added index is the sole reason for
         // the refusal.
         legacy_gates_library(p);
         auto c = testkit::open_bare_library(p);
         run_sql(c, "CREATE INDEX idx_gates_name ON gates (name)");
       },
       "schema version 9 contains an unrecognized gates schema"},
      {"gates with a trigger",
       [](const std::filesystem::path& p) {
         legacy_gates_library(p);
         auto c = testkit::open_bare_library(p);
         run_sql(c, "CREATE TRIGGER gates_t AFTER INSERT ON gates BEGIN SELECT 1; END");
       },
       "schema version 9 contains an unrecognized gates schema"},
      {"gates of another shape",
       [](const std::filesystem::path& p) {
         // The table and index names are the known ones; the missing columns alone must give it
         // away.
         auto c = testkit::library_at_version(p, 8);
         run_sql(c,
                 "CREATE TABLE gates (id TEXT PRIMARY KEY, track_id TEXT NOT NULL);"
                 "CREATE INDEX idx_gates_track ON gates (track_id); PRAGMA user_version = 9;");
       },
       "schema version 9 contains an unrecognized gates schema"},
      {"a view named gates",
       [](const std::filesystem::path& p) {
         auto c = testkit::library_at_version(p, 9);
         run_sql(c, "CREATE VIEW gates AS SELECT 1");
       },
       "schema version 9 contains unrecognized gates objects"},
      {"an index of another table named gates",
       [](const std::filesystem::path& p) {
         // Tables and indexes share one namespace in SQLite, so an index can hold the name gates
         // without a table of that name.
         auto c = testkit::library_at_version(p, 9);
         run_sql(c, "CREATE INDEX gates ON tracks (name)");
       },
       "schema version 9 contains unrecognized gates objects"},
      {"the track identity table",
       [](const std::filesystem::path& p) {
         auto c = testkit::library_at_version(p, 9);
         run_sql(c, schema_script(10));
       },
       "schema version 9 unexpectedly contains a track identity table"},
      {"a lap offset declared TEXT",
       [](const std::filesystem::path& p) {
         // The GPS columns are present under the right names, and a single declared type differs,
         // so names alone do not decide.
         auto c = testkit::library_at_version(p, 8);
         run_sql(c,
                 "ALTER TABLE tracks ADD COLUMN gps_shift_lat REAL; ALTER TABLE tracks ADD COLUMN "
                 "gps_shift_lon REAL;"
                 "ALTER TABLE sessions ADD COLUMN gps_offset_lat REAL; ALTER TABLE sessions ADD COLUMN "
                 "gps_offset_lon REAL;"
                 "ALTER TABLE sessions ADD COLUMN gps_offset_updated_at TEXT;"
                 "ALTER TABLE laps ADD COLUMN gps_offset_lat TEXT; ALTER TABLE laps ADD COLUMN "
                 "gps_offset_lon REAL;"
                 "ALTER TABLE laps ADD COLUMN gps_offset_updated_at TEXT; PRAGMA user_version = 9;");
       },
       "schema version 9 has an unrecognized laps.gps_offset_lat column"},
      {"part of the GPS columns",
       [](const std::filesystem::path& p) {
         auto c = testkit::library_at_version(p, 8);
         run_sql(c, "ALTER TABLE tracks ADD COLUMN gps_shift_lat REAL; PRAGMA user_version = 9;");
       },
       "schema version 9 has only part of the GPS shift migration"},
      {"both gates and GPS columns",
       [](const std::filesystem::path& p) {
         auto c = testkit::library_at_version(p, 9);
         run_sql(c, schema_script(11));
       },
       "schema version 9 contains both gates and GPS columns"},
      {"neither",
       [](const std::filesystem::path& p) {
         auto c = testkit::library_at_version(p, 8);
         run_sql(c, "PRAGMA user_version = 9");
       },
       "schema version 9 is neither the primary GPS schema nor the legacy gates schema"},
  };
  for (const Case& item : cases) {
    // A new folder for each case keeps the files apart; the local path hides the fixture's method
    // of that name.
    testkit::TempDir dir;
    const auto path = dir / "library.sqlite";
    item.build(path);
    std::string before;
    {
      // The dump is taken in a block of its own, so this connection is closed before the library
      // is opened for migration.
      auto c = testkit::open_bare_library(path);
      before = testkit::schema_dump(c);
    }
    auto opened = open_library(path);
    ASSERT_FALSE(opened.has_value()) << item.name;
    EXPECT_EQ(opened.error().to_string(), std::string("schema: ") + item.message) << item.name;
    EXPECT_FALSE(opened.error().is_newer_schema()) << item.name;
    auto c = testkit::open_bare_library(path);
    EXPECT_EQ(query_int(c, "PRAGMA user_version"), 9) << item.name;
    EXPECT_EQ(testkit::schema_dump(c), before) << item.name;
  }
}

}  // namespace
}  // namespace corvale_core::library
