/*
 * Checks the erasure of a driver's age-restricted values: one flag takes the height and the
 * weights, the other the photo and the bio. Each test makes its driver through the journal's
 * create, calls the erase and then reads the tables with plain SQL. The last test makes a delete
 * fail through a trigger and expects the state from before the call.
 */
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "journal_fixture.hpp"
#include "library/driver_age.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/people_steps.hpp"

namespace corvale_core::library {
namespace {

using journal::JournalTest;

class AgeEraseTest : public JournalTest {
 protected:
  // The values travel inside the create's own journal row, so a row of group height_cm, bio or
  // photo_url found later comes from the erase.
  std::string driver_with_values() {
    auto values = json::parse_json_value(
        R"({"name":{"first_name":"Ada"},"height_cm":172,"bio":"Fast.","photo_url":"https://p"})");
    auto created = journal::create_people_record(c(), "driver", *values, scope_, now());
    EXPECT_TRUE(created);
    return created->first;
  }
};

TEST_F(AgeEraseTest, BodyValuesGoPhotoAndBioStay) {
  const std::string id = driver_with_values();
  ASSERT_TRUE(journal::journal_weight_reading(c(), scope_, id, 70, "2024-05-01", now()));
  ASSERT_TRUE(journal::journal_weight_reading(c(), scope_, id, 71, "2024-05-02", now()));
  for (std::string_view session : {"live", "trashed"}) {
    // Both sessions get a setup weight of 70. The erase clears both, but writes an edit for the
    // live one and none for the one in the trash.
    testkit::seed_session(c(), session, {{"driver_id", id}});
    testkit::run_sql(c(), "INSERT INTO session_setups (session_id, id, driver_weight_kg) VALUES ('" +
                              std::string(session) + "', 'x" + std::string(session) + "', 70)");
  }
  testkit::run_sql(c(), "UPDATE sessions SET deleted_at = '2024-06-01T00:00:00Z' WHERE id = 'trashed'");
  // Read before the erase, so that the check below finds the create by its old place in the
  // journal.
  const std::int64_t create_seq = count("SELECT seq FROM sync_journal WHERE group_name = 'create' AND record_id = '" + id + "'");

  ASSERT_TRUE(erase_driver_age_restricted_values(c(), scope_, id, true, false, now()));
  EXPECT_EQ(text("SELECT coalesce(height_cm, 'NULL') || ' ' || bio FROM drivers"), "NULL Fast.");
  // The create keeps its place, with the height null; the edit to null waits for the push.
  EXPECT_EQ(count("SELECT json_extract(value, '$.height_cm') IS NULL AND json_extract(value, '$.bio') = 'Fast.' "
                  "FROM sync_journal WHERE seq = " + std::to_string(create_seq)),
            1);
  EXPECT_EQ(text("SELECT value FROM sync_journal WHERE group_name = 'height_cm'"), "null");
  EXPECT_EQ(count("SELECT count(*) FROM driver_weight_readings"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE record_type = 'driver_weight'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM session_setups WHERE driver_weight_kg IS NOT NULL"), 0);
  EXPECT_EQ(text("SELECT group_concat(session_id) FROM sync_journal WHERE group_name = 'setup_driver_weight'"),
            "live");
  // The old height of 172 must not live on in the history either.
  EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE group_name = 'height_cm' AND value <> 'null'"), 0);
}

TEST_F(AgeEraseTest, PhotoAndBioOnlyAndNothingAtAll) {
  const std::string id = driver_with_values();
  // Written past the journal, so the state is taken after it. With both flags false the erase
  // succeeds and changes nothing.
  testkit::run_sql(c(), "UPDATE drivers SET bio = '   '");
  const std::string before = journal_state();
  ASSERT_TRUE(erase_driver_age_restricted_values(c(), scope_, id, false, false, now()));
  EXPECT_EQ(journal_state(), before);

  ASSERT_TRUE(erase_driver_age_restricted_values(c(), scope_, id, false, true, now()));
  EXPECT_EQ(text("SELECT height_cm || ' ' || coalesce(photo_url, 'NULL') FROM drivers"), "172 NULL");
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE group_name = 'bio'"), 0);  // a blank bio needs no edit
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE group_name = 'photo_url'"), 1);
}

TEST_F(AgeEraseTest, AFailureLeavesEverything) {
  const std::string id = driver_with_values();
  ASSERT_TRUE(journal::journal_weight_reading(c(), scope_, id, 70, "2024-05-01", now()));
  // The error of the blocked delete comes back with its own text, and the height of 172 is still
  // there although both flags were set.
  testkit::run_sql(c(), "CREATE TRIGGER keep BEFORE DELETE ON driver_weight_readings BEGIN SELECT RAISE(ABORT, "
                        "'busy'); END");
  const std::string before = journal_state();
  auto failed = erase_driver_age_restricted_values(c(), scope_, id, true, true, now());
  ASSERT_FALSE(failed);
  EXPECT_EQ(journal::to_string(failed.error()), "sqlite: busy");
  EXPECT_EQ(journal_state(), before);
  EXPECT_EQ(count("SELECT height_cm FROM drivers"), 172);
}

}  // namespace
}  // namespace corvale_core::library
