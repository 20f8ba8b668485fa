/*
 * Checks the stored side of the track log against a test database: rows read as groups, outcomes,
 * persons, tombstones, erasing, purging, stamps and answers. The fixture writes rows straight into
 * the entry, journal and image tables, so a test can set up states without going through the
 * journal functions. The functions under test join those tables by account and by record id, where
 * one entry can have both a local id and a cloud id. Expected JSON is compared as text, which
 * works because members are written in sorted order.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "../library_helpers/library_fixture.hpp"
#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "library/journal/log_records.hpp"
#include "library/settings.hpp"
#include "library/track_log.hpp"
#include "library/track_log_answers.hpp"
#include "library/track_log_pull.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_core::library {
namespace {

using corvale_core::record_checks::json_value;

using testkit::insert_row;
using testkit::query_int;
using testkit::query_text;
using testkit::run_sql;

std::string text(const json::JsonValue& value) { return json::write_value(value); }
// The text must be a valid RFC 3339 time, as the result is dereferenced unchecked.
std::int64_t ms(std::string_view text) { return *parse_rfc3339_to_unix_ms(text); }

const Scope kScope{"https://cloud.test/api/v1", "u1"};

class TrackLogLibrary : public LibraryTest {
 protected:
  // An entry of the scope (or another account) with its required columns filled in.
  void entry(std::string_view id, std::initializer_list<testkit::Column> extra = {}, std::string_view account = "u1") {
    // Every entry gets the same day, entry time and creation time, so tests that depend on order
    // or age override just the columns they are about.
    insert_row(c(), "track_log_entries",
               {{"base_url", kScope.base_url},
                {"account_user_id", account},
                {"id", id},
                {"day", "2024-06-01"},
                {"utc_offset_minutes", 120},
                {"way_in", "typed"},
                {"entered_at", "2024-06-01T08:00:00.000Z"},
                {"entered_device_id", "dev-1"},
                {"entered_by_name", "Ana"},
                {"entered_by_role", "mechanic"},
                {"values", R"([{"measure":"air_temp"}])"},
                {"created_at", "2024-06-01T08:00:00.000Z"}});
    // The extra columns are written by UPDATE after the insert, so they can replace a column
    // already filled above, such as values. The name is quoted because values is an SQL keyword.
    // The row is found by id alone, so ids must differ between accounts within a test.
    for (const auto& column : extra) {
      auto updated = c().execute("UPDATE track_log_entries SET \"" + std::string(column.name) + "\" = ?1 WHERE id = ?2",
                                 {column.value, id});
      // A failed ASSERT in a void helper leaves the helper, not the test that called it.
      ASSERT_TRUE(updated) << updated.error().to_string();
    }
  }
  void edit(std::string_view edit_id, std::string_view record, std::string_view group, std::string_view value,
            std::string_view created_at = "2024-06-01T09:00:00.000Z") {
    // The default time is the same for each edit, so a test that needs a certain order of edits
    // passes created_at itself.
    insert_row(c(), "sync_journal",
               {{"edit_id", edit_id},
                {"record_type", "track_log_entry"},
                {"record_id", record},
                {"group_name", group},
                {"value", value},
                {"evidence", "{}"},
                {"source", "edit"},
                {"created_at", created_at},
                {"base_url", kScope.base_url},
                {"account_user_id", kScope.account_user_id}});
  }
  void image(std::string_view record, std::string_view group, std::string_view value, std::string_view stamp) {
    // The stamp is stored as JSON text; the word null stands for an image without a stamp.
    insert_row(c(), "sync_server_images",
               {{"base_url", kScope.base_url},
                {"account_user_id", kScope.account_user_id},
                {"record_type", "track_log_entry"},
                {"record_id", record},
                {"group_name", group},
                {"value", value},
                {"stamp", stamp},
                {"record_revision", 4}});
  }
  json::JsonObject groups(std::string_view id) {
    // The read gives an error, an empty optional for a missing row, or the groups, hence the two
    // dereferences. EXPECT is used because ASSERT cannot return from a function with a result.
    auto read = read_track_log_entry(c(), kScope, id);
    EXPECT_TRUE(read && *read);
    return read && *read ? **read : json::JsonObject();
  }
  std::string group(std::string_view id, std::string_view name) { return text(*groups(id).find(name)); }
};

TEST_F(TrackLogLibrary, GroupValuesOfARow) {
  entry("e1");
  // All eight groups are present even when their columns are empty: unset ones read as null,
  // deleted as false and read_values as an empty array.
  EXPECT_EQ(text(groups("e1")),
            R"({"confirm":null,"deleted":false,"facts":{"clock_source":"phone","day":"2024-06-01","device_clock":null,)"
            R"("device_memory":null,"entered_at":"2024-06-01T08:00:00.000Z","entered_by_name":"Ana",)"
            R"("entered_by_role":"mechanic","entered_device_id":"dev-1","picture_time":null,"read_by":null,)"
            R"("read_values":[],"utc_offset_minutes":120,"way_in":"typed"},"pair":null,"place":null,"tag":null,)"
            R"("time":null,"values":[{"measure":"air_temp"}]})");

  // One filled column is enough for a group to appear, with its other members null. A
  // local_deleted_at reads as deleted although the deleted column is unset, and values that are
  // not JSON read as null instead of failing the read.
  entry("e2", {{"spoken_time", "noon"}, {"placed_by", "person"}, {"local_deleted_at", "2024-06-02T00:00:00Z"},
               {"values", "not json"}, {"confirmed_at", "2024-06-01T09:00:00.000Z"}});
  EXPECT_EQ(group("e2", "time"), R"({"person_time":null,"spoken_time":"noon"})");
  EXPECT_EQ(group("e2", "place"), R"({"person_session_id":null,"placed_by":"person"})");
  EXPECT_EQ(group("e2", "deleted"), "true");
  EXPECT_EQ(group("e2", "values"), "null");
  EXPECT_EQ(group("e2", "confirm"), R"({"confirmed_at":"2024-06-01T09:00:00.000Z","confirmed_by_name":null,"confirmed_by_role":null})");

  // A session without placed_by reads as placed by rule, whereas e1, with neither column set, has
  // no place at all.
  entry("e3", {{"person_session_id", "s1"}, {"deleted", 1}});
  EXPECT_EQ(group("e3", "place"), R"({"person_session_id":"s1","placed_by":"rule"})");
  EXPECT_EQ(group("e3", "deleted"), "true");

  // The row exists but belongs to account u2, so the scope of u1 must not see it.
  entry("other", {}, "u2");
  EXPECT_FALSE(*read_track_log_entry(c(), kScope, "other"));
  EXPECT_FALSE(*read_track_log_entry_state(c(), kScope, "other"));
  EXPECT_FALSE(*is_track_log_entry_refused(c(), kScope, "nobody"));
  // The day of a missing entry is a no-rows error, unlike the reads above, which answer with an
  // empty optional or false.
  EXPECT_TRUE(read_track_log_entry_day(c(), kScope, "nobody").error().is_no_rows());
  EXPECT_EQ(*read_track_log_entry_day(c(), kScope, "e1"), "2024-06-01");
  // The count covers e1, e2 and e3, two of them deleted, and leaves out the row of the other
  // account.
  EXPECT_EQ(*count_track_log_entries_of_day(c(), kScope, "2024-06-01"), 3);
  EXPECT_EQ(*count_track_log_entries_of_day(c(), kScope, "2024-06-02"), 0);
}

TEST_F(TrackLogLibrary, OutcomesPersonsAndLateChanges) {
  const TrackLogRouteOutcome first{kScope.base_url, kScope.account_user_id, "e1", std::string(64, 'a'), 422,
                                   "day_full", "A day holds at most 2000 readings."};
  ASSERT_TRUE(store_track_log_route_outcome(c(), "edit-1", first));
  // A second outcome for the same edit id is accepted but changes nothing: the read below still
  // gives the first one, with its 422.
  ASSERT_TRUE(store_track_log_route_outcome(c(), "edit-1", {kScope.base_url, "u1", "e1", std::string(64, 'b'), 200}));
  EXPECT_EQ(**read_track_log_route_outcome(c(), "edit-1"), first);
  EXPECT_FALSE(*read_track_log_route_outcome(c(), "edit-2"));
  // A stored status of 70000 makes the read an error, while the missing edit-2 above is just an
  // empty optional.
  run_sql(c(), "UPDATE track_log_route_outcomes SET status = 70000");
  EXPECT_FALSE(read_track_log_route_outcome(c(), "edit-1"));

  EXPECT_FALSE(*read_track_log_person(c(), kScope));
  ASSERT_TRUE(store_track_log_person(c(), kScope, "Ana", "driver"));
  // The settings key holds both the base URL and the account id, so each account on each server
  // has a person of its own.
  EXPECT_EQ(query_text(c(), "SELECT value FROM settings WHERE key = 'track_log_person https://cloud.test/api/v1 u1'"),
            R"({"name":"Ana","role":"driver"})");
  EXPECT_EQ(**read_track_log_person(c(), kScope), (TrackLogPerson{"Ana", "driver"}));
  // A role that is a number makes the stored person read as none rather than as an error.
  ASSERT_TRUE(set_setting(c(), "track_log_person https://cloud.test/api/v1 u1", R"({"name":"Ana","role":3})"));
  EXPECT_FALSE(*read_track_log_person(c(), kScope));

  EXPECT_EQ(*count_track_log_late_changes(c(), kScope, "2024-06-01"), 0);
  insert_row(c(), "track_log_late_changes",
             {{"base_url", kScope.base_url}, {"account_user_id", "u1"}, {"day", "2024-06-01"}, {"record_id", "e9"}});
  EXPECT_EQ(*count_track_log_late_changes(c(), kScope, "2024-06-01"), 1);
  ASSERT_TRUE(delete_track_log_late_changes(c(), kScope, "2024-06-01"));
  EXPECT_EQ(*count_track_log_late_changes(c(), kScope, "2024-06-01"), 0);
}

// The check of pulled facts is looser than that of a new entry: entered_at may be any string, here
// x, and way_in may be photo. Day, whole offset, role and the types of the members still count.
TEST_F(TrackLogLibrary, CompleteFactsOfAPulledEntry) {
  const std::string complete =
      R"({"day":"2020-01-01","utc_offset_minutes":0,"way_in":"photo","entered_at":"x","entered_device_id":"d",)"
      R"("entered_by_name":"n","entered_by_role":"driver"})";
  EXPECT_TRUE(are_track_log_facts_complete(json_value(complete)));
  // Parses a new copy for each call, so one replaced member does not carry over to the next check.
  const auto with = [&](std::string_view member, std::string_view value) {
    json::JsonValue facts = json_value(complete);
    facts.as_object()->insert_or_assign(std::string(member), json_value(value));
    return are_track_log_facts_complete(facts);
  };
  EXPECT_FALSE(with("day", R"("2019-12-31")"));
  EXPECT_FALSE(with("day", R"("2020-1-01")"));
  EXPECT_FALSE(with("utc_offset_minutes", "60.5"));
  EXPECT_FALSE(with("entered_by_role", R"("Driver")"));
  EXPECT_FALSE(with("way_in", R"("device")"));
  EXPECT_FALSE(with("entered_device_id", "1"));

  image("p1", "facts", complete, "null");
  ASSERT_TRUE(insert_pulled_track_log_entry(c(), kScope, "p1"));
  // A pulled row takes the record id as both its id and its cloud_id, and gets the defaults for
  // what the facts leave out.
  EXPECT_EQ(query_text(c(), "SELECT cloud_id || ' ' || clock_source || ' ' || read_values FROM track_log_entries WHERE id = 'p1'"),
            "p1 phone []");
  EXPECT_FALSE(insert_pulled_track_log_entry(c(), kScope, "p1"));  // an existing row fails
  // Without a facts image the call succeeds but adds no row, so the count below stays at 1.
  ASSERT_TRUE(insert_pulled_track_log_entry(c(), kScope, "no-image"));
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM track_log_entries"), 1);
}

TEST_F(TrackLogLibrary, TombstonesLeaveLateChangesOnlyForLostEdits) {
  const FeedRecordTombstone gone{"track_log_entry", "e1", "2024-06-02T00:00:00Z", "2024-07-02T00:00:00Z"};
  entry("e1");
  edit("c1", "e1", "create", "{}");
  edit("d1", "e1", "deleted", "true");
  // The first flag says that the tombstone was newly applied; the second member names the day that
  // got a late change. A creation and a deletion lose nothing to a tombstone, so no day is given.
  EXPECT_EQ(*apply_track_log_tombstone(c(), kScope, gone), (TrackLogTombstoneResult{true, std::nullopt}));
  // Applying the same tombstone again reports false and adds no second row, so a repeated feed
  // does no harm.
  EXPECT_EQ(*apply_track_log_tombstone(c(), kScope, gone), (TrackLogTombstoneResult{false, std::nullopt}));
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM track_log_tombstones"), 1);
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM sync_journal"), 0);
  EXPECT_TRUE(*is_track_log_tombstoned(c(), kScope, "e1"));
  EXPECT_FALSE(*is_track_log_tombstoned(c(), kScope, "e2"));

  entry("e2");
  edit("v1", "e2", "values", "[]");
  const FeedRecordTombstone gone2{"track_log_entry", "e2", "a", "b"};
  // A values edit that has not reached the cloud is lost with the entry, so its day is returned
  // and one late change is counted.
  EXPECT_EQ(*apply_track_log_tombstone(c(), kScope, gone2), (TrackLogTombstoneResult{true, "2024-06-01"}));
  EXPECT_EQ(*count_track_log_late_changes(c(), kScope, "2024-06-01"), 1);
  // A tombstone of another record type is passed over with a default result.
  EXPECT_EQ(*apply_track_log_tombstone(c(), kScope, {"driver", "e2", "a", "b"}), TrackLogTombstoneResult{});

  entry("e3", {{"edit_refused", "lost"}, {"edit_refused_code", "edit_lost"}});
  entry("e4", {{"edit_refused", "bad"}, {"edit_refused_code", "value_invalid"}});
  // An edit refused with edit_lost does not count as a late change, while one refused with
  // value_invalid does.
  EXPECT_FALSE(*has_late_track_log_changes(c(), kScope, "e3", *read_track_log_entry_state(c(), kScope, "e3")));
  EXPECT_TRUE(*has_late_track_log_changes(c(), kScope, "e4", *read_track_log_entry_state(c(), kScope, "e4")));
}

// Traces are spread over the local id e1 and the cloud id c-1, so an erase that looked up one id
// alone would leave rows behind in the tables checked at the end.
TEST_F(TrackLogLibrary, ErasingRemovesTheTracesOfEveryIdOfTheEntry) {
  entry("e1", {{"cloud_id", "c-1"}});
  edit("j1", "e1", "values", "[]");
  edit("j2", "c-1", "tag", "null");
  image("c-1", "facts", "{}", "null");
  insert_row(c(), "sync_records", {{"base_url", kScope.base_url}, {"account_user_id", "u1"},
                                   {"record_type", "track_log_entry"}, {"record_id", "c-1"}, {"record_revision", 3}});
  ASSERT_TRUE(store_track_log_route_outcome(c(), "x1", {kScope.base_url, "u1", "c-1", "h", 200}));
  ASSERT_TRUE(store_track_log_route_outcome(c(), "x2", {kScope.base_url, "u1", "e1", "h", 200}));
  auto edits = journal::list_track_log_journal_edits(c(), kScope, "e1");
  ASSERT_TRUE(edits);
  ASSERT_EQ(edits->size(), 2u);
  // Both edits carry the default time of 09:00, so time alone cannot order them; j2 was inserted
  // later and comes first.
  EXPECT_EQ((*edits)[0].edit_id, "j2");  // newest first, across both ids

  ASSERT_TRUE(erase_track_log_entry(c(), kScope, "e1"));
  for (std::string_view table : {"track_log_entries", "sync_journal", "sync_server_images", "sync_records",
                                 "track_log_route_outcomes"}) {
    EXPECT_EQ(query_int(c(), "SELECT count(*) FROM " + std::string(table)), 0) << table;
  }
}

TEST_F(TrackLogLibrary, AFailedEraseLeavesTheEntryWhole) {
  entry("e1");
  edit("j1", "e1", "values", "[]");
  // The trigger makes the delete of the entry row fail, whatever was removed before it. Both
  // counts at 1 show that the erase takes effect as a whole or not at all.
  run_sql(c(), "CREATE TRIGGER keep BEFORE DELETE ON track_log_entries BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_FALSE(erase_track_log_entry(c(), kScope, "e1"));
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM sync_journal"), 1);
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM track_log_entries"), 1);
}

TEST_F(TrackLogLibrary, PurgeOfRefusedEntriesAfterThirtyDays) {
  // Exactly 30 days after the deletion of old, which is therefore purged; young was deleted one
  // millisecond later and stays.
  const std::int64_t purge = ms("2024-07-31T00:00:00Z");
  entry("old", {{"refused", "no"}, {"local_deleted_at", "2024-07-01T00:00:00.000Z"}});
  entry("young", {{"refused", "no"}, {"local_deleted_at", "2024-07-01T00:00:00.001Z"}});
  // A time ahead of now, one before the creation at 08:00 and one that cannot be read are no use
  // as a start. Each is set to now, so those entries wait a full 30 days from here.
  entry("future", {{"refused", "no"}, {"local_deleted_at", "2024-07-31T00:02:00.000Z"}});
  entry("before_creation", {{"refused", "no"}, {"local_deleted_at", "2024-06-01T07:00:00.000Z"}});
  entry("unreadable", {{"refused", "no"}, {"local_deleted_at", "soon"}});
  // Far older than 30 days, yet left alone and unchanged because it is not refused.
  entry("deleted_not_refused", {{"deleted", 1}, {"local_deleted_at", "2020-07-01T00:00:00.000Z"}});
  edit("j-old", "old", "create", "{}");

  EXPECT_EQ(*purge_refused_track_log_entries(c(), kScope, purge), 1);
  EXPECT_EQ(query_text(c(), "SELECT group_concat(id || '=' || local_deleted_at, ' ') FROM (SELECT * FROM "
                            "track_log_entries ORDER BY id)"),
            "before_creation=2024-07-31T00:00:00.000Z deleted_not_refused=2020-07-01T00:00:00.000Z "
            "future=2024-07-31T00:00:00.000Z unreadable=2024-07-31T00:00:00.000Z young=2024-07-01T00:00:00.001Z");
  // The journal edit of old goes together with its entry.
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM sync_journal"), 0);
}

TEST_F(TrackLogLibrary, StampsOfANewEntryAndOfEditedGroups) {
  entry("e1");
  // The create edit stamps the facts and the groups that it filled, here time. Pair is absent from
  // it and so has no stamp.
  edit("c1", "e1", "create", R"({"time":{"person_time":"x"},"tag":null})", "2024-06-01T08:00:00.000Z");
  edit("t1", "e1", "tag", "null", "2024-06-01T08:10:00.000Z");
  edit("t2", "e1", "tag", R"({"note_for":"next_session"})", "2024-06-01T08:20:00.000Z");
  // The edit_device of a stamp made from the journal comes from this setting, so it must be set
  // before the stamps are read.
  ASSERT_TRUE(set_setting(c(), "device_id", "this-mac"));
  const auto stamp = [&](std::string_view group) { return text(*read_track_log_group_stamp(c(), kScope, "e1", group)); };
  EXPECT_EQ(stamp("facts"), R"({"edit_device":"this-mac","edit_id":"c1","edit_time":"2024-06-01T08:00:00.000Z"})");
  EXPECT_EQ(stamp("time"), stamp("facts"));
  // Of the create edit and two tag edits, the newest tag edit gives the stamp.
  EXPECT_EQ(stamp("tag"), R"({"edit_device":"this-mac","edit_id":"t2","edit_time":"2024-06-01T08:20:00.000Z"})");
  EXPECT_EQ(stamp("pair"), "null");
  EXPECT_EQ(stamp("deleted"), "null");
  EXPECT_EQ(text(*read_track_log_group_stamp(c(), kScope, "nobody", "facts")), "null");

  // From the cloud and never edited here: the members of its image's stamp.
  entry("p1", {{"cloud_id", "p1"}});
  image("p1", "values", "[]", R"({"edit_id":"w1","edit_device":"web","other":1})");
  image("p1", "tag", "null", "null");
  // Just the known members of the stored stamp are handed on; other is dropped, and edit_time is
  // not made up when it is missing.
  EXPECT_EQ(text(*read_track_log_group_stamp(c(), kScope, "p1", "values")), R"({"edit_device":"web","edit_id":"w1"})");
  EXPECT_EQ(text(*read_track_log_group_stamp(c(), kScope, "p1", "tag")), "null");
}

TEST_F(TrackLogLibrary, AnswersOfAnEntryAndOfADay) {
  const std::int64_t now = ms("2024-06-10T00:00:00Z");
  entry("e1", {{"refused", "Refused."}, {"refused_code", "bad"}, {"edit_refused", "Also."},
               {"local_deleted_at", "2024-06-05T00:00:00.000Z"}});
  edit("c1", "e1", "create", "{}");
  auto answer = read_track_log_entry_answer(c(), kScope, "e1", now);
  ASSERT_TRUE(answer && *answer);
  const json::JsonObject& a = **answer;
  EXPECT_EQ(text(*a.find("refused")), R"({"code":"bad","sentence":"Refused."})");
  // No sync_records row exists for e1, so the revision is 0; for e2 below it is the stored 7.
  EXPECT_EQ(text(*a.find("record_revision")), "0");
  // Deleted on 5 June and asked on 10 June: 30 less 5 leaves 25 days.
  EXPECT_EQ(text(*a.find("days_left")), "25");
  EXPECT_EQ(text(*a.find("reading_time")), R"("2024-06-01T08:00:00.000Z")");
  // The local trash counts as deleted, but without a journalled deletion there is no stamp for it.
  EXPECT_EQ(text(*a.find("groups")->as_object()->find("deleted")), R"({"stamp":null,"value":true})");

  // Deleted through a journal edit: the days count from that edit; a later false edit counts from the
  // cloud's applied deletion instead.
  entry("e2", {{"deleted", 1}, {"cloud_id", "e2"}, {"delete_applied_at", "2024-06-08T00:00:00.000Z"}});
  edit("d1", "e2", "deleted", "true", "2024-06-09T00:00:00.000Z");
  // One day has passed since the edit of 9 June, so 29 days are left, although delete_applied_at
  // is a day older.
  EXPECT_EQ(text(*(*read_track_log_entry_answer(c(), kScope, "e2", now))->find("days_left")), "29");
  edit("d2", "e2", "deleted", "false", "2024-06-09T12:00:00.000Z");
  insert_row(c(), "sync_records", {{"base_url", kScope.base_url}, {"account_user_id", "u1"},
                                   {"record_type", "track_log_entry"}, {"record_id", "e2"}, {"record_revision", 7}});
  auto later = read_track_log_entry_answer(c(), kScope, "e2", now);
  // With the false edit as the newest, the days run from 8 June: 30 less 2 is 28.
  EXPECT_EQ(text(*(*later)->find("days_left")), "28");
  EXPECT_EQ(text(*(*later)->find("record_revision")), "7");
  EXPECT_FALSE(*read_track_log_entry_answer(c(), kScope, "nobody", now));

  // A person_time of 07:00 comes before the 08:00 entry time of the others, so e0 sorts first
  // although it was inserted last. Deleted entries are listed too, which makes three.
  entry("e0", {{"person_time", "2024-06-01T07:00:00.000Z"}});
  auto day = list_track_log_day_answers(c(), kScope, "2024-06-01", now);
  ASSERT_TRUE(day);
  ASSERT_EQ(day->size(), 3u);
  EXPECT_EQ(text(*(*day)[0].as_object()->find("id")), R"("e0")");
  EXPECT_EQ(text(*(*day)[1].as_object()->find("id")), R"("e1")");
}

}  // namespace
}  // namespace corvale_core::library
