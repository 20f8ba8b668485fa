/*
 * Checks what happens to locally held people records when a tombstone from the cloud is applied,
 * and how one person's journal edits are read back. Records are created through the real edit
 * path, get a cloud id by plain SQL, and are then hit by a tombstone whose time lies before or
 * after their creation. The outcome is a pair of counts, people rows removed and then kept, and
 * the tables are counted afterwards to show what went with them. The work shares the fixture's
 * connection and one account scope.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/json/json.hpp"
#include "journal_fixture.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/people_tombstone.hpp"
#include "library/journal/server_images.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_core::library::journal {
namespace {

using corvale_core::record_checks::json_value;
using people_purge::PurgeOutcome;

class PeopleTombstoneTest : public JournalTest {
 protected:
  // Goes through create_people_record, so the journal rows and stamps exist as they would after a
  // user's edit. A failure is recorded and gives an empty id, because the fatal ASSERT macros
  // cannot be used in a function that returns a value.
  std::string create(std::string_view record_type, std::string_view values) {
    auto created = create_people_record(c(), record_type, json_value(values), scope_, now());
    EXPECT_TRUE(created) << (created ? "" : to_string(created.error()));
    return created ? created->first : std::string();
  }
  // The one time fills both trailing time fields, so a case varies only whether the erasure lies
  // before or after the local creation.
  FeedRecordTombstone tombstone(std::string_view type, std::string_view id, std::string_view at) {
    return {std::string(type), std::string(id), std::string(at), std::string(at)};
  }
};

TEST_F(PeopleTombstoneTest, AnUnknownIdOnlyLosesTheCloudsCopy) {
  // No driver row is created, so the server image is the one trace of cloud-x on this computer.
  ASSERT_TRUE(store_server_image(c(), scope_, {"driver", "cloud-x", std::nullopt, "bio"}, "b", nullptr, 2));
  EXPECT_EQ(run_people_tombstone(c(), scope_, tombstone("driver", "cloud-x", "2024-01-01T00:00:00Z")).value(),
            PurgeOutcome{});
  // Counts cannot be negative, so a sum of zero proves that both tables are empty.
  EXPECT_EQ(count("SELECT (SELECT count(*) FROM sync_server_images) + (SELECT count(*) FROM sync_records)"), 0);
  // Kart profiles have no tombstones.
  EXPECT_EQ(run_people_tombstone(c(), scope_, tombstone("kart_profile", "k", "2024-01-01T00:00:00Z")).value(),
            PurgeOutcome{});
}

TEST_F(PeopleTombstoneTest, AHeldDriverGoesWithItsReadingsAndReferences) {
  const std::string driver = create("driver", R"({"name":{"first_name":"Ada"}})");
  create("driver_weight", R"({"driver_id":")" + driver + R"(","recorded_on":"2024-05-01","weight_kg":60})");
  // The tombstone names the cloud id while the local rows refer to the local id, so the purge has
  // to translate one into the other.
  testkit::run_sql(c(), "UPDATE drivers SET cloud_id = 'cloud-ada'");
  testkit::seed_session(c(), "s1", {{"driver_id", std::string_view(driver)}});
  testkit::run_sql(c(), "INSERT INTO device_assignments (id, device_kind, device_serial, driver_name, driver_id, "
                        "valid_from) VALUES ('da', 'mychron', '1234', 'Ada', '" + driver + "', '2024-01-01')");
  // This image is filed under the local id, not cloud-ada, so the purge must also clear images
  // kept under that key.
  ASSERT_TRUE(store_server_image(c(), scope_, {"driver", driver, std::nullopt, "bio"}, "b", nullptr, 2));

  // Created on this computer before the erasure: removed.
  EXPECT_EQ(
      run_people_tombstone(c(), scope_, tombstone("driver", "cloud-ada", "2999-01-01T00:00:00Z")).value(),
      (PurgeOutcome{2, 0}));
  // The outcome of 2 is the driver plus its weight reading. Sessions and device assignments count
  // here only while they still name a driver, so losing the reference is enough for them.
  EXPECT_EQ(count("SELECT (SELECT count(*) FROM drivers) + (SELECT count(*) FROM driver_weight_readings) + "
                  "(SELECT count(*) FROM sync_journal) + (SELECT count(*) FROM sync_local_stamps) + "
                  "(SELECT count(*) FROM sync_server_images) + (SELECT count(*) FROM sessions WHERE driver_id IS NOT "
                  "NULL) + (SELECT count(*) FROM device_assignments WHERE driver_id IS NOT NULL)"),
            0);
}

TEST_F(PeopleTombstoneTest, ADriverBroughtBackAfterTheErasureStays) {
  const std::string ada = create("driver", R"({"name":{"first_name":"Ada"}})");
  const std::string bo = create("driver", R"({"name":{"first_name":"Bo"}})");
  // Each update names its driver by id, because the two need different cloud ids for their
  // separate tombstones.
  testkit::run_sql(c(), "UPDATE drivers SET cloud_id = 'cloud-ada' WHERE id = '" + ada + "'");
  testkit::run_sql(c(), "UPDATE drivers SET cloud_id = 'cloud-bo' WHERE id = '" + bo + "'");
  // Kept, under a new id that uploads again as new.
  EXPECT_EQ(
      run_people_tombstone(c(), scope_, tombstone("driver", "cloud-ada", "2001-01-01T00:00:00Z")).value(),
      (PurgeOutcome{0, 1}));
  // Ada was created after 2001, so her local record wins over the erasure: nothing is removed and
  // one is kept.
  EXPECT_EQ(count("SELECT count(*) FROM drivers"), 2);
  // An unreadable delete time outlives every local edit.
  EXPECT_EQ(run_people_tombstone(c(), scope_, tombstone("driver", "cloud-bo", "yesterday")).value(),
            (PurgeOutcome{1, 0}));
  // Only Ada is left, since the tombstone for Bo had no time that could be compared with his
  // creation.
  EXPECT_EQ(count("SELECT count(*) FROM drivers"), 1);
}

TEST_F(PeopleTombstoneTest, APersonsJournalEditsAreReadForItsIdAndScopeOnly) {
  const std::string driver = create("driver", R"({"name":{"first_name":"Ada"}})");
  create("driver", R"({"name":{"first_name":"Bo"}})");
  // The expected number is counted from the table, so the check holds however many groups a
  // creation journals. Bo's rows are there to be left out.
  const std::int64_t edits_of_driver = count("SELECT count(*) FROM sync_journal WHERE record_id = '" + driver + "'");
  auto edits = read_person_journal_edits(c(), scope_, "driver", driver);
  ASSERT_TRUE(edits.has_value());
  EXPECT_EQ(std::ssize(*edits), edits_of_driver);
  const auto created = std::ranges::find(*edits, kCreateGroup, &PersonJournalEdit::group_name);
  ASSERT_NE(created, edits->end());
  // The creation has not been uploaded, so no evidence of sending is recorded for it.
  EXPECT_EQ(created->sent_evidence, std::nullopt);
  EXPECT_FALSE(created->created_at.empty());

  // Another user or another record type gives an empty list, not an error.
  EXPECT_TRUE(read_person_journal_edits(c(), {scope_.base_url, "user-2"}, "driver", driver)->empty());
  EXPECT_TRUE(read_person_journal_edits(c(), scope_, "kart_profile", driver)->empty());
  // Evidence stored as bytes fails the read.
  testkit::run_sql(c(), "INSERT INTO sync_journal (edit_id, record_type, record_id, group_name, value, evidence, "
                        "source, created_at, base_url, account_user_id) VALUES ('e-bytes', 'driver', '" + driver +
                            "', 'bio', 'null', X'7B7D', 'edit', 't', '" + scope_.base_url + "', '" +
                            scope_.account_user_id + "')");
  // The inserted row matches type, id and scope, so the read does reach it. One such row fails the
  // whole read instead of being skipped.
  EXPECT_FALSE(read_person_journal_edits(c(), scope_, "driver", driver).has_value());
}

}  // namespace
}  // namespace corvale_core::library::journal
