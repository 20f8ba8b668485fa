/*
 * These tests give a local people record a cloud id through merge_people_record and check what
 * happens when another local row already holds that id. Either the two rows become one, with
 * links, stamps, history and conflicts moved to the survivor and an alias left for the removed id,
 * or nothing is merged. Each test seeds rows, runs the merge and compares whole tables, so an
 * unwanted side effect shows up as well. The last test makes the merge fail halfway and expects
 * the library unchanged.
 */
#include <gtest/gtest.h>

#include "library/people_aliases.hpp"
#include "library/people_merge.hpp"
#include "people_cloud_fixture.hpp"

namespace corvale_core::library::journal {
namespace {

using Merged = std::optional<std::string>;

class PeopleMergeTest : public PeopleCloudTest {
 protected:
  // Every stamp gets the same edit_time, so two stamps of one group on different records differ in
  // time order by nothing but their edit_id.
  void stamp(std::string_view type, std::string_view key, std::string_view group, std::string_view edit_id) {
    testkit::run_sql(c(), "INSERT INTO sync_local_stamps (base_url, account_user_id, record_type, record_key, "
                          "group_name, edit_id, edit_time) VALUES (" + scope_columns() + ", " + quoted(type) + ", " +
                              quoted(key) + ", " + quoted(group) + ", " + quoted(edit_id) + ", '2024-01-01')");
  }
  // Both rows name the record through record_type and record_id and leave session_id empty, so a
  // merge has to rewrite record_id to keep them attached.
  void history_and_conflict(std::string_view type, std::string_view id) {
    testkit::run_sql(c(), "INSERT INTO sync_history (base_url, account_user_id, session_id, group_name, value, "
                          "reason, record_type, record_id) VALUES (" + scope_columns() + ", '', 'name', '\"A\"', "
                          "'local_edit', " + quoted(type) + ", " + quoted(id) + ")");
    testkit::run_sql(c(), "INSERT INTO sync_conflicts (id, base_url, account_user_id, session_id, record_type, "
                          "record_id, group_name, kind, replaced_value, replaced_source) VALUES ('k-" +
                              std::string(id) + "', " + scope_columns() + ", '', " + quoted(type) + ", " +
                              quoted(id) + ", 'name', 'value', '\"B\"', 'cloud')");
  }
  // Five parts split by " / ": drivers, readings, aliases, the driver of each session, and the
  // stamps. An empty part still leaves its separator, so the parts keep their places.
  std::string library_rows() {
    return drivers() + " / " + readings() + " / " + aliases() + " / " +
           rows("SELECT id || ':' || coalesce(driver_id, '-') AS r FROM sessions ORDER BY id") + " / " +
           rows("SELECT record_key || ':' || group_name || ':' || edit_id AS r FROM sync_local_stamps ORDER BY 1");
  }
};

TEST_F(PeopleMergeTest, WithoutAnotherHolderTheRecordOnlyTakesTheCloudId) {
  driver("x");
  // No row holds C yet, so x just receives it: no row is removed, the result is empty and no alias
  // is written.
  EXPECT_EQ(merge_people_record(c(), scope_, "driver", "x", "C").value(), Merged());
  EXPECT_EQ(drivers(), "x:C:Ada:10");
  EXPECT_EQ(aliases(), "");
  // A record type without a table writes nothing.
  EXPECT_EQ(merge_people_record(c(), scope_, "session", "x", "D").value(), Merged());
  EXPECT_EQ(drivers(), "x:C:Ada:10");
}

TEST_F(PeopleMergeTest, TheDriverThatHeldTheCloudIdMergesIntoTheAdoptingOne) {
  // X was created here; the pulled copy of the same driver came down as "C" before X's create was
  // answered.
  driver("x");
  driver("C", "C", "Ada L");
  // The three sessions differ in whose they are: one has no cloud id, one has a sync record of
  // this account, and one has a sync record of user-2. The first two must move to x, and the third
  // must keep C.
  testkit::seed_session(c(), "s-unsynced", {{"driver_id", "C"}});
  testkit::seed_session(c(), "s-mine", {{"driver_id", "C"}, {"cloud_id", "cs-mine"}});
  testkit::seed_session(c(), "s-theirs", {{"driver_id", "C"}, {"cloud_id", "cs-theirs"}});
  synced_session("cs-mine", scope_.account_user_id);
  synced_session("cs-theirs", "user-2");
  track_log_entry("t-mine", "C");
  track_log_entry("t-theirs", "C", "", "user-2");
  // Once C's readings belong to x, w-x and w-c share one driver and date and must become one. w-c,
  // which has a cloud id, survives and w-x turns into an alias of it; w-c2 has its own date and
  // only moves.
  reading("w-x", "x", "2024-05-01");
  reading("w-c", "C", "2024-05-01", "cw-1");
  reading("w-c2", "C", "2024-05-02");
  // Both drivers have a stamp for name, and one must remain: e2 from C replaces e1 on x. The bio
  // stamp exists on C alone and moves over as e0.
  stamp("driver", "x", "name", "e1");
  stamp("driver", "C", "name", "e2");
  stamp("driver", "C", "bio", "e0");
  history_and_conflict("driver", "C");

  EXPECT_EQ(merge_people_record(c(), scope_, "driver", "x", "C").value(), Merged("C"));

  // x keeps its own name, Ada, rather than the "Ada L" of the removed row.
  EXPECT_EQ(library_rows(),
            "x:C:Ada:10 / w-c:cw-1:x:2024-05-01 | w-c2:-:x:2024-05-02 / driver:C>x | driver_weight:w-x>w-c / "
            "s-mine:x | s-theirs:C | s-unsynced:x / x:bio:e0 | x:name:e2");
  // The cloud's track-log entries named the removed driver by the cloud's id: they follow the merge.
  EXPECT_EQ(rows("SELECT id || ':' || person_driver_id AS r FROM track_log_entries ORDER BY id"),
            "t-mine:x | t-theirs:C");
  EXPECT_EQ(rows("SELECT record_id AS r FROM sync_history UNION ALL SELECT record_id FROM sync_conflicts"), "x | x");
  // The removed id still resolves, so code that holds on to C reaches x.
  EXPECT_EQ(canonical_people_id(c(), scope_, "driver", "C").value(), "x");
}

TEST_F(PeopleMergeTest, AKartProfileMergeMovesItsSessionsAndTrackLogEntries) {
  kart("k");
  kart("K1", "K1");
  testkit::seed_session(c(), "s1", {{"kart_profile_id", "K1"}});
  track_log_entry("t1", "", "K1");
  EXPECT_EQ(merge_people_record(c(), scope_, "kart_profile", "k", "K1").value(), Merged("K1"));
  EXPECT_EQ(karts(), "k:K1:OK kart:1");
  EXPECT_EQ(text("SELECT kart_profile_id FROM sessions"), "k");
  EXPECT_EQ(text("SELECT person_kart_profile_id FROM track_log_entries"), "k");
}

TEST_F(PeopleMergeTest, WeightReadingsMergeOnlyOnOneDriverAndDate) {
  // A library can hold two readings of one driver and date from before that pair was refused.
  testkit::run_sql(c(), "DROP INDEX idx_driver_weight_readings_driver_date");
  driver("d");
  reading("x", "d", "2024-05-01", "cx");
  reading("z", "d", "2024-05-01", "C");
  reading("y", "d", "2024-05-02", "C2");
  // Here the row that already holds C survives, and x, the one being given the id, is removed. x
  // had the cloud id cx, so both x and cx become aliases of z.
  EXPECT_EQ(merge_people_record(c(), scope_, "driver_weight", "x", "C").value(), Merged("x"));
  EXPECT_EQ(readings(), "y:C2:d:2024-05-02 | z:C:d:2024-05-01");
  EXPECT_EQ(aliases(), "driver_weight:cx>z | driver_weight:x>z");

  // Another date: both readings stay as they are.
  reading("w", "d", "2024-05-03");
  // w does not take C2 either, since y holds it: w still prints "-" as its cloud id.
  EXPECT_EQ(merge_people_record(c(), scope_, "driver_weight", "w", "C2").value(), Merged());
  EXPECT_EQ(readings(), "w:-:d:2024-05-03 | y:C2:d:2024-05-02 | z:C:d:2024-05-01");
}

TEST_F(PeopleMergeTest, AFailureInsideTheMergeLeavesTheLibraryAsItWas) {
  driver("x");
  driver("C", "C");
  testkit::seed_session(c(), "s1", {{"driver_id", "C"}});
  reading("w", "C", "2024-05-01");
  stamp("driver", "C", "name", "e2");
  const std::string before = library_rows();
  // The trigger fires when the merge moves reading w from C to x. RAISE(ABORT) undoes just the
  // failing statement and leaves a transaction open, so the merge itself has to roll back its
  // other writes.
  testkit::run_sql(c(), "CREATE TEMP TRIGGER refuse_move BEFORE UPDATE OF driver_id ON driver_weight_readings BEGIN "
                        "SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(merge_people_record(c(), scope_, "driver", "x", "C").has_value());
  EXPECT_EQ(library_rows(), before);
  // A transaction left open here would swallow the caller's next writes.
  EXPECT_FALSE(c().in_transaction());
}

}  // namespace
}  // namespace corvale_core::library::journal
