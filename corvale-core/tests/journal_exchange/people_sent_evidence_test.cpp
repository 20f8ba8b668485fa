// The first send of people edits: the evidence lands on the local stamp of the record's canonical
// id, and the earlier sent edits of the record are found under any of its ids.

#include <gtest/gtest.h>

#include <string>

#include "../journal/journal_fixture.hpp"
#include "base/json/json.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/people_sent_evidence.hpp"
#include "library/journal/push.hpp"
#include "testkit/sql_steps.hpp"

namespace corvale_core::library::journal {
namespace {

// Starts each test with one driver known by three ids: the local id in driver_, the cloud id
// cloud-ada and the alias old-ada. Creating the driver also journals a create edit, so one edit is
// already pending before a test adds its own. Tests then journal bio or name edits under one of
// those ids, send them through prepare_push_batch, and check which stamp holds the evidence and
// which earlier edit is found. The last test counts database steps instead, comparing the cost of
// one send after few and after many others.
class PeopleSentEvidence : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    auto created = create_people_record(
        c(), "driver", json::parse_json_value(R"({"name":{"first_name":"Ada"}})").value(), scope_, now());
    ASSERT_TRUE(created.has_value());
    driver_ = created->first;
    testkit::run_sql(c(), "UPDATE drivers SET cloud_id = 'cloud-ada'");
    testkit::insert_row(c(), "people_aliases",
                        {{"base_url", scope_.base_url},
                         {"account_user_id", scope_.account_user_id},
                         {"record_type", "driver"},
                         {"alias_id", "old-ada"},
                         {"id", driver_}});
  }

  // A journal edit of the driver's bio made under `record_id`, with its local stamp.
  std::string edit_bio(std::string_view record_id, std::string_view bio) {
    const std::string id = journal_people_value(c(), scope_, "driver", record_id, "bio", json::JsonValue(bio), now()).value();
    // The stamp goes under driver_ whichever id the edit was journalled under, which gives the
    // send a row to put its evidence on.
    upsert_people_local_stamp(c(), scope_, "driver", driver_, "bio", id, "2024-05-01T10:00:00.000Z").value();
    return id;
  }

  // Searches the first 100 pending edits after seq 0, enough for the few a test makes. A missing
  // edit records a failure and gives back an empty one, so the caller's own checks still run.
  JournalEdit read_edit(std::string_view edit_id) {
    auto edits = read_pending_journal_edits(c(), scope_, 0, 100).value();
    for (JournalEdit& edit : edits) {
      if (edit.edit_id == edit_id) return edit;
    }
    ADD_FAILURE() << "no pending edit " << edit_id;
    return {};
  }

  // Preparing the batch is what counts as the send here: this call alone writes the sent evidence,
  // with no server involved.
  PushBatch send_all() { return prepare_push_batch(c(), scope_, "device-1", 0, 100, std::nullopt).value(); }

  std::string driver_;
};

TEST_F(PeopleSentEvidence, AnEditUnderAnOldIdStampsTheCurrentRecord) {
  const std::string bio = edit_bio("old-ada", "Fast");
  const PushBatch batch = send_all();
  // Entry 0 is the create journalled by SetUp and entry 1 the bio edit, in the order they were
  // made.
  ASSERT_EQ(batch.entries.size(), 2u);
  EXPECT_EQ(batch.entries[1].edit.edit_id, bio);
  EXPECT_EQ(batch.entries[1].edit.session_cloud_id.value_or("none"), "cloud-ada") << "the record's cloud id through its alias";
  // The edit names old-ada but the stamp row is keyed by driver_, so a send that used the edit's
  // own id would miss the row and the count would be 0.
  EXPECT_EQ(count("SELECT count(*) FROM sync_local_stamps WHERE record_key = '" + driver_ +
                  "' AND group_name = 'bio' AND sent_evidence IS NOT NULL"),
            1);
}

TEST_F(PeopleSentEvidence, ThePreviousSentEditIsTheNewestSentOfTheGroupOrTheCreate) {
  const std::string create = text("SELECT edit_id FROM sync_journal WHERE group_name = 'create'");
  const std::string unsent_first = edit_bio(driver_, "One");
  // The create and this bio edit are both in the journal, but neither has been sent, so neither
  // can be the previous one.
  EXPECT_FALSE(find_previous_sent_people_edit(c(), read_edit(unsent_first)).value().has_value())
      << "nothing was sent yet";

  send_all();
  const std::string later = edit_bio("old-ada", "Two");
  auto previous = find_previous_sent_people_edit(c(), read_edit(later)).value();
  ASSERT_TRUE(previous.has_value());
  EXPECT_EQ(previous->edit_id, unsent_first) << "the sent bio edit under the current id";

  // Two and Three are now both unsent, so the search must go back past Two, although it is newer,
  // to One.
  const std::string unsent = edit_bio(driver_, "Three");
  previous = find_previous_sent_people_edit(c(), read_edit(unsent)).value();
  ASSERT_TRUE(previous.has_value());
  EXPECT_EQ(previous->edit_id, unsent_first) << "an edit never sent is passed over";

  // No name edit was ever sent, and the sent bio edit belongs to another group, so the search
  // falls back on the create. The edit is made under the cloud id, which covers the last of the
  // three ids.
  const std::string name = journal_people_value(c(), scope_, "driver", "cloud-ada", "name",
                                                json::parse_json_value(R"({"first_name":"Ada"})").value(), now())
                               .value();
  previous = find_previous_sent_people_edit(c(), read_edit(name)).value();
  ASSERT_TRUE(previous.has_value());
  EXPECT_EQ(previous->edit_id, create) << "the sent create stands before every group";
}

TEST_F(PeopleSentEvidence, TheNewestSentEvidenceKeepsTheGroupsOnEqualTimes) {
  const std::string bio = edit_bio(driver_, "Fast");
  const JournalEdit edit = read_edit(bio);
  EXPECT_FALSE(newest_people_sent_evidence(c(), edit).value().has_value());

  struct Case {
    std::string name;
    std::int64_t create_ms;
    std::int64_t bio_ms;
    std::string newest;  // the stamp group whose evidence stands
  };
  for (const Case& t : {Case{"the later create", 2'000, 1'000, "create"}, Case{"the later group", 1'000, 2'000, "bio"},
                        Case{"equal times", 3'000, 3'000, "bio"}}) {
    SCOPED_TRACE(t.name);
    // Evidence is written straight into the stamps to fix the times exactly, and boot_id carries
    // the group's name to show which stamp won. The create wins at 2000 against 1000, but at 3000
    // against 3000 the bio must stand, so the create needs a strictly later time.
    for (auto [group, ms] : {std::pair<std::string, std::int64_t>{"create", t.create_ms}, {"bio", t.bio_ms}}) {
      testkit::run_sql(c(), "UPDATE sync_local_stamps SET sent_evidence = '{\"wall_ms\":" + std::to_string(ms) +
                                ",\"boot_id\":\"" + group + "\"}' WHERE group_name = '" + group + "'");
    }
    auto newest = newest_people_sent_evidence(c(), edit).value();
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->boot_id.value_or("none"), t.newest);
  }
}

// A key needs both a people record and a scope: the first edit has a scope but names a session,
// the second names a driver but has no scope. All three lookups must succeed with an empty result,
// not fail.
TEST_F(PeopleSentEvidence, SessionAndUnboundEditsHaveNoKey) {
  JournalEdit session_edit;
  session_edit.session_id = "s1";
  session_edit.scope = scope_;
  JournalEdit unbound;
  unbound.record_type = "driver";
  unbound.record_id = driver_;
  for (const JournalEdit& edit : {session_edit, unbound}) {
    EXPECT_FALSE(people_edit_key(c(), edit).value().has_value());
    EXPECT_FALSE(newest_people_sent_evidence(c(), edit).value().has_value());
    EXPECT_FALSE(find_previous_sent_people_edit(c(), edit).value().has_value());
  }
}

// The first send of a driver's edit reads the earlier sent edits of that driver alone, by the
// journal's record index: a team's drivers made from the pilots are sent 200 at a time, each batch
// step under the library's lock, and the creates already sent stay in the journal until answered.
TEST_F(PeopleSentEvidence, AFirstSendCostsTheSameHoweverManyDriversWereSent) {
  const auto first_send_steps = [&](int sent) {
    for (int i = 0; i < sent; ++i) {
      const std::string name = R"({"name":{"first_name":"Pilot )" + std::to_string(sent) + "-" + std::to_string(i) + R"("}})";
      EXPECT_TRUE(create_people_record(c(), "driver", json::parse_json_value(name).value(), scope_, now()).has_value());
    }
    for (std::int64_t after = 0;;) {
      const PushBatch batch = prepare_push_batch(c(), scope_, "device-1", after, 200, std::nullopt).value();
      if (batch.entries.empty()) break;
      // Moves the start past the last seq of this batch, so the next call goes on from there and
      // an empty batch ends the loop.
      after = batch.entries.back().edit.seq;
    }
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE sent_evidence IS NULL"), 0);
    const std::string bio = edit_bio(driver_, "Fast " + std::to_string(sent));
    // Starting after the highest seq of the other edits leaves the bio edit alone in the measured
    // batch, so the steps are those of a single first send.
    const std::int64_t after = count("SELECT max(seq) FROM sync_journal WHERE edit_id != '" + bio + "'");
    return testkit::vm_steps_of(c(), [&] {
      const PushBatch batch = prepare_push_batch(c(), scope_, "device-1", after, 100, std::nullopt).value();
      ASSERT_EQ(batch.entries.size(), 1u);
      EXPECT_EQ(batch.entries[0].edit.edit_id, bio);
    });
  };
  const std::int64_t few = first_send_steps(3);
  // Both rounds use the same library, so the small one has to run first. This one adds 600 sent
  // creates; a scan of the journal would spend at least one step on each, well over the 300 extra
  // steps allowed.
  const std::int64_t many = first_send_steps(600);
  EXPECT_LT(many, few + 300) << "with 3 drivers sent before: " << few << " steps";
}

}  // namespace
}  // namespace corvale_core::library::journal
