/*
 * Drives creates, edits, deletes and revives of drivers, kart profiles and weight readings through
 * a real SQLite library, then reads the tables back with SQL. An accepted edit touches several
 * places at once: the record's row, the sync journal, the local stamp, the last edit marks and,
 * when a value changes, the history. For refused calls, journal_state() is taken beforehand and
 * compared afterwards. create_driver journals a create of its own, so counts that do not filter by
 * group include that row. Refusals by the cloud are set up by writing the refused column directly.
 */
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "journal_fixture.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/people_lookups.hpp"
#include "library/journal/people_rows.hpp"
#include "library/journal/people_steps.hpp"
#include "library/journal/server_images.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_core::library::journal {
namespace {

using corvale_core::record_checks::json_value;

// An empty last name is left out of the object altogether, so the create sees a missing field and
// not a blank one.
json::JsonValue driver_values(std::string_view first, std::string_view last = "") {
  json::JsonObject name({{"first_name", first}});
  if (!last.empty()) name.insert_or_assign("last_name", last);
  return json::JsonObject({{"name", std::move(name)}});
}

class PeopleEditTest : public JournalTest {
 protected:
  // Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
  // that returns a string. After a failed create the test goes on with an empty id.
  std::string create_driver(std::string_view first, std::string_view last = "") {
    auto created = create_people_record(c(), "driver", driver_values(first, last), scope_, now());
    EXPECT_TRUE(created) << (created ? "" : to_string(created.error()));
    return created ? created->first : std::string();
  }
  std::string sentence(const SessionEditError& error) { return to_string(error); }
};

TEST_F(PeopleEditTest, AnEditWritesRowJournalStampAndHistory) {
  const std::string id = create_driver("Ada", "Lovelace");
  auto edit_id = edit_people_record(c(), scope_, "driver", id, "bio", "  Fast. ", now());
  ASSERT_TRUE(edit_id);
  EXPECT_EQ(text("SELECT bio FROM drivers"), "Fast.");
  // The journal keeps the trimmed value as JSON text, hence the quotes. The base is NULL because
  // nothing from the cloud is stored for this driver yet.
  EXPECT_EQ(text("SELECT group_name || ' ' || value || ' ' || source || ' ' || base_url || ' ' || account_user_id "
                 "|| ' ' || coalesce(base, 'NULL') FROM sync_journal WHERE edit_id = '" + *edit_id + "'"),
            "bio \"Fast.\" edit https://cloud.example/api/v1 user-1 NULL");
  EXPECT_EQ(text("SELECT edit_id FROM sync_local_stamps WHERE group_name = 'bio'"), *edit_id);
  // History keeps the value that was replaced, not the new one. The driver had no bio before, so
  // the row holds null.
  EXPECT_EQ(text("SELECT value || ' ' || reason || ' ' || session_id || '|' FROM sync_history"), "null local_edit |");

  // The same value again: a journal edit and a stamp, no history row.
  ASSERT_TRUE(edit_people_record(c(), scope_, "driver", id, "bio", "Fast.", now()));
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE group_name = 'bio'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM sync_history"), 1);

  // The journal row is immutable.
  EXPECT_THROW(testkit::run_sql(c(), "UPDATE sync_journal SET value = '1'"), std::runtime_error);
}

TEST_F(PeopleEditTest, TheBaseComesFromTheCloudsImageAndRevision) {
  const std::string id = create_driver("Ada");
  testkit::run_sql(c(), "UPDATE drivers SET cloud_id = 'cloud-1'");
  ASSERT_TRUE(edit_people_record(c(), scope_, "driver", id, "bio", "a", now()));
  // A cloud id alone gives no base: until a server image is stored, there is no revision to refer
  // to.
  EXPECT_EQ(text("SELECT coalesce(base, 'NULL') FROM sync_journal WHERE group_name = 'bio'"), "NULL");

  // The image belongs to license_type only, but the revision 4 that comes with it counts for the
  // whole record.
  ASSERT_TRUE(store_server_image(c(), scope_, {"driver", "cloud-1", std::nullopt, "license_type"}, "x",
                                 json_value(R"({"edit_id":"e"})"), 4));
  // The cloud id names the record as well.
  ASSERT_TRUE(edit_people_record(c(), scope_, "driver", "cloud-1", "bio", "b", now()));
  // Two bio edits are in the journal by now, and the first has a NULL base, so the newest is
  // picked by seq. Its base carries revision 4, while its stamp is null because bio has no server
  // image of its own.
  EXPECT_EQ(text("SELECT base FROM sync_journal WHERE group_name = 'bio' ORDER BY seq DESC LIMIT 1"),
            R"({"record_revision":4,"scope":{"account_user_id":"user-1","base_url":"https://cloud.example/api/v1"},)"
            R"("stamp":null})");
  // This group does have an image, so the image's stamp goes into the base.
  ASSERT_TRUE(edit_people_record(c(), scope_, "driver", id, "license_type", "y", now()));
  EXPECT_EQ(text("SELECT json_extract(base, '$.stamp.edit_id') FROM sync_journal WHERE group_name = 'license_type'"),
            "e");
}

TEST_F(PeopleEditTest, RefusalsLeaveNothingWritten) {
  const std::string id = create_driver("Ada");
  const std::string other = create_driver("Bea");
  ASSERT_TRUE(edit_people_record(c(), scope_, "driver", other, "short_name", "BEA", now()));
  const std::string reading = create_people_record(c(), "driver_weight",
                                                   json_value(R"({"driver_id":")" + id +
                                                              R"(","recorded_on":"2024-05-01",)"
                                                              R"("weight_kg":70})"),
                                                   scope_, now())
                                  ->first;
  // Taken after the setup edits, since each of them changes the counts and the last edit marks.
  // From here on a refused call has to leave this text as it is.
  const std::string before = journal_state();

  struct Case {
    std::string type, id, group;
    json::JsonValue value;
    std::string expected;
  };
  // The name check ignores case and outer spaces, so " bea " clashes with Bea. The create group is
  // refused even with a well-formed driver value, because a record gets its create through
  // create_people_record and not through an edit.
  const Case cases[] = {
      {"driver", "nobody", "bio", "x", "session not found"},
      {"driver_weight", reading, "name", "x", "The group name does not sync from this computer yet."},
      {"driver", id, "create", driver_values("X"), "The group create does not sync from this computer yet."},
      {"driver", id, "height_cm", 150.5, "This value is not valid for the group height_cm."},
      {"driver", id, "name", json_value(R"({"first_name":" bea "})"),
       "A driver with that name already exists"},
      {"driver", id, "short_name", "bea", "BEA is already used by Bea"},
  };
  for (const Case& k : cases) {
    auto refused = edit_people_record(c(), scope_, k.type, k.id, k.group, k.value, now());
    ASSERT_FALSE(refused) << k.group;
    EXPECT_EQ(sentence(refused.error()), k.expected);
    EXPECT_EQ(journal_state(), before) << k.group;
  }

  // A refused driver takes no further edits, and the error gives the stored reason. 'Driver not
  // found' is returned as it stands, while "  too young  " is trimmed and put behind a prefix.
  testkit::run_sql(c(), "UPDATE drivers SET refused = 'Driver not found' WHERE id = '" + id + "'");
  EXPECT_EQ(sentence(edit_people_record(c(), scope_, "driver", id, "bio", "x", now()).error()), "Driver not found");
  testkit::run_sql(c(), "UPDATE drivers SET refused = '  too young  ' WHERE id = '" + id + "'");
  EXPECT_EQ(sentence(edit_people_record(c(), scope_, "driver", id, "bio", "x", now()).error()),
            "The cloud refused this driver: too young");

  // A failure at the last statement (the history row) undoes the row, the journal, the stamp and the
  // last edit marks.
  testkit::run_sql(c(), "CREATE TRIGGER no_history BEFORE INSERT ON sync_history BEGIN SELECT RAISE(ABORT, 'full'); "
                        "END");
  const std::string held = journal_state();
  // Uses the other driver, because the first one is marked refused and would be turned away before
  // any statement reached the trigger.
  auto failed = edit_people_record(c(), scope_, "driver", other, "bio", "new", now());
  ASSERT_FALSE(failed);
  // A database failure is reported as a library error with SQLite's own message, which keeps it
  // apart from a refusal that the user can act on.
  EXPECT_TRUE(failed.error().is_library());
  EXPECT_EQ(sentence(failed.error()), "sqlite: full");
  EXPECT_EQ(journal_state(), held);
  // journal_state() covers drivers by count, name, short name and archived flag but not by bio, so
  // the rollback of the edited column needs a check of its own.
  EXPECT_EQ(text("SELECT coalesce(bio, 'NULL') FROM drivers WHERE id = '" + other + "'"), "NULL");
}

TEST_F(PeopleEditTest, RenamingClearsAnAutomaticShortName) {
  const std::string id = create_driver("Ada");
  // Set by SQL, because an edit of short_name would mark it as manual, as the end of this test
  // shows.
  testkit::run_sql(c(), "UPDATE drivers SET short_name = 'ADA', short_name_source = 'auto'");
  ASSERT_TRUE(
      edit_people_record(c(), scope_, "driver", id, "name", json_value(R"({"first_name":"Ada"})"), now()));
  EXPECT_EQ(text("SELECT short_name FROM drivers"), "ADA");  // same name: kept
  // An automatic short name goes when the name really changes. Once the edit below has marked IDX
  // as manual, it outlives the change from Ida to Ola.
  ASSERT_TRUE(
      edit_people_record(c(), scope_, "driver", id, "name", json_value(R"({"first_name":"Ida"})"), now()));
  EXPECT_EQ(text("SELECT coalesce(short_name, 'NULL') FROM drivers"), "NULL");
  ASSERT_TRUE(edit_people_record(c(), scope_, "driver", id, "short_name", "IDX", now()));
  ASSERT_TRUE(
      edit_people_record(c(), scope_, "driver", id, "name", json_value(R"({"first_name":"Ola"})"), now()));
  EXPECT_EQ(text("SELECT short_name || ' ' || short_name_source || ' ' || name FROM drivers"), "IDX manual Ola");
}

TEST_F(PeopleEditTest, CreateDeleteAndReviveRoundTrip) {
  const std::string id = create_driver("  Ada ", "Lovelace");
  EXPECT_EQ(text("SELECT name || '|' || listed || '|' || archived || '|' || coalesce(short_name, 'NULL') FROM drivers"),
            "Ada Lovelace|1|0|NULL");
  // The create is journaled as a full record: fields the caller left out appear as null,
  // nationalities as an empty list and deleted as false. The keys come in alphabetical order,
  // which lets the text be compared whole.
  EXPECT_EQ(text("SELECT value FROM sync_journal WHERE group_name = 'create'"),
            R"({"age_group":null,"bio":null,"date_of_birth":null,"deleted":false,"height_cm":null,)"
            R"("license_type":null,"name":{"first_name":"Ada","last_name":"Lovelace","middle_names":null},)"
            R"("nationalities":[],"photo_url":null,"short_name":null})");
  EXPECT_EQ(count("SELECT count(*) FROM sync_local_stamps WHERE group_name = 'create'"), 1);
  // A create replaces no earlier value, so it leaves nothing in the history.
  EXPECT_EQ(count("SELECT count(*) FROM sync_history"), 0);

  // A second driver of the same name (any case, any spacing) is refused.
  auto twin = create_people_record(c(), "driver", driver_values("ada", " lovelace"), scope_, now());
  ASSERT_FALSE(twin);
  EXPECT_TRUE(twin.error().is_refused());

  auto deleted = delete_people_record(c(), scope_, "driver", id, now());
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->kind, PeopleDeleteOutcome::Kind::deleted);
  // The delete only flips the flags to listed 0 and archived 1. The row has to stay, since the
  // revive below finds it again by name.
  EXPECT_EQ(text("SELECT listed || archived FROM drivers"), "01");
  // A repeated delete succeeds with its own outcome, so a caller can tell it from the first
  // without handling an error.
  EXPECT_EQ(delete_people_record(c(), scope_, "driver", id, now())->kind, PeopleDeleteOutcome::Kind::already_deleted);

  // Still a conflict for a create; a revive brings the archived driver back with the new values.
  EXPECT_FALSE(create_people_record(c(), "driver", driver_values("Ada", "Lovelace"), scope_, now()));
  // An archived driver still takes edits. This bio is the value that the revive must not lose.
  ASSERT_TRUE(edit_people_record(c(), scope_, "driver", id, "bio", "kept", now()));
  json::JsonValue values = driver_values("ADA", "lovelace");
  // A blank bio in the revive's values does not wipe the stored one, so "kept" survives. The
  // license type is filled in, and the name takes the new spelling even though it matched without
  // regard to case.
  values.as_object()->insert_or_assign("bio", "");
  values.as_object()->insert_or_assign("license_type", "pro");
  auto revived = revive_driver(c(), values, scope_, now());
  ASSERT_TRUE(revived);
  EXPECT_EQ(*revived, id);
  EXPECT_EQ(text("SELECT listed || archived || ' ' || bio || ' ' || license_type || ' ' || name FROM drivers"),
            "10 kept pro ADA lovelace");
  // When no driver of that name exists, the revive succeeds with an empty result and not an error.
  // In the next check the driver is listed again, so there is nothing archived to bring back and
  // the call is refused.
  EXPECT_EQ(revive_driver(c(), driver_values("Nobody"), scope_, now()).value(), std::nullopt);
  EXPECT_TRUE(revive_driver(c(), driver_values("Ada", "Lovelace"), scope_, now()).error().is_refused());

  // Creating a kart profile and a weight reading, with their refusals.
  auto kart = create_people_record(c(), "kart_profile", json_value(R"({"name":" Tony ","chassis":"KZ"})"),
                                   scope_, now());
  ASSERT_TRUE(kart);
  EXPECT_EQ(text("SELECT name || ' ' || chassis || ' ' || listed FROM kart_profiles"), "Tony KZ 1");
  EXPECT_EQ(delete_people_record(c(), scope_, "kart_profile", kart->first, now())->kind,
            PeopleDeleteOutcome::Kind::deleted);
  EXPECT_EQ(delete_people_record(c(), scope_, "kart_profile", kart->first, now())->kind,
            PeopleDeleteOutcome::Kind::already_deleted);
  // The name alone would do, but the extra key makes the whole value invalid, and the error names
  // the create group rather than the key.
  EXPECT_EQ(sentence(create_people_record(c(), "kart_profile", json_value(R"({"name":"x","create":1})"),
                                          scope_, now())
                         .error()),
            "This value is not valid for the group create.");
  EXPECT_EQ(sentence(create_people_record(c(), "session", json_value("{}"), scope_, now()).error()),
            "The record type session does not sync from this computer yet.");
}

TEST_F(PeopleEditTest, WeightReadingsOfADay) {
  const std::string driver = create_driver("Ada");
  // Makes old-id another name for the driver under this account, so the calls below can be given
  // either id.
  testkit::run_sql(c(), "INSERT INTO people_aliases (base_url, account_user_id, record_type, alias_id, id) VALUES "
                        "('https://cloud.example/api/v1', 'user-1', 'driver', 'old-id', '" + driver + "')");
  // Creates, changes or revives the driver's one reading of that day and returns its id. The alias
  // is resolved first, the day is trimmed and the weight is rounded to two decimals, so 72.456 is
  // stored as 72.46.
  auto first = journal_weight_reading(c(), scope_, "old-id", 72.456, " 2024-05-01 ", now());
  ASSERT_TRUE(first) << to_string(first.error());
  EXPECT_EQ(text("SELECT driver_id || ' ' || recorded_on || ' ' || weight_kg FROM driver_weight_readings"),
            driver + " 2024-05-01 72.46");
  // The journaled value names the driver by its real id, not by the alias the caller used.
  EXPECT_EQ(text("SELECT json_extract(value, '$.driver_id') FROM sync_journal WHERE record_type = 'driver_weight'"),
            driver);

  // The same weight makes no edit; a deleted reading is revived and changed.
  const std::int64_t edits = count("SELECT count(*) FROM sync_journal");
  // 72.46 equals the stored weight after rounding, so the call returns the existing id and
  // journals nothing.
  EXPECT_EQ(journal_weight_reading(c(), scope_, driver, 72.46, "2024-05-01", now()).value(), *first);
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal"), edits);
  ASSERT_TRUE(delete_people_record(c(), scope_, "driver_weight", *first, now()));
  // The id is the same as before the deletion: the row is brought back with the new weight, not
  // replaced by a second one for that day.
  EXPECT_EQ(journal_weight_reading(c(), scope_, driver, 80, "2024-05-01", now()).value(), *first);
  EXPECT_EQ(text("SELECT deleted || ' ' || weight_kg FROM driver_weight_readings"), "0 80.0");

  // A create on that day is refused; a refused reading is replaced by a new one.
  auto twin = create_people_record(
      c(), "driver_weight",
      json_value(R"({"driver_id":")" + driver + R"(","recorded_on":"2024-05-01","weight_kg":1})"), scope_,
      now());
  EXPECT_EQ(sentence(twin.error()), "A weight reading on that date already exists.");
  testkit::run_sql(c(), "UPDATE driver_weight_readings SET refused = 'no'");
  // Unlike a deleted reading, a refused one is not reused. The old row goes and a new id takes its
  // place, which is why the count stays at 1.
  auto fresh = journal_weight_reading(c(), scope_, driver, 81, "2024-05-01", now());
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, *first);
  EXPECT_EQ(count("SELECT count(*) FROM driver_weight_readings"), 1);

  const std::string before = journal_state();
  // A day without zero padding, a null and a blank text are each invalid input. Neither these nor
  // the unknown driver below may leave a trace in the tables.
  for (const json::JsonValue& day : {json::JsonValue("2024-5-1"), json::JsonValue(), json::JsonValue("  ")}) {
    EXPECT_TRUE(journal_weight_reading(c(), scope_, driver, 70, day, now()).error().is_invalid());
  }
  EXPECT_TRUE(journal_weight_reading(c(), scope_, "nobody", 70, "2024-05-02", now()).error().is_not_found());
  EXPECT_EQ(journal_state(), before);
}

TEST_F(PeopleEditTest, PendingEditsUnderEveryIdOfARecord) {
  const std::string id = create_driver("Ada");
  testkit::run_sql(c(), "INSERT INTO people_aliases (base_url, account_user_id, record_type, alias_id, id) VALUES "
                        "('https://cloud.example/api/v1', 'user-1', 'driver', 'old-id', '" + id + "')");
  // Writes the journal row under the id it is given, without resolving the alias. That leaves an
  // edit of this driver filed under old-id.
  ASSERT_TRUE(journal_people_value(c(), scope_, "driver", "old-id", "bio", "under the alias", now()));
  ASSERT_TRUE(edit_people_record(c(), scope_, "driver", id, "bio", "x", now()));
  auto pending = list_pending_people_edits(c(), scope_, "driver", id).value();
  // The driver's create, the edit under the alias and the edit under its own id, oldest first. A
  // lookup by the real id alone would miss the second.
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].group_name, "create");
  EXPECT_EQ(pending[1].record_id, "old-id");
  EXPECT_EQ(pending[2].value, json::JsonValue("x"));
  EXPECT_TRUE(has_pending_people_group_edit(c(), scope_, "driver", id, "bio").value());
  EXPECT_FALSE(has_pending_people_group_edit(c(), scope_, "driver", id, "height_cm").value());
  // A session is not a people record, so the answer is an empty value and not an error.
  EXPECT_EQ(read_people_record_refused(c(), scope_, "session", id).value(), std::nullopt);
}

// Deleting a person whose create the cloud refused removes it for good. Its references are cleared
// where this account owns them: sessions of this account or of none, and logger assignments that
// no other account could still mean. Its own journal rows stay.
TEST_F(PeopleEditTest, RemovingARefusedPersonClearsOnlyThisAccountsReferences) {
  struct Case {
    std::string_view type;
    std::string_view column;
    json::JsonValue values;
  };
  // Both rounds share one library. The ids of the seeded rows start with the type, so the second
  // round's checks do not pick up rows of the first.
  const Case cases[] = {{"kart_profile", "kart_profile_id", json_value(R"({"name":"Tony"})")},
                        {"driver", "driver_id", driver_values("Ada")}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    const std::string t(k.type);
    auto created = create_people_record(c(), k.type, k.values, scope_, now());
    ASSERT_TRUE(created);
    const std::string id = created->first;
    // The table name is the type plus an s, which gives kart_profiles and drivers.
    testkit::run_sql(c(), "UPDATE " + t + "s SET refused = 'too young' WHERE id = '" + id + "'");
    const std::string_view person = id;
    // Three sessions point at the person: one with a cloud id that this account knows, one without
    // a cloud id, and one whose cloud id belongs to another account.
    testkit::seed_session(c(), t + "-own", {{k.column, person}, {"cloud_id", "c-own-" + t}});
    testkit::seed_session(c(), t + "-local", {{k.column, person}});
    testkit::seed_session(c(), t + "-other", {{k.column, person}, {"cloud_id", "c-other-" + t}});
    // These rows decide who owns a session: c-own is recorded for user-1 and c-other for user-2.
    // Only the latter must keep its reference.
    testkit::run_sql(c(), "INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, "
                          "record_revision) VALUES ('https://cloud.example/api/v1', 'user-1', 'session', 'c-own-" +
                              t + "', 1), ('https://cloud.example/api/v1', 'user-2', 'session', 'c-other-" + t +
                              "', 1)");
    // The old updated_at lets the check below see that clearing the reference also renews the
    // row's time.
    testkit::run_sql(c(), "INSERT INTO device_assignments (id, device_kind, device_serial, driver_name, " +
                              std::string(k.column) + ", valid_from, updated_at) VALUES ('da-" + t +
                              "', 'mychron', '1234', 'Ada', '" + id + "', '2024-01-01', '2000-01-01T00:00:00.000Z')");
    const std::string own_edits = "SELECT count(*) FROM sync_journal WHERE record_id = '" + id + "'";
    const std::int64_t edits = count(own_edits);
    ASSERT_GT(edits, 0);

    auto deleted = delete_people_record(c(), scope_, k.type, id, now());
    ASSERT_TRUE(deleted) << to_string(deleted.error());
    EXPECT_EQ(deleted->kind, PeopleDeleteOutcome::Kind::removed_because_refused);
    EXPECT_EQ(count("SELECT count(*) FROM " + t + "s WHERE id = '" + id + "'"), 0);
    // Sorted by id, the rows come as local, other, own, so the expected text follows that order
    // and not the order of seeding.
    EXPECT_EQ(text("SELECT group_concat(id || '=' || coalesce(" + std::string(k.column) +
                   ", 'NULL'), ' ') FROM (SELECT * FROM sessions WHERE id LIKE '" + t + "-%' ORDER BY id)"),
              t + "-local=NULL " + t + "-other=" + id + " " + t + "-own=NULL");
    EXPECT_EQ(text("SELECT coalesce(" + std::string(k.column) + ", 'NULL') || ' ' || (updated_at > '2000-01-02') "
                   "FROM device_assignments WHERE id = 'da-" + t + "'"),
              "NULL 1");
    // Removing the person adds no delete edit and takes none of its journal rows away.
    EXPECT_EQ(count(own_edits), edits);
  }
}

// A refused driver's weight readings go first: their pending edits leave the journal as refused with
// the driver's sentence. A logger assignment keeps an id that another account still knows.
TEST_F(PeopleEditTest, RemovingARefusedDriverRefusesItsReadingsAndKeepsSharedAssignments) {
  const std::string driver = create_driver("Ada");
  auto reading = journal_weight_reading(c(), scope_, driver, 70, "2024-05-01", now());
  ASSERT_TRUE(reading);
  // Has to run before the insert below. With no WHERE clause it would otherwise mark the other
  // account's driver as refused too.
  testkit::run_sql(c(), "UPDATE drivers SET refused = 'too young'");
  // The same id under another account, so a removal that matched by id alone would take both rows.
  testkit::run_sql(c(), "INSERT INTO drivers (id, base_url, account_user_id, name) VALUES ('" + driver +
                            "', 'https://cloud.example/api/v1', 'user-2', 'Ada')");
  testkit::run_sql(c(), "INSERT INTO device_assignments (id, device_kind, device_serial, driver_name, driver_id, "
                        "valid_from) VALUES ('da', 'mychron', '1234', 'Ada', '" + driver + "', '2024-01-01')");

  auto deleted = delete_people_record(c(), scope_, "driver", driver, now());
  ASSERT_TRUE(deleted) << to_string(deleted.error());
  EXPECT_EQ(deleted->kind, PeopleDeleteOutcome::Kind::removed_because_refused);
  EXPECT_EQ(count("SELECT count(*) FROM driver_weight_readings"), 0);
  // The reading's create was still pending. It leaves the journal and turns up in the history with
  // the reason refused and the driver's sentence as its note, so the lost edit can still be
  // explained.
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE record_type = 'driver_weight'"), 0);
  EXPECT_EQ(text("SELECT group_concat(group_name || ' ' || reason || ' ' || note, '|') FROM sync_history WHERE "
                 "record_type = 'driver_weight' AND record_id = '" + *reading + "'"),
            "create refused The cloud refused this driver: too young");
  // The driver's own create stays in the journal, unlike that of its reading.
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE record_type = 'driver' AND record_id = '" + driver + "'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM drivers"), 1);  // the other account's
  // The row of user-2 still carries this id, so clearing the assignment would cut a link that the
  // other account may rely on.
  EXPECT_EQ(text("SELECT driver_id FROM device_assignments"), driver);
}

}  // namespace
}  // namespace corvale_core::library::journal
