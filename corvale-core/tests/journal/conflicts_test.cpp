/*
 * Checks the list of sync conflicts, how a conflict is dismissed or restored, and the revision
 * check that tells other devices' changes from this computer's own. Session conflicts go in
 * through insert_session_conflict and people conflicts by direct rows, then the tests read them
 * back through the list or act on them by id. A restore is followed into the journal, where it has
 * to appear as one ordinary edit. The revision test builds its case step by step on one session,
 * so the order of its inserts matters.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "journal_fixture.hpp"
#include "library/journal/conflicts.hpp"
#include "library/journal/revisions.hpp"
#include "library/journal/session_values.hpp"
#include "library/people.hpp"

namespace corvale_core::library::journal {
namespace {

using testkit::insert_row;

class ConflictTest : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    testkit::seed_session(c(), "s1", {{"cloud_id", "C1"}, {"label", "Mine"}});
  }
  // The kept side is this computer's "Mine" and the replaced side comes from the web. The replaced
  // value is JSON text, so a string needs its own quotes inside the raw literal.
  std::string conflict(std::string_view kind, std::string_view group, std::string_view replaced) {
    return insert_session_conflict(c(), {std::nullopt, "s1", group, kind, ConflictSide{"this_mac", "t0", "Mine"},
                                         ConflictSide{"web", "t1", json::parse_json_value(replaced).value()},
                                         std::nullopt})
        .value();
  }
  // Gives kind and group in the order of the list, so one comparison checks both the content and
  // the sorting.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    const std::vector<SyncConflict> conflicts = list_open_conflicts(c()).value();
    for (const SyncConflict& conflict : conflicts) out.push_back(conflict.kind + ":" + conflict.group);
    return out;
  }
};

TEST_F(ConflictTest, ListedNewestFirstWithPeopleOnlyForTheCurrentAccount) {
  conflict("refused", "label", R"("Theirs")");
  // The key after the colon is not part of the listed group, which comes back as plain lap_role.
  conflict("unmatched_lap", "lap_role:l7", R"("out_lap")");
  insert_row(c(), "sync_conflicts",
             {{"id", "p1"}, {"base_url", scope_.base_url}, {"account_user_id", scope_.account_user_id},
              {"session_id", ""}, {"record_type", "driver"}, {"record_id", "d1"}, {"group_name", "bio"},
              {"kind", "refused"}, {"replaced_value", "\"x\""}, {"replaced_source", "this_mac"}});
  // No account known: session and lap conflicts only, the later insert first.
  EXPECT_EQ(listed(), (std::vector<std::string>{"unmatched_lap:lap_role", "refused:label"}));
  // A conflict that the current account can't see is not found when dismissed, though its row
  // exists.
  EXPECT_TRUE(dismiss_conflict_row(c(), "p1").error().is_not_found());

  ASSERT_TRUE(store_sync_scope(c(), scope_));
  EXPECT_EQ(listed().size(), 3u);
  EXPECT_TRUE(dismiss_conflict_row(c(), "p1"));
  EXPECT_TRUE(dismiss_conflict_row(c(), "p1").error().is_not_found());
  EXPECT_EQ(listed().size(), 2u);

  // The last entry is the oldest one, the label conflict, and both of its sides must come back as
  // they were stored.
  const SyncConflict first = list_open_conflicts(c()).value().back();
  EXPECT_EQ(first.kept, (ConflictSide{"this_mac", "t0", "Mine"}));
  EXPECT_EQ(first.replaced, (ConflictSide{"web", "t1", "Theirs"}));
}

TEST_F(ConflictTest, RestoreRecordsTheReplacedValueAsAnEditOnce) {
  const std::string replaced = conflict("replaced", "label", R"("Theirs")");

  auto edit_id = restore_conflict_row(c(), replaced, now());
  ASSERT_TRUE(edit_id) << to_string(edit_id.error());
  EXPECT_EQ(text("SELECT label FROM sessions"), "Theirs");
  EXPECT_EQ(text("SELECT group_name || ' ' || value || ' ' || source FROM sync_journal"), R"(label "Theirs" restore)");
  EXPECT_EQ(text("SELECT restore_edit_id FROM sync_conflicts"), *edit_id);
  // The second restore answers with the id of the first edit and writes no other, so a repeated
  // call is harmless to the journal.
  EXPECT_EQ(restore_conflict_row(c(), replaced, now()).value(), *edit_id);
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal"), 1);
  // The conflict stays in the list after the restore, marked as restoring.
  EXPECT_TRUE(list_open_conflicts(c()).value().front().restoring);
}

// A conflict closes when nothing of this computer was lost: a refused change, or a replaced value
// whose kept side is this computer's; a value of this computer that another device's replaced stays
// open until it is brought back.
TEST_F(ConflictTest, DismissedWhenRefusedOrWhenThisComputersValueWasKept) {
  const ConflictSide here{"this_mac", "t0", "Mine"};
  const ConflictSide web{"web", "t1", "Theirs"};
  struct Case {
    std::string_view kind;
    std::optional<ConflictSide> kept;
    ConflictSide replaced;
    bool dismissed;
  };
  // A refused conflict closes without a kept side. A replaced one needs a kept side of this
  // computer, so a missing side counts as no. The other two kinds stay open even with this
  // computer's value kept.
  for (const Case& with : {Case{"refused", std::nullopt, here, true}, Case{"replaced", here, web, true},
                           Case{"replaced", web, here, false}, Case{"replaced", std::nullopt, web, false},
                           Case{"deleted_elsewhere", here, web, false}, Case{"unmatched_lap", here, web, false}}) {
    const std::string id =
        insert_session_conflict(c(), {std::nullopt, "s1", "label", with.kind, with.kept, with.replaced, std::nullopt})
            .value();
    const auto dismissed = dismiss_conflict_row(c(), id);
    EXPECT_EQ(dismissed.has_value(), with.dismissed) << with.kind << " kept by " << (with.kept ? with.kept->source : "none");
    if (!with.dismissed) {
      EXPECT_TRUE(dismissed.error().is_not_found()) << with.kind;
    }
  }
  // The two dismissed conflicts are gone, and the four left are listed with the newest first.
  EXPECT_EQ(listed(), (std::vector<std::string>{"unmatched_lap:label", "deleted_elsewhere:label", "replaced:label",
                                                "replaced:label"}));
}

TEST_F(ConflictTest, RestoreOfADeletionAndTheRefusedCases) {
  testkit::run_sql(c(), "UPDATE sessions SET deleted_at = '2024-06-01T00:00:00.000Z'");
  // A restore of this kind does not write the replaced value true back. It records deleted as
  // false and takes the session out of the trash.
  const std::string deleted = conflict("deleted_elsewhere", "deleted", "true");
  ASSERT_TRUE(restore_conflict_row(c(), deleted, now()));
  EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE deleted_at IS NULL"), 1);
  EXPECT_EQ(text("SELECT group_name || ' ' || value FROM sync_journal"), "deleted false");

  // The conflict rows added below do not show in journal_state, as it has to compare equal after
  // them. A refused restore must leave no edit.
  const std::string before = journal_state();
  // An unmatched lap has no lap to write to, so the answer is a text that sends the user to the
  // session page.
  EXPECT_EQ(to_string(restore_conflict_row(c(), conflict("unmatched_lap", "lap_role", R"("racing")"), now()).error()),
            "Choose a lap on the session page.");
  EXPECT_TRUE(restore_conflict_row(c(), conflict("refused", "label", R"("x")"), now()).error().is_not_found());
  EXPECT_TRUE(restore_conflict_row(c(), "unknown", now()).error().is_not_found());
  // A people conflict is not found by this restore, even with the kind replaced, which works for a
  // session.
  insert_row(c(), "sync_conflicts",
             {{"id", "p1"}, {"session_id", ""}, {"record_type", "driver"}, {"group_name", "bio"},
              {"kind", "replaced"}, {"replaced_value", "\"x\""}, {"replaced_source", "web"}});
  EXPECT_TRUE(restore_conflict_row(c(), "p1", now()).error().is_not_found());
  // A refused restore must also close what it opened, or the next write would land inside its
  // transaction.
  EXPECT_FALSE(c().in_transaction());
  EXPECT_EQ(journal_state(), before);
}

TEST_F(ConflictTest, RevisionsCountOnlyOtherDevicesChanges) {
  // A session without a revision record counts as revision 0, and a base of 0 then shows no
  // change.
  EXPECT_EQ(session_record_revision(c(), "s1").value(), 0);
  EXPECT_EQ(compare_base_revision(c(), "s1", 0).value(), BaseRevisionCheck{});

  // Signed out with a last account: the revision of that account.
  ASSERT_TRUE(store_sync_scope(c(), scope_));
  ASSERT_TRUE(store_sync_scope(c(), std::nullopt));
  insert_row(c(), "sync_records", {{"base_url", scope_.base_url}, {"account_user_id", scope_.account_user_id},
                                   {"record_type", "session"}, {"record_id", "C1"}, {"record_revision", 7}});
  EXPECT_EQ(session_record_revision(c(), "s1").value(), 7);

  // Records an edit of this computer that the server accepted at the given revision of the session
  // C1.
  auto acked = [&](std::string_view edit_id, int revision) {
    insert_row(c(), "sync_acked_edits", {{"edit_id", edit_id}, {"base_url", scope_.base_url},
                                         {"account_user_id", scope_.account_user_id}, {"session_cloud_id", "C1"},
                                         {"record_revision", revision}, {"acked_at", "2024-01-01T00:00:00Z"}});
  };
  acked("e7", 7);
  acked("e7b", 7);
  acked("e4", 4);
  // From base 5 to the current 7 the steps are 6 and 7. Revision 7 is this computer's own and
  // counts once despite its two edits, and 4 lies below the base. Step 6 is unexplained, so
  // another device made a change. Once e6 is acknowledged both steps are its own, and a base of 9,
  // ahead of the record, shows no change either.
  EXPECT_EQ(compare_base_revision(c(), "s1", 5).value(), (BaseRevisionCheck{true, 7}));
  acked("e6", 6);
  EXPECT_EQ(compare_base_revision(c(), "s1", 5).value(), BaseRevisionCheck{});
  EXPECT_EQ(compare_base_revision(c(), "s1", 9).value(), BaseRevisionCheck{});
  // The steps from the lowest base there is are counted without overflow.
  EXPECT_EQ(compare_base_revision(c(), "s1", std::numeric_limits<std::int64_t>::min()).value(),
            (BaseRevisionCheck{true, 7}));

  // An empty cloud id is treated like none: the session is local only, with revision 0.
  testkit::seed_session(c(), "local", {{"cloud_id", ""}});
  testkit::seed_lap(c(), "l1", "s1", 1);
  using Identity = SessionCloudIdentity;
  EXPECT_EQ(read_session_cloud_ids(c(), "s1").value(), (Identity{Identity::Synced{"s1", "C1"}}));
  EXPECT_EQ(read_session_cloud_ids(c(), "local").value(), (Identity{Identity::LocalOnly{}}));
  EXPECT_EQ(read_session_cloud_ids(c(), "nope").value(), (Identity{Identity::Missing{}}));
  // A lap is answered with the identity of its session, and an unknown lap is missing just like an
  // unknown session.
  EXPECT_EQ(read_lap_session_cloud_ids(c(), "l1").value(), (Identity{Identity::Synced{"s1", "C1"}}));
  EXPECT_EQ(read_lap_session_cloud_ids(c(), "nope").value(), (Identity{Identity::Missing{}}));
  EXPECT_EQ(session_record_revision(c(), "local").value(), 0);
}

}  // namespace
}  // namespace corvale_core::library::journal
