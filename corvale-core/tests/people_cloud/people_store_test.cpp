/*
 * Stores what the cloud sends about drivers and karts, as whole lists and as single fetched
 * records, in a library that may already hold local work. The tests seed rows, store a list or a
 * record, and compare the table as one text: id, cloud id, name and closing flags, the first of
 * which drops to 0 when a record is unlisted. Edits and deletions made here wait in the journal,
 * and a waiting one holds back the cloud's values.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/json/json.hpp"
#include "library/journal/people_edits.hpp"
#include "library/people_store.hpp"
#include "people_cloud_fixture.hpp"

namespace corvale_core::library::journal {
namespace {

using Drivers = std::vector<CloudDriverValues>;
using Karts = std::vector<CloudKartProfileValues>;

CloudDriverValues cloud_driver(std::string_view id, std::string_view name) {
  // The closing "auto" arrives in the short_name_source column, which the first test reads back.
  return {std::string(id), std::string(name), std::string(name), std::nullopt, std::nullopt, std::nullopt, "auto"};
}

class PeopleStoreTest : public PeopleCloudTest {
 protected:
  // A failed ASSERT leaves this helper, not the test that called it, so the test runs on without
  // its edit.
  void edit(std::string_view type, std::string_view id, std::string_view group, const json::JsonValue& value) {
    auto edited = edit_people_record(c(), scope_, type, id, group, value, now());
    ASSERT_TRUE(edited) << to_string(edited.error());
  }
};

TEST_F(PeopleStoreTest, AListIsStoredListedAndTheNextListUnlistsWhatItLeftOut) {
  // The result counts the records the list stored. Unlisted ones are not in it: the second list
  // below unlists c1 and stores c2, and gives 1.
  EXPECT_EQ(store_cloud_driver_list(c(), scope_, Drivers{cloud_driver("c1", "Ada"), cloud_driver("c2", "Bo")}).value(),
            2);
  EXPECT_EQ(drivers(), "c1:c1:Ada:10 | c2:c2:Bo:10");
  EXPECT_EQ(text("SELECT group_concat(short_name_source) FROM drivers"), "auto,auto");

  // Created here and never answered, refused by the cloud: neither is the cloud's to unlist.
  driver("local");
  driver("refused", "c9", "Cy");
  testkit::run_sql(c(), "UPDATE drivers SET refused = 'no' WHERE id = 'refused'");
  EXPECT_EQ(store_cloud_driver_list(c(), scope_, Drivers{cloud_driver("c2", "Bo Renamed")}).value(), 1);
  EXPECT_EQ(drivers(), "c1:c1:Ada:00 | c2:c2:Bo Renamed:10 | local:-:Ada:10 | refused:c9:Cy:10");

  // An empty list unlists every cloud-owned, unedited driver.
  EXPECT_EQ(store_cloud_driver_list(c(), scope_, Drivers{}).value(), 0);
  EXPECT_EQ(drivers(), "c1:c1:Ada:00 | c2:c2:Bo Renamed:00 | local:-:Ada:10 | refused:c9:Cy:10");
}

TEST_F(PeopleStoreTest, LocalWorkThatWaitsIsNotUndone) {
  ASSERT_TRUE(store_cloud_driver_list(c(), scope_, Drivers{cloud_driver("c1", "Ada")}));
  ASSERT_TRUE(store_cloud_kart_profile_list(c(), scope_, Karts{{"k1", "Kart", "Tony", std::nullopt, "ok", std::nullopt}}));
  edit("driver", "c1", "name", json::parse_json_value(R"({"first_name":"Ada Local"})").value());
  // Read back rather than written out, so the test does not depend on how the edit builds the name
  // from first_name.
  const std::string local_name = text("SELECT name FROM drivers");
  // Both flags are set against what the list should leave, so the closing "10" can only come from
  // the list itself.
  testkit::run_sql(c(), "UPDATE drivers SET listed = 0, archived = 1");
  auto deleted = delete_people_record(c(), scope_, "kart_profile", "k1", now());
  ASSERT_TRUE(deleted) << to_string(deleted.error());
  const std::string kart_listed = std::to_string(count("SELECT listed FROM kart_profiles"));

  ASSERT_TRUE(store_cloud_driver_list(c(), scope_, Drivers{cloud_driver("c1", "Ada Cloud")}));
  ASSERT_TRUE(store_cloud_kart_profile_list(c(), scope_, Karts{{"k1", "Kart Cloud"}}));
  // The waiting name stays; the driver is listed again.
  EXPECT_EQ(drivers(), "c1:c1:" + local_name + ":10");
  // The waiting deletion is neither unlisted nor relisted.
  EXPECT_EQ(text("SELECT name || ':' || listed FROM kart_profiles"), "Kart:" + kart_listed);
}

TEST_F(PeopleStoreTest, ACloudIdMergedIntoALocalRecordUpdatesThatRecord) {
  driver("x", "c-new");
  // The alias leads from c-old to x. The list names c-old and not c-new, yet x takes the new name,
  // stays listed and keeps c-new, and no second driver appears.
  testkit::run_sql(c(), "INSERT INTO people_aliases VALUES (" + scope_columns() + ", 'driver', 'c-old', 'x')");
  ASSERT_TRUE(store_cloud_driver_list(c(), scope_, Drivers{cloud_driver("c-old", "Ada Cloud")}));
  EXPECT_EQ(drivers(), "x:c-new:Ada Cloud:10");
}

TEST_F(PeopleStoreTest, FetchedRecordsAreStoredUnlisted) {
  ASSERT_TRUE(store_fetched_driver(c(), scope_, cloud_driver("c1", "Ada")));
  EXPECT_EQ(drivers(), "c1:c1:Ada:01");
  // c2 starts out listed. A fetch updates its name and still leaves it with the flags of a newly
  // fetched record.
  driver("c2", "c2", "Bo");
  ASSERT_TRUE(store_fetched_driver(c(), scope_, cloud_driver("c2", "Bo Cloud")));
  EXPECT_EQ(drivers(), "c1:c1:Ada:01 | c2:c2:Bo Cloud:01");

  kart("k1", "k1", "Kart");
  // The waiting edit is of the notes, yet the fetched name is held back too: one waiting group
  // keeps the whole record.
  edit("kart_profile", "k1", "notes", "fresh tyres");
  ASSERT_TRUE(store_fetched_kart_profile(c(), scope_, {"k1", "Kart Cloud"}));
  EXPECT_EQ(karts(), "k1:k1:Kart:1");
}

TEST_F(PeopleStoreTest, AFailedListStoreTakesItsUnlistingBackToo) {
  ASSERT_TRUE(store_cloud_driver_list(c(), scope_, Drivers{cloud_driver("c1", "Ada")}));
  // ABORT undoes just the statement that raised it. The unlisting of c1 and the insert of c2 are
  // statements of their own, so the store has to take them back itself.
  testkit::run_sql(c(), "CREATE TEMP TRIGGER refuse_insert BEFORE INSERT ON drivers WHEN NEW.id = 'bad' BEGIN "
                        "SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(store_cloud_driver_list(c(), scope_, Drivers{cloud_driver("c2", "Bo"), cloud_driver("bad", "X")}));
  EXPECT_EQ(drivers(), "c1:c1:Ada:10");
}

TEST_F(PeopleStoreTest, TheNewestWaitingDeletionDecides) {
  driver("d", "cd");
  EXPECT_EQ(newest_pending_deleted_value(c(), scope_, "driver", "d").value(), std::nullopt);
  struct Case {
    std::string_view value;
    std::optional<bool> deleted;
  };
  // The rows pile up with one created_at, so the last one written has to win without help from its
  // time. The text true counts with spaces around it; 1 and an object holding true read as false,
  // not as an error.
  for (const Case& row : {Case{" true ", true}, Case{"false", false}, Case{"1", false}, Case{"{\"a\":true}", false}}) {
    // Written under the cloud id: every id of the record counts.
    testkit::run_sql(c(), "INSERT INTO sync_journal (edit_id, record_type, record_id, group_name, value, evidence, "
                          "source, created_at, base_url, account_user_id) VALUES (" +
                              quoted(std::string("e") + std::string(row.value)) + ", 'driver', 'cd', 'deleted', " +
                              quoted(row.value) + ", '{}', 'edit', '2024-01-01', " + scope_columns() + ")");
    EXPECT_EQ(newest_pending_deleted_value(c(), scope_, "driver", "d").value(), row.deleted) << row.value;
  }
  EXPECT_FALSE(is_cloud_record_unedited(c(), scope_, "driver", "d").value());
  // A type that is not a people record gives false, not an error.
  EXPECT_FALSE(is_cloud_record_unedited(c(), scope_, "session", "d").value());
}

}  // namespace
}  // namespace corvale_core::library::journal
