/*
 * These tests cover what the library does when the cloud has erased a person or a weight reading
 * for good. A purge removes the local record, unless a live copy was revived here later; that copy
 * then gets new ids and is queued as a fresh create. The purge is reached directly, through a
 * refused push, and through a tombstone from the feed. The journal decides between removing and
 * keeping, so tests seed edits with chosen times and then check the rows, the links to them and
 * the journal left behind.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/uuid.hpp"
#include "library/journal/people_tombstone.hpp"
#include "library/journal/session_values.hpp"
#include "library/people_purge.hpp"
#include "people_cloud_fixture.hpp"

namespace corvale_core::library::journal {
namespace {

using people_purge::PurgeOutcome;
// The wall time in people_edit's default evidence, in milliseconds: 2027-01-15T08:00:00Z. An
// erasure at kEditMs - 1 is thus just before such an edit, and one at kEditMs is at the same
// moment.
constexpr std::int64_t kEditMs = 1'800'000'000'000;

class PeoplePurgeTest : public PeopleCloudTest {
 protected:
  // A journal edit of a people record made at the given time (evidence), or with evidence that does
  // not read and the given creation time.
  void people_edit(std::string_view record_id, std::string_view group, std::string_view value,
                   std::string_view evidence = R"({"wall_ms":1800000000000})",
                   std::string_view created_at = "2020-01-01T00:00:00Z", std::string_view type = "driver") {
    // The counter gives each edit its own id within a test: e1, e2 and so on.
    testkit::run_sql(c(), "INSERT INTO sync_journal (edit_id, record_type, record_id, group_name, value, evidence, "
                          "source, created_at, base_url, account_user_id) VALUES ('e" + std::to_string(++edits_) +
                              "', " + quoted(type) + ", " + quoted(record_id) + ", " + quoted(group) + ", " +
                              quoted(value) + ", " + quoted(evidence) + ", 'edit', " + quoted(created_at) + ", " +
                              scope_columns() + ")");
  }
  // The outcome counts removed records first and reuploaded ones second, readings included. On an
  // error the check fails and -1, -1 is returned, which matches no real count, so the test can go
  // on and report more.
  PurgeOutcome purge(std::string_view type, std::string_view id, PurgeTrigger trigger,
                     std::optional<std::string_view> session = std::nullopt) {
    auto outcome = purge_cloud_erased_person(c(), scope_, type, id, trigger, session);
    EXPECT_TRUE(outcome) << (outcome ? "" : library_error_display(outcome.error()));
    return outcome.value_or(PurgeOutcome{-1, -1});
  }
  // The ids written by hand in these tests, such as d or w-live, are not UUIDs, so a parsable id
  // must have been made by the purge.
  bool is_new_id(const std::string& id) { return parse_uuid(id).has_value(); }

  int edits_ = 0;
};

TEST_F(PeoplePurgeTest, ARecordIsKeptOnlyWhenALiveCopyWasRevivedAfterTheErasure) {
  const PurgeOutcome removed{1, 0};
  const PurgeOutcome kept{0, 1};
  // The last two members have defaults, so a row names evidence or archived only where it departs
  // from a live record edited at kEditMs.
  struct Case {
    std::string_view name;
    std::string_view group;
    std::string_view value;
    PurgeTrigger trigger;
    PurgeOutcome outcome;
    std::string_view evidence = R"({"wall_ms":1800000000000})";
    bool archived = false;
  };
  // Only a create or an undeletion counts as a revival, and it must be later than the erasure: an
  // edit at the same millisecond loses. A pushed trigger has no time to compare, so an undeletion
  // at wall_ms 1 still keeps the record, while the record's own create does not.
  const Case cases[] = {
      {"deletion after the erasure", "deleted", "true", PurgeTrigger::tombstone(kEditMs - 1), removed},
      {"undeletion after the erasure", "deleted", "false", PurgeTrigger::tombstone(kEditMs - 1), kept},
      {"undeletion at the erasure", "deleted", "false", PurgeTrigger::tombstone(kEditMs), removed},
      {"create after the erasure", "create", "{}", PurgeTrigger::tombstone(kEditMs - 1), kept},
      {"other group after the erasure", "bio", "\"x\"", PurgeTrigger::tombstone(kEditMs - 1), removed},
      {"unreadable evidence, created later", "create", "{}", PurgeTrigger::tombstone(kEditMs - 1), kept, "[]"},
      {"archived, created after the erasure", "create", "{}", PurgeTrigger::tombstone(kEditMs - 1), removed,
       R"({"wall_ms":1800000000000})", true},
      {"pushed, its own create only", "create", "{}", PurgeTrigger::pushed(), removed},
      {"pushed, undeleted long ago", "deleted", "false", PurgeTrigger::pushed(), kept, R"({"wall_ms":1})"},
  };
  int n = 0;
  for (const Case& row : cases) {
    const std::string id = "d" + std::to_string(++n);
    // The id is also used as the name, because a kept driver gets a new id and can then be found
    // only by its name.
    driver(id, "c" + id, id);
    if (row.archived) testkit::run_sql(c(), "UPDATE drivers SET archived = 1 WHERE id = " + quoted(id));
    // Written under the cloud id: every id of the record is searched.
    people_edit("c" + id, row.group, row.value, row.evidence, "2030-01-01T00:00:00Z");
    EXPECT_EQ(purge("driver", id, row.trigger, std::nullopt), row.outcome) << row.name;
    // A kept record leaves one row and a removed one none, so the row count equals reuploaded.
    EXPECT_EQ(count("SELECT count(*) FROM drivers WHERE name = " + quoted(id)), row.outcome.reuploaded) << row.name;
  }
}

TEST_F(PeoplePurgeTest, ARemovedDriverTakesItsReadingsAndReferencesAlong) {
  driver("d", "cd");
  reading("w1", "d", "2024-05-01");
  reading("w2", "d", "2024-05-02");
  reading("w3", "d", "2024-05-03");
  testkit::seed_session(c(), "s1", {{"driver_id", "d"}});
  track_log_entry("t1", "d");
  // Four removed: the driver and its three readings. The session and the track-log entry stay, but
  // lose their link to the driver.
  EXPECT_EQ(purge("driver", "d", PurgeTrigger::tombstone(kEditMs)), (PurgeOutcome{4, 0}));
  EXPECT_EQ(drivers() + readings(), "");
  EXPECT_EQ(text("SELECT coalesce(driver_id, '-') FROM sessions") +
                text("SELECT coalesce(person_driver_id, '-') FROM track_log_entries"),
            "--");
}

TEST_F(PeoplePurgeTest, AKeptDriverUploadsAgainUnderANewIdAndEverythingFollows) {
  driver("d", "cd");
  // Starts the driver as not listed, while the copy expected after the purge ends in "10", listed
  // and not archived.
  testkit::run_sql(c(), "UPDATE drivers SET listed = 0, refused = 'gone'");
  testkit::run_sql(c(), "UPDATE drivers SET refused = NULL");
  // With this alias, old-d and d are one driver. Some of the rows below use the old id, to check
  // that the purge finds links under either.
  testkit::run_sql(c(), "INSERT INTO people_aliases VALUES (" + scope_columns() + ", 'driver', 'old-d', 'd')");
  testkit::seed_session(c(), "s-edited", {});
  testkit::seed_session(c(), "s-linked", {{"driver_id", "old-d"}});
  // This session gets its driver through a journal edit that names d, so the purge has to correct
  // the edit's value as well as the session row.
  ASSERT_TRUE(edit_session_group(c(), "s-edited", "driver", "d", now()));
  track_log_entry("t1", "old-d");
  testkit::run_sql(c(), "INSERT INTO device_assignments (id, device_kind, device_serial, driver_name, driver_id, "
                        "valid_from) VALUES ('da', 'mychron', '1234', 'Ada', 'd', '2024-01-01')");
  reading("w-live", "d", "2024-05-01", "cw");
  reading("w-deleted", "d", "2024-05-02");
  // Neither a deleted reading nor one without a weight is carried over to the new driver; both
  // count as removed.
  testkit::run_sql(c(), "UPDATE driver_weight_readings SET deleted = 1 WHERE id = 'w-deleted'");
  reading("w-empty", "d", "2024-05-03", "", "NULL");
  // Same date as w-live but under the alias id. Under the new driver id the two would clash on
  // driver and date, so only one of them can go on.
  reading("w-twin", "old-d", "2024-05-01");
  // The undeletion at kEditMs is what keeps the driver, as the purges below place the erasure one
  // millisecond earlier.
  people_edit("cd", "deleted", "false");

  // The caller's savepoint holds every write: rolled back, nothing happened.
  const std::string before = drivers() + " / " + readings() + " / " + aliases();
  // Passes only if the purge commits nothing on its own inside an open savepoint. ROLLBACK TO
  // undoes the writes but leaves the savepoint open, so RELEASE is needed to close it before the
  // real run.
  testkit::run_sql(c(), "SAVEPOINT caller");
  purge("driver", "d", PurgeTrigger::tombstone(kEditMs - 1));
  testkit::run_sql(c(), "ROLLBACK TO caller; RELEASE caller");
  EXPECT_EQ(drivers() + " / " + readings() + " / " + aliases(), before);

  // Reuploaded are the driver and one reading of 2024-05-01. Removed are w-deleted, w-empty and
  // the other reading of 2024-05-01.
  EXPECT_EQ(purge("driver", "d", PurgeTrigger::tombstone(kEditMs - 1), "s-linked"), (PurgeOutcome{3, 2}));
  const std::string id = text("SELECT id FROM drivers");
  ASSERT_TRUE(is_new_id(id)) << id;
  // The new row has no cloud id, so it no longer points at the erased cloud record.
  EXPECT_EQ(drivers(), id + ":-:Ada:10");
  EXPECT_EQ(aliases(), "");
  const std::string reading_id = text("SELECT id FROM driver_weight_readings");
  EXPECT_TRUE(is_new_id(reading_id)) << reading_id;
  EXPECT_EQ(readings(), reading_id + ":-:" + id + ":2024-05-01");
  EXPECT_EQ(rows("SELECT id || ':' || driver_id AS r FROM sessions ORDER BY id"),
            "s-edited:" + id + " | s-linked:" + id);
  EXPECT_EQ(text("SELECT person_driver_id FROM track_log_entries") + " " +
                text("SELECT driver_id FROM device_assignments"),
            id + " " + id);
  // Both records upload as creates; both sessions carry an edit naming the new id.
  EXPECT_EQ(rows("SELECT record_type || ':' || (record_id = " + quoted(id) + " OR record_id = " + quoted(reading_id) +
                 ") AS r FROM sync_journal WHERE group_name = 'create' ORDER BY 1"),
            "driver:1 | driver_weight:1");
  // Journal values are JSON, so the id is searched for with its double quotes.
  EXPECT_EQ(rows("SELECT session_id AS r FROM sync_journal WHERE group_name = 'driver' AND value = '\"" + id +
                 "\"' ORDER BY 1"),
            "s-edited | s-linked");
  // The undeletion written under cd is gone too: the create under the new id takes its place.
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE record_id IN ('d', 'cd', 'old-d')"), 0);
}

TEST_F(PeoplePurgeTest, RefusedPushesPurgeWhatTheirCodeNames) {
  driver("d", "cd");
  reading("w", "d", "2024-05-01", "cw");
  reading("w2", "d", "2024-05-02", "cw2");
  kart("k", "ck");
  // A code that does not fit the record type changes nothing, nor does an unknown driver.
  ASSERT_TRUE(purge_after_refused_people_edit(c(), scope_, "kart_profile", "ck", std::nullopt, "purged_driver"));
  ASSERT_TRUE(purge_after_refused_people_edit(c(), scope_, "driver", "cd", std::nullopt, "purged_weight"));
  ASSERT_TRUE(purge_driver_of_refused_session_link(c(), scope_, "nobody", "s1"));
  EXPECT_EQ(drivers() + " / " + readings() + " / " + karts(),
            "d:cd:Ada:10 / w:cw:d:2024-05-01 | w2:cw2:d:2024-05-02 / k:ck:OK kart:1");

  // The code names the weight, so just the reading with cloud id cw2 goes and its driver stays.
  ASSERT_TRUE(purge_after_refused_people_edit(c(), scope_, "driver_weight", "cw2", std::nullopt, "purged_weight"));
  EXPECT_EQ(readings(), "w:cw:d:2024-05-01");
  // The reading's driver was erased: the driver goes, and the reading with it.
  const auto facts = json::parse_json_value(R"({"driver_id":"cd"})");
  // The refused record is a reading but the code names its driver, which the facts identify by its
  // cloud id cd. Purging that driver then takes the reading w along.
  ASSERT_TRUE(purge_after_refused_people_edit(c(), scope_, "driver_weight", "cw", facts.value(), "purged_driver"));
  EXPECT_EQ(drivers() + readings(), "");
}

TEST_F(PeoplePurgeTest, ATombstoneKeepsADriverRevivedHereUnderANewIdAndRemovesTheOthers) {
  // Both erased before the revival of the first (its edit is at kEditMs).
  const FeedRecordTombstone kept_tombstone{"driver", "c-kept", "2027-01-01T00:00:00Z",
                                           "2027-01-01T00:00:00Z"};
  const FeedRecordTombstone gone_tombstone{"driver", "c-gone", "2027-01-01T00:00:00Z",
                                           "2027-01-01T00:00:00Z"};
  for (std::string_view who : {"kept", "gone"}) {
    const std::string id = "d-" + std::string(who);
    // The short name survives the change of id, so the check below can tell that the remaining
    // driver is the kept one.
    driver(id, "c-" + std::string(who), who);
    reading("w-" + std::string(who), id, "2024-05-01", "cw-" + std::string(who));
    testkit::seed_session(c(), "s-" + std::string(who), {{"driver_id", std::string_view(id)}});
    track_log_entry("t-" + std::string(who), id);
  }
  // The erasures date from 2027-01-01 and this edit from 2027-01-15, so c-kept counts as revived.
  // c-gone gets no such edit and is removed.
  people_edit("c-kept", "deleted", "false");

  auto kept = run_people_tombstone(c(), scope_, kept_tombstone);
  ASSERT_TRUE(kept) << library_error_display(kept.error());
  // Two records each time, the driver and its reading: both upload again for c-kept, and both are
  // removed for c-gone.
  EXPECT_EQ(*kept, (PurgeOutcome{0, 2}));
  auto gone = run_people_tombstone(c(), scope_, gone_tombstone);
  ASSERT_TRUE(gone) << library_error_display(gone.error());
  EXPECT_EQ(*gone, (PurgeOutcome{2, 0}));

  const std::string id = text("SELECT id FROM drivers");
  ASSERT_TRUE(is_new_id(id)) << id;
  EXPECT_EQ(drivers(), id + ":-:kept:10");
  const std::string reading_id = text("SELECT id FROM driver_weight_readings");
  EXPECT_TRUE(is_new_id(reading_id)) << reading_id;
  EXPECT_EQ(readings(), reading_id + ":-:" + id + ":2024-05-01");
  // The session of the removed driver stays in the library with its driver cleared, while the
  // other session follows to the new id.
  EXPECT_EQ(rows("SELECT id || ':' || coalesce(driver_id, '-') AS r FROM sessions ORDER BY id"),
            "s-gone:- | s-kept:" + id);
  EXPECT_EQ(
      rows("SELECT id || ':' || coalesce(person_driver_id, '-') AS r FROM track_log_entries ORDER BY id"),
      "t-gone:- | t-kept:" + id);
  // The kept driver and its reading upload again as creates; nothing of the old ids is left.
  EXPECT_EQ(rows("SELECT record_type AS r FROM sync_journal WHERE group_name = 'create' ORDER BY 1"),
            "driver | driver_weight");
  EXPECT_EQ(
      count("SELECT count(*) FROM sync_journal WHERE record_id IN ('d-kept', 'c-kept', 'd-gone', 'c-gone')"),
      0);
}

}  // namespace
}  // namespace corvale_core::library::journal
