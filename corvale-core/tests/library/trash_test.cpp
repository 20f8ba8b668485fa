/*
 * Runs the trash of the library from deletion to file removal, on a real SQLite file and real
 * session files in a temporary folder. The tests write deleted_at by SQL and pass each time in
 * explicitly, so results do not depend on the machine's clock. purge_trash deletes the rows of due
 * sessions and returns the files that may go; remove_purged_file then takes one such file and
 * checks again that no session refers to it. Rows therefore go before files. Failure cases check
 * that a purge is applied whole or not at all.
 */
#include "library/trash.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/log.hpp"
#include "base/time_text.hpp"
#include "library/schema.hpp"
#include "library/settings.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

namespace fs = std::filesystem;
using testkit::query_int;
using testkit::query_text;
using testkit::run_sql;

// One day in milliseconds: 24 * 60 * 60 * 1'000.
constexpr std::int64_t kDayMs = 86'400'000;
const std::int64_t kT0 = *parse_rfc3339_to_unix_ms("2024-06-01T12:00:00Z");
// Lies 31.5 days before kT0, so a deletion at kT0 or later comes after the creation and passes the
// purge's check of the two times.
constexpr std::string_view kCreated = "2024-05-01T00:00:00.000Z";

// Gives each test its own database and sessions folder. The purge reads the folder from the stored
// setting, so that setting has to name the same path in which seed() puts its files.
class Trash : public ::testing::Test {
 protected:
  void SetUp() override {
    c_.emplace(testkit::library_at_version(dir_ / "library.sqlite", kSchemaVersion));
    ASSERT_TRUE(store_sessions_dir_setting(c(), sessions_dir()));
    fs::create_directories(sessions_dir());
  }
  db::Connection& c() { return *c_; }
  fs::path sessions_dir() const { return dir_ / "sessions"; }

  // Stores a session with two laps and its file `<id>.xrk` in the sessions folder, and returns the
  // file's path. The creation time is then overwritten with kCreated, because the purge compares
  // it with the deletion time.
  fs::path seed(std::string_view id, std::initializer_list<testkit::Column> extra = {}) {
    auto path = testkit::seed_stored_session(c(), sessions_dir(), id, 2, extra);
    run_sql(c(), "UPDATE sessions SET created_at = '" + std::string(kCreated) + "' WHERE id = '" + std::string(id) + "'");
    return path;
  }
  // Moves a session to the trash at the given time; nullopt writes NULL, which makes it live
  // again.
  void set_deleted(std::string_view id, std::optional<std::int64_t> ms) {
    const std::string value = ms ? "'" + format_millis_rfc3339(*ms) + "'" : "NULL";
    run_sql(c(), "UPDATE sessions SET deleted_at = " + value + " WHERE id = '" + std::string(id) + "'");
  }
  // Adds up the session's rows in seven tables. Counts cannot be negative, so a sum of 0 proves
  // that none of the tables kept a row. Telemetry is keyed by lap, hence the match on the lap id
  // prefix. A session straight from seed() counts 6.
  std::int64_t rows_of(std::string_view id) {
    const std::string s(id);
    return query_int(c(), "SELECT (SELECT count(*) FROM sessions WHERE id = '" + s +
                              "') + (SELECT count(*) FROM laps WHERE session_id = '" + s +
                              "') + (SELECT count(*) FROM lap_telemetry WHERE lap_id LIKE '" + s +
                              "-lap%') + (SELECT count(*) FROM session_channels WHERE session_id = '" + s +
                              "') + (SELECT count(*) FROM alignments WHERE session_id = '" + s +
                              "') + (SELECT count(*) FROM sync_local_stamps WHERE record_key = '" + s +
                              "') + (SELECT count(*) FROM line_proposals WHERE session_id = '" + s + "')");
  }
  // Purges at a fixed time and reports an error as a test failure. An ASSERT macro cannot be used
  // in a function that returns a value, so a failed purge yields an empty outcome and the caller's
  // own checks go on.
  PurgeOutcome purge_at(std::int64_t ms) {
    auto outcome = purge_trash(c(), *from_unix_ms(ms));
    EXPECT_TRUE(outcome) << outcome.error().to_string();
    return outcome.value_or(PurgeOutcome{});
  }
  // Adds one proposal for the session, its id derived from the session's. The track is inserted
  // with OR IGNORE so that repeated calls can share it. Only the state `awaiting_sign_in` leaves
  // the user and the base URL null.
  void add_proposal(std::string_view session_id, std::string_view state) {
    run_sql(c(), "INSERT OR IGNORE INTO tracks (id, name, lat, lon) VALUES ('t1', 'Track', 45, 9)");
    const bool signed_in = state != "awaiting_sign_in";
    testkit::insert_row(c(), "line_proposals",
                        {{"id", std::string(session_id) + "-p"},
                         {"session_id", session_id},
                         {"track_id", "t1"},
                         {"evidence_key", "k"},
                         {"proposal_json", "{}"},
                         {"created_at", kCreated},
                         {"sync_state", state},
                         {"submitted_user_id", signed_in ? db::Param("u") : db::Param(nullptr)},
                         {"submitted_base_url", signed_in ? db::Param("https://x") : db::Param(nullptr)}});
  }

  // Declared before the connection, and so destroyed after it: the database is closed before its
  // folder goes.
  testkit::TempDir dir_;
  std::optional<db::Connection> c_;
};

// Builds a clock reading with both a wall time and a monotonic count. Readings share one boot
// unless the caller names another, and only counts of the same boot can be compared.
TimeEvidence stamp(std::int64_t wall_ms, std::int64_t monotonic_ms, std::string boot = "boot-a") {
  return TimeEvidence{wall_ms, monotonic_ms, std::move(boot), std::nullopt};
}

// A session goes to the trash, comes back, goes again and is purged with its rows and its file
// once the trash clock (driven by the monotonic counter) has run 30 days, while the wall clock
// stands still.
TEST_F(Trash, DeletedRestoredDeletedAgainThenPurgedByTheTrashClock) {
  const fs::path file = seed("a");
  seed("b");  // stays live throughout
  testkit::seed_recording(c(), "r1");
  testkit::insert_row(c(), "alignments", {{"id", "al"}, {"recording_id", "r1"}, {"session_id", "a"},
                                          {"anchors", "[]"}, {"method", "gps"}});
  testkit::insert_row(c(), "sync_local_stamps", {{"base_url", ""}, {"account_user_id", ""}, {"record_type", "session"},
                                                 {"record_key", "a"}, {"group_name", "label"}, {"edit_id", "e"},
                                                 {"edit_time", kCreated}});
  add_proposal("a", "submitted");  // sent already: it holds nothing back
  // Nine rows: the six from seed(), plus the alignment, the stamp and the proposal.
  const std::int64_t all_rows = rows_of("a");

  set_deleted("a", kT0);
  auto listed = list_trash_sessions(c(), *from_unix_ms(kT0));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].days_left, 30);
  EXPECT_EQ(*find_live_duplicate(c(), "a"), std::nullopt);
  set_deleted("a", std::nullopt);  // restored
  EXPECT_TRUE(list_trash_sessions(c(), *from_unix_ms(kT0))->empty());

  // The second deletion is a day later than the first. If the first still counted, the purge one
  // second short of 30 days would already take the session.
  const std::int64_t deleted = kT0 + kDayMs;
  set_deleted("a", deleted);
  // Ties the trash clock to the wall time `deleted` at count 1'000. Later readings add the advance
  // of the count to that time.
  ASSERT_EQ(*store_purge_clock(c(), stamp(deleted, 1'000)), *from_unix_ms(deleted));
  // The wall clock stands still; 30 days less one second pass on the monotonic counter.
  auto now = store_purge_clock(c(), stamp(deleted, 1'000 + 30 * kDayMs - 1'000));
  ASSERT_TRUE(now);
  EXPECT_EQ(purge_at(to_unix_ms(*now)).purged, 0u);
  EXPECT_EQ(rows_of("a"), all_rows);

  // The count has now advanced by exactly 30 days, which is enough: the limit itself is due.
  now = store_purge_clock(c(), stamp(deleted, 1'000 + 30 * kDayMs));
  const PurgeOutcome outcome = purge_at(to_unix_ms(*now));
  EXPECT_EQ(outcome.purged, 1u);
  EXPECT_EQ(outcome.restarted, 0u);
  ASSERT_EQ(outcome.files.size(), 1u);
  EXPECT_EQ(outcome.files[0].stored_path, file.string());
  EXPECT_EQ(rows_of("a"), 0);
  EXPECT_TRUE(fs::exists(file)) << "files go only after the rows";
  EXPECT_EQ(*remove_purged_file(c(), outcome.files[0]), true);
  EXPECT_FALSE(fs::exists(file));
  // No list of files to remove may stay behind once the only file is gone.
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM settings WHERE key = 'trash_purge_files'"), 0);
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM sessions WHERE id = 'b'"), 1);
  // The recording outlives the session; only the alignment that joined them is deleted.
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM recordings"), 1);
}

TEST_F(Trash, TheTrashClockKeepsToOneBootAndFollowsTheCloudClockOfThatBoot) {
  // No purge clock yet: the wall clock.
  EXPECT_EQ(*resolve_deletion_clock(c(), stamp(kT0, 500)), kT0);
  // Without a monotonic count there is nothing to measure from, so the wall clock is taken.
  EXPECT_EQ(*resolve_deletion_clock(c(), TimeEvidence{kT0, std::nullopt, "boot-a", std::nullopt}), kT0);
  // Pairs kT0 with count 500 in boot-a. At count 1'500 the trash clock thus reads kT0 + (1'500 -
  // 500) = kT0 + 1'000, whatever the wall clock says.
  ASSERT_TRUE(store_purge_clock(c(), stamp(kT0, 500)));
  // The wall clock jumps a month ahead within the boot: the trash clock does not.
  EXPECT_EQ(*resolve_deletion_clock(c(), stamp(kT0 + 31 * kDayMs, 1'500)), kT0 + 1'000);
  // A monotonic count behind the stored one, or another boot: the wall clock again.
  EXPECT_EQ(*resolve_deletion_clock(c(), stamp(kT0 + 7, 100)), kT0 + 7);
  EXPECT_EQ(*resolve_deletion_clock(c(), stamp(kT0 + 9, 2'000, "boot-b")), kT0 + 9);
  // A stored value that does not read is ignored.
  run_sql(c(), "UPDATE settings SET value = '{\"now_ms\":1.5}' WHERE key = 'trash_purge_clock'");
  // Count 1'500 would give kT0 + 1'000 if the stored clock were still used; the fractional now_ms
  // makes it unreadable, so the wall time kT0 + 3 comes back.
  EXPECT_EQ(*resolve_deletion_clock(c(), stamp(kT0 + 3, 1'500)), kT0 + 3);
  // A cloud clock measured in this boot leads.
  run_sql(c(),
          "INSERT INTO sync_clock_measurements (boot_id, server_ms, wall_ms, monotonic_ms) VALUES ('boot-a', " +
              std::to_string(kT0 - 5'000) + ", 0, 1000)");
  // The server time kT0 - 5'000 was measured at count 1'000; at count 3'000 another 2'000 ms have
  // passed. The wall clock, 99 days ahead, has no influence.
  EXPECT_EQ(*resolve_deletion_clock(c(), stamp(kT0 + 99 * kDayMs, 3'000)), kT0 - 5'000 + 2'000);
}

// Which sessions the purge deletes, restarts or leaves, around its limits.
TEST_F(Trash, ThePurgeDecidesByTheDeletionTimeAndTheCreationTime) {
  // One session's two times as raw text, so that unreadable dates can be stored too, with the fate
  // expected of it.
  struct Case {
    std::string id;
    std::string deleted_at;
    std::string created_at;
    std::string expected;  // "purged", "restarted" or "stays"
  };
  const std::int64_t now = kT0 + 40 * kDayMs;
  const auto at = [](std::int64_t ms) { return format_millis_rfc3339(ms); };
  // A deletion is due at 30 days. A deletion time up to 60 s in the future, or up to 60 s before
  // the creation, is still accepted; one second more restarts the 30 days from the purge time. A
  // deletion time that is no full timestamp also restarts them, while an unreadable creation time
  // just drops that comparison, so the session, 40 days in the trash, is purged.
  const std::vector<Case> cases{
      {"exactly-30-days", at(now - 30 * kDayMs), std::string(kCreated), "purged"},
      {"one-second-short", at(now - 30 * kDayMs + 1'000), std::string(kCreated), "stays"},
      {"60s-ahead", at(now + 60'000), std::string(kCreated), "stays"},
      {"61s-ahead", at(now + 61'000), std::string(kCreated), "restarted"},
      {"60s-before-creation", at(kT0 - 60'000), at(kT0), "purged"},
      {"61s-before-creation", at(kT0 - 61'000), at(kT0), "restarted"},
      {"a-date-alone", "2024-06-01", std::string(kCreated), "restarted"},
      {"creation-unreadable", at(kT0), "yesterday", "purged"},
  };
  for (const Case& k : cases) {
    seed(k.id);
    run_sql(c(), "UPDATE sessions SET deleted_at = '" + k.deleted_at + "', created_at = '" + k.created_at +
                     "' WHERE id = '" + k.id + "'");
  }
  // In the trash for 130 days at the time of the purge, yet neither purged nor restarted, because
  // it has a cloud id.
  seed("in-the-cloud", {{"cloud_id", "cloud-1"}});
  set_deleted("in-the-cloud", kT0 - 90 * kDayMs);
  seed("proposal-waits");
  set_deleted("proposal-waits", kT0);
  // A proposal still waiting to be sent holds its session back, though the 30 days are long over.
  add_proposal("proposal-waits", "pending");

  const PurgeOutcome outcome = purge_at(now);
  EXPECT_EQ(outcome.held, std::vector<std::string>{"proposal-waits"});
  for (const Case& k : cases) {
    const bool present = query_int(c(), "SELECT count(*) FROM sessions WHERE id = '" + k.id + "'") == 1;
    const std::string deleted_at = present ? query_text(c(), "SELECT deleted_at FROM sessions WHERE id = '" + k.id + "'") : "";
    // A restart writes the purge time into deleted_at. No case starts out with that time, so
    // finding it there can only mean a restart.
    const std::string result = !present ? "purged" : deleted_at == format_millis_rfc3339(now) ? "restarted" : "stays";
    EXPECT_EQ(result, k.expected) << k.id;
  }
  // Purged are exactly-30-days, 60s-before-creation and creation-unreadable; restarted are
  // 61s-ahead, 61s-before-creation and a-date-alone.
  EXPECT_EQ(outcome.purged, 3u);
  EXPECT_EQ(outcome.restarted, 3u);
  EXPECT_EQ(rows_of("in-the-cloud"), 6);
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM sessions WHERE id = 'proposal-waits'"), 1);
  // The listing shows no purge date for the held session and the cloud one.
  const auto listed = list_trash_sessions(c(), *from_unix_ms(now));
  ASSERT_TRUE(listed);
  for (const TrashEntry& entry : *listed) {
    if (entry.id == "in-the-cloud" || entry.id == "proposal-waits") {
      EXPECT_FALSE(entry.days_left) << entry.id;
    }
  }
}

TEST_F(Trash, AnEmptyTrashWritesNothing) {
  seed("live");
  const PurgeOutcome outcome = purge_at(kT0);
  EXPECT_TRUE(outcome.files.empty());
  EXPECT_EQ(outcome.purged + outcome.restarted, 0u);
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM settings"), 1);  // sessions_dir alone
}

// Files go only from inside the sessions folder, only as plain files, only when no session refers
// to them, and never through a link.
TEST_F(Trash, StoredFilesGoOnlyFromInsideTheSessionsFolderAndNeverThroughALink) {
  const fs::path outside = dir_ / "elsewhere" / "precious.xrk";
  fs::create_directories(outside.parent_path());
  std::ofstream(outside) << "not the library's";
  const fs::path kept_by_live = seed("live");
  seed("shares-a");
  seed("shares-b");
  // Two purged sessions name one file, which must be returned once and not twice.
  run_sql(c(), "UPDATE sessions SET file_path = (SELECT file_path FROM sessions WHERE id = 'shares-a') WHERE id = "
               "'shares-b'");
  seed("same-as-live");
  // The live session still refers to this file, so purging the other row must not offer it for
  // removal.
  run_sql(c(), "UPDATE sessions SET file_path = '" + kept_by_live.string() + "' WHERE id = 'same-as-live'");
  seed("outside");
  run_sql(c(), "UPDATE sessions SET file_path = '" + outside.string() + "' WHERE id = 'outside'");
  // A link in the sessions folder to a file outside, and one to the live session's file.
  seed("link-out");
  const fs::path link_out = sessions_dir() / "link-out.xrk";
  // seed() has written a plain file at this path, and a link cannot be created over an existing
  // one.
  fs::remove(link_out);
  fs::create_symlink(outside, link_out);
  seed("link-in");
  const fs::path link_in = sessions_dir() / "link-in.xrk";
  fs::remove(link_in);
  fs::create_symlink(kept_by_live, link_in);
  // A folder link inside the sessions folder that leads outside.
  fs::create_directory_symlink(outside.parent_path(), sessions_dir() / "sub");
  // By its text this path lies inside the sessions folder; only resolving the folder link `sub`
  // shows that it leads elsewhere.
  seed("through-folder-link");
  run_sql(c(), "UPDATE sessions SET file_path = '" + (sessions_dir() / "sub" / "precious.xrk").string() +
                   "' WHERE id = 'through-folder-link'");

  for (const char* id : {"shares-a", "shares-b", "same-as-live", "outside", "link-out", "link-in", "through-folder-link"}) {
    set_deleted(id, kT0);
  }
  // Has to exist before the purge runs, or the messages counted at the end would be missed.
  log::Capture capture;
  const PurgeOutcome outcome = purge_at(kT0 + 31 * kDayMs);
  // All seven sessions lose their rows, even where the file stays.
  EXPECT_EQ(outcome.purged, 7u);
  ASSERT_EQ(outcome.files.size(), 1u) << "the shared file once; nothing else may go";
  EXPECT_EQ(outcome.files[0].stored_path, (sessions_dir() / "shares-a.xrk").string());
  EXPECT_TRUE(*remove_purged_file(c(), outcome.files[0]));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(kept_by_live));
  EXPECT_TRUE(fs::is_symlink(link_out));
  // The seven rows name six different paths. One may go and five stay, four of them with this
  // message.
  EXPECT_EQ(capture.with_message("a stored file outside the sessions folder stays").size(), 4u);
}

TEST_F(Trash, WithoutASessionsFolderTheRowsGoAndTheFilesStay) {
  const fs::path file = seed("a");
  // Without this setting the purge cannot tell whether a file lies inside the sessions folder, so
  // it offers none.
  run_sql(c(), "DELETE FROM settings WHERE key = 'sessions_dir'");
  set_deleted("a", kT0);
  log::Capture capture;
  const PurgeOutcome outcome = purge_at(kT0 + 30 * kDayMs);
  EXPECT_EQ(outcome.purged, 1u);
  EXPECT_TRUE(outcome.files.empty());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(capture.with_message("the sessions folder is not known; a stored file stays").size(), 1u);
}

// A session restored or imported again between the purge and the removal keeps its file.
TEST_F(Trash, AFileThatASessionRefersToAgainStays) {
  const fs::path file = seed("a");
  set_deleted("a", kT0);
  const PurgeOutcome outcome = purge_at(kT0 + 30 * kDayMs);
  ASSERT_EQ(outcome.files.size(), 1u);
  // A new session takes up the same path after the purge has already chosen the file, so the
  // removal has to look at the sessions again.
  testkit::seed_session(c(), "again", {{"file_path", file.string()}});
  // False means the file was kept, which is not an error. The file also leaves the list of files
  // to remove.
  EXPECT_EQ(*remove_purged_file(c(), outcome.files[0]), false);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM settings WHERE key = 'trash_purge_files'"), 0);
}

// A purge that fails half-way changes nothing: every row stays, no file goes, no transaction stays open.
TEST_F(Trash, APurgeThatFailsHalfWayLeavesTheLibraryAsItWas) {
  for (const char* id : {"s1", "s2", "s3", "s4"}) {
    seed(id);
    set_deleted(id, kT0);
  }
  seed("late");
  set_deleted("late", kT0 + 40 * kDayMs + 120'000);  // restarted first, inside the savepoint
  // Lets the purge start normally and makes it fail when it reaches s3, so changes made up to then
  // have to be undone.
  run_sql(c(), "CREATE TRIGGER refuse_s3 BEFORE DELETE ON sessions WHEN old.id = 's3' BEGIN SELECT RAISE(ABORT, "
               "'refused'); END");
  auto failed = purge_trash(c(), *from_unix_ms(kT0 + 40 * kDayMs));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "sqlite: refused");
  EXPECT_FALSE(c().in_transaction());
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM sessions WHERE deleted_at IS NOT NULL"), 5);
  // The restart of `late` is undone as well: its old deletion time, two minutes after the purge
  // time, is back.
  EXPECT_EQ(query_text(c(), "SELECT deleted_at FROM sessions WHERE id = 'late'"),
            format_millis_rfc3339(kT0 + 40 * kDayMs + 120'000));
  // Five sessions with two laps each.
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM laps"), 10);
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM settings WHERE key = 'trash_purge_files'"), 0);
  for (const char* id : {"s1", "s2", "s3", "s4"}) EXPECT_TRUE(fs::exists(sessions_dir() / (std::string(id) + ".xrk")));

  run_sql(c(), "DROP TRIGGER refuse_s3");
  // With the trigger gone the same purge works; `late` is restarted, not purged, and so is not
  // among the four.
  EXPECT_EQ(purge_at(kT0 + 40 * kDayMs).purged, 4u);
}

// A purge whose commit is refused (here by a deferred constraint) rolls back and leaves no
// transaction open on the shared connection.
TEST_F(Trash, APurgeWhoseReleaseFailsRollsBackAndLeavesNoTransactionOpen) {
  seed("a");
  set_deleted("a", kT0);
  // SQLite checks a deferred constraint only at the commit, so every delete succeeds and the
  // failure comes at the last step. A refused commit leaves the transaction open until it is
  // rolled back.
  run_sql(c(), "CREATE TABLE outside_refs (session_id TEXT REFERENCES sessions (id) DEFERRABLE INITIALLY DEFERRED)");
  run_sql(c(), "INSERT INTO outside_refs VALUES ('a')");
  auto failed = purge_trash(c(), *from_unix_ms(kT0 + 30 * kDayMs));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "sqlite: FOREIGN KEY constraint failed");
  EXPECT_FALSE(c().in_transaction());
  EXPECT_EQ(rows_of("a"), 6);
  ASSERT_TRUE(set_setting(c(), "after", "written"));  // the connection works on its own again
}

// Hundreds of sessions due at once, with their laps and a few MiB of telemetry, all go in the one
// savepoint of the purge.
TEST_F(Trash, APurgeOfHundredsOfSessionsWithTelemetryRemovesThemAll) {
  constexpr int kSessions = 400;
  // One transaction spares a commit per statement while seeding. SQLite does not nest BEGIN, so
  // the seeding helpers must not start a transaction of their own.
  run_sql(c(), "BEGIN");
  for (int i = 0; i < kSessions; ++i) seed("s" + std::to_string(i));
  // The blob size has to match the sample count: 1'024 values of 4 bytes are 4'096 bytes.
  run_sql(c(), "UPDATE lap_telemetry SET n_samples = 1024, values_f4 = randomblob(4096)");
  run_sql(c(), "UPDATE sessions SET deleted_at = '" + format_millis_rfc3339(kT0) + "'");
  run_sql(c(), "COMMIT");

  const PurgeOutcome outcome = purge_at(kT0 + 40 * kDayMs);
  EXPECT_EQ(outcome.purged, static_cast<std::uint64_t>(kSessions));
  EXPECT_EQ(outcome.files.size(), static_cast<std::size_t>(kSessions));
  EXPECT_EQ(query_int(c(), "SELECT (SELECT count(*) FROM sessions) + (SELECT count(*) FROM laps) + "
                           "(SELECT count(*) FROM lap_telemetry) + (SELECT count(*) FROM session_channels)"),
            0);
}

}  // namespace
}  // namespace corvale_core::library
