/*
 * Checks how journal edits are turned into the form that is pushed, how their rows are read back
 * and bound to an account, and how server images and feed kinds are stored. The first tests work
 * on edits built in memory and compare the exact JSON text. The later ones write rows by SQL, read
 * them through the library and look at the tables again. Small rules such as the equality of
 * session values and the parsing of feed times are checked in between.
 */
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "journal_fixture.hpp"
#include "library/journal/edit_rows.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/session_values.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_core::library::journal {
namespace {

using corvale_core::record_checks::json_value;

// Leaves the record id, the session cloud id and the bases unset, so each test fills in just what
// its kind of edit needs. The scope is set, because a base is compared with it.
JournalEdit edit(std::string_view group, std::string_view record_type) {
  JournalEdit e;
  e.edit_id = "e1";
  e.group_name = group;
  e.record_type = record_type;
  e.value = "v";
  e.evidence = TimeEvidence{5, std::nullopt, std::nullopt, std::nullopt};
  e.scope = Scope{"https://x", "u"};
  return e;
}

TEST(PushForm, SessionLapAndPeopleEdits) {
  JournalEdit session = edit("label", "session");
  session.session_cloud_id = "C";
  // The keys stand in alphabetical order at every level, and evidence that is not known is written
  // as null instead of left out. The record id of a session edit is the session's cloud id.
  EXPECT_EQ(json::write_value(*serialize_pending_edit(session)),
            R"({"edit_id":"e1","group":"label","record_id":"C","record_type":"session","time":{"boot_id":null,)"
            R"("measurement":null,"monotonic_ms":null,"wall_ms":5},"value":"v"})");
  // Without a cloud id the server has no record to address, so there is no form at all.
  session.session_cloud_id.reset();
  EXPECT_EQ(serialize_pending_edit(session), std::nullopt);

  // The group 'lap_role:L' is taken apart: L becomes the record id and lap_role the group, while
  // the cloud id moves to session_id. An edit without a lap description sends null for it.
  JournalEdit lap = edit("lap_role:L", "lap");
  lap.session_cloud_id = "C";
  // Evidence set for sending takes the place of the edit's own, so the form carries 9 and not 5.
  lap.sent_evidence = TimeEvidence{9, std::nullopt, std::nullopt, std::nullopt};
  const json::JsonObject lap_form = *serialize_pending_edit(lap);
  EXPECT_EQ(*lap_form.find("record_id"), json::JsonValue("L"));
  EXPECT_EQ(*lap_form.find("session_id"), json::JsonValue("C"));
  EXPECT_EQ(*lap_form.find("group"), json::JsonValue("lap_role"));
  EXPECT_EQ(*lap_form.find("lap"), json::JsonValue());
  EXPECT_EQ(*lap_form.find("time")->as_object()->find("wall_ms"), json::JsonValue(9));
  // An empty key after the colon is still a key. Only an edit that is not a lap role has none.
  EXPECT_EQ(edit("lap_role:", "lap").lap_role_key(), "");
  EXPECT_EQ(edit("lap_role", "session").lap_role_key(), std::nullopt);

  JournalEdit person = edit("bio", "driver");
  person.record_id = "d1";
  EXPECT_EQ(*serialize_pending_edit(person)->find("record_type"), json::JsonValue("driver"));
  // Bases that are not set are missing from the form, unlike the lap above, which is written as
  // null.
  EXPECT_EQ(serialize_pending_edit(person)->find("base"), nullptr);
  EXPECT_EQ(serialize_pending_edit(person)->find("delete_base"), nullptr);
}

TEST(PushForm, TheBaseTravelsOnlyInItsOwnScope) {
  JournalEdit person = edit("bio", "driver");
  person.record_id = "d1";
  person.base = json_value(
      R"({"record_revision":3,"scope":{"account_user_id":"u","base_url":"https://x"},"stamp":{"s":1}})");
  // The scope of the base matches the edit's, so the base is sent, with the scope itself taken
  // out.
  EXPECT_EQ(json::write_value(*serialize_pending_edit(person)->find("base")), R"({"record_revision":3,"stamp":{"s":1}})");

  // Another account makes the stored base worthless here, as its revision counts a different
  // record, so it is left out.
  person.base = json_value(
      R"({"record_revision":3,"scope":{"account_user_id":"other","base_url":"https://x"},"stamp":{"s":1}})");
  EXPECT_EQ(serialize_pending_edit(person)->find("base"), nullptr);
  // A stamp set for sending becomes the base by itself. It comes without a revision, hence the
  // null.
  person.sent_base_stamp = json_value(R"({"s":2})");
  EXPECT_EQ(json::write_value(*serialize_pending_edit(person)->find("base")), R"({"record_revision":null,"stamp":{"s":2}})");
  person.delete_base = json_value("[1]");
  EXPECT_EQ(*serialize_pending_edit(person)->find("delete_base"), json_value("[1]"));
}

// The push writes the form's head, then the evidence's text as stored and the value: the bytes of
// the whole form written at once, for every kind of stored value and evidence.
TEST(PushForm, TheTextBuiltInPartsIsTheWholeFormWritten) {
  // Picked for where two writers could part: escapes and multi-byte text, integers at both ends of
  // the 64-bit range, doubles such as 12.0 and -0.0 that could lose their form, and unsorted keys,
  // as in {"b":..,"a":..}.
  const std::string_view values[] = {
      R"("Edit 1")", R"("Łódź – Kart ⛽ 🏁")", R"("tab\t quote\" slash\\ nul\u0000 \u001f")", "null", "true",
      "0", "-7", "18446744073709551615", "-9223372036854775808", "1e300", "0.1", "12.0", "-0.0", "2.5e-7",
      R"({"lat":45.123456789,"lon":-0.5})", R"({"b":[1,2.5,"ü"],"a":{"z":null}})", "[]", "{}",
  };
  // One evidence with the wall clock alone and one with every part filled in, with a boot id
  // outside ASCII.
  const TimeEvidence evidences[] = {
      {1'700'000'000'000, std::nullopt, std::nullopt, std::nullopt},
      {-5, 12, "boot-é", Measurement{1'800'000'000'000, 1'700'000'000'000, 50'000, "boot-é"}},
  };
  // The three edits cover the optional parts of the head between them: a base and a delete base, a
  // lap with one field missing, and a stamp set for sending.
  JournalEdit session = edit("label", "session");
  session.session_cloud_id = "C";
  session.base = json_value(
      R"({"record_revision":3,"scope":{"account_user_id":"u","base_url":"https://x"},"stamp":{"edit_id":"é"}})");
  session.delete_base = json_value(R"({"own_edit_ids":["a"],"record_revision":2})");
  JournalEdit lap = edit("lap_role:L", "lap");
  lap.session_cloud_id = "C";
  lap.lap = FeedLap{2, 60'000, std::nullopt, 9};
  JournalEdit person = edit("bio", "driver");
  person.record_id = "d1";
  person.sent_base_stamp = json_value(R"({"edit_id":"s"})");
  // The edit is copied, so its value and evidence can be changed in each of the 3 * 2 * 18 = 108
  // rounds.
  for (JournalEdit form : {session, lap, person}) {
    for (const TimeEvidence& evidence : evidences) {
      for (std::string_view value : values) {
        SCOPED_TRACE(form.group_name + " " + std::string(value));
        form.value = json_value(value);
        form.sent_evidence = evidence;
        // Written by the same JSON writer as the whole form, which the text put in unchanged has
        // to match byte for byte.
        const std::string stored_evidence = json::write_value(json::to_value(evidence).value());
        EXPECT_EQ(push_form_text(*pending_edit_head(form), stored_evidence, form.value),
                  json::write_value(json::JsonValue(*serialize_pending_edit(form))));
      }
    }
  }
}

using JournalEditRowsTest = JournalTest;

TEST_F(JournalEditRowsTest, RowsReadBackToleratingUnreadableJson) {
  testkit::seed_session(c(), "s1", {{"cloud_id", "C"}});
  // The first row has a value and evidence that are not JSON, no account, and a lap without
  // file_start_ms. The second is a sound people edit without a session.
  testkit::run_sql(c(), "INSERT INTO sync_journal (edit_id, session_id, record_type, group_name, value, evidence, "
                        "source, created_at, base_url, lap) VALUES ('e1', 's1', 'lap', 'lap_role:L', 'not json', "
                        "'not json', 'edit', 't', NULL, '{\"lap_number\":2,\"lap_time_ms\":60000,\"lap_count\":9}')");
  testkit::run_sql(c(), "INSERT INTO sync_journal (edit_id, record_type, record_id, group_name, value, evidence, source, "
                        "created_at, base_url, account_user_id) VALUES ('e2', 'driver', 'd1', 'bio', '\"x\"', "
                        "'{\"wall_ms\":7,\"monotonic_ms\":null,\"boot_id\":null,\"measurement\":null}', 'edit', 't', "
                        "'https://x', 'u')");
  // The shared column list is used with the aliases j and s. The join has to be a LEFT JOIN, as
  // the people edit has no session and would drop out otherwise.
  auto statement = c().prepare("SELECT " + std::string(kJournalEditColumns) +
                               " FROM sync_journal j LEFT JOIN sessions s ON s.id = j.session_id ORDER BY j.seq");
  auto edits = statement->query({}, map_journal_edit_row).value();
  ASSERT_EQ(edits.size(), 2u);
  // Unreadable JSON becomes null, and unreadable evidence a wall clock of 0, so one bad row does
  // not stop the reading of the others.
  EXPECT_EQ(edits[0].value, json::JsonValue());
  EXPECT_EQ(edits[0].evidence.wall_ms, 0);
  EXPECT_EQ(edits[0].session_cloud_id, "C");
  EXPECT_EQ(edits[0].scope, std::nullopt);
  ASSERT_TRUE(edits[0].lap);
  EXPECT_EQ(edits[0].lap->lap_count, 9);
  // The field missing from the stored lap is written out as null.
  EXPECT_EQ(json::write_value(*serialize_pending_edit(edits[0])->find("lap")),
            R"({"file_start_ms":null,"lap_count":9,"lap_number":2,"lap_time_ms":60000})");
  EXPECT_EQ(edits[1].session_id, "");
  EXPECT_EQ(edits[1].evidence.wall_ms, 7);
  EXPECT_EQ(edits[1].scope, (Scope{"https://x", "u"}));

  // Binding happens once; a second binding leaves the edit as it is.
  const std::string ids[] = {"e1", "e2"};
  ASSERT_TRUE(bind_journal_edit_scope(c(), ids, Scope{"https://y", "v"}));
  EXPECT_EQ(text("SELECT group_concat(base_url) FROM (SELECT base_url FROM sync_journal ORDER BY seq)"),
            "https://y,https://x");
  // Even an update that sets the same base_url is refused by the database once an edit is bound,
  // so no other path can move it to another account.
  EXPECT_THROW(testkit::run_sql(c(), "UPDATE sync_journal SET base_url = base_url WHERE edit_id = 'e2'"),
               std::runtime_error);
  // Deleting the session deletes its edits; people edits stay.
  testkit::run_sql(c(), "DELETE FROM sessions");
  EXPECT_EQ(text("SELECT group_concat(edit_id) FROM sync_journal"), "e2");
}

TEST_F(JournalEditRowsTest, ServerImagesKeepTheNewestRevision) {
  const ServerImageKey key{"driver", "c1", std::nullopt, "bio"};
  // The result tells whether the image was written. Revision 5 comes after 7 and is turned away,
  // while a second image of revision 7 replaces the first.
  EXPECT_TRUE(store_server_image(c(), scope_, key, "seven", json_value(R"({"edit_id":"e"})"), 7).value());
  EXPECT_FALSE(store_server_image(c(), scope_, key, "five", nullptr, 5).value());
  EXPECT_EQ(read_server_image(c(), scope_, "driver", "c1", "bio").value()->value, json::JsonValue("seven"));
  EXPECT_EQ(read_record_revision(c(), scope_, "driver", "c1").value(), 7);
  EXPECT_TRUE(store_server_image(c(), scope_, key, "again", nullptr, 7).value());
  const ServerImage image = *read_server_image(c(), scope_, "driver", "c1", "bio").value();
  EXPECT_EQ(image, (ServerImage{"again", nullptr, 7}));
  EXPECT_TRUE(store_server_image(c(), scope_, {"driver", "c1", std::nullopt, "name"}, "n", nullptr, 9).value());
  // The record's revision is the highest over its groups: the name at 9 raises it although the bio
  // stays at 7.
  EXPECT_EQ(read_record_revision(c(), scope_, "driver", "c1").value(), 9);
  EXPECT_EQ(read_record_revision(c(), scope_, "driver", "never").value(), std::nullopt);
  // A stored value that can't be read comes back as null, and the image itself is still found.
  testkit::run_sql(c(), "UPDATE sync_server_images SET value = 'not json'");
  EXPECT_EQ(read_server_image(c(), scope_, "driver", "c1", "bio").value()->value, json::JsonValue());
}

// A stored image is replaced in place or through the insert: each way keeps the same rules.
TEST_F(JournalEditRowsTest, ServerImagesStoredInPlaceOrAnewKeepTheirRules) {
  struct Step {
    std::string_view session_cloud_id;
    std::string_view value;
    std::int64_t revision;
    bool written;
    std::string_view stored;  // the row's value, session cloud id and revision after the step
  };
  const Step steps[] = {
      {"C1", "a", 3, true, "\"a\" C1 3"},   // new
      {"C1", "b", 4, true, "\"b\" C1 4"},   // newer, in place
      {"C1", "c", 4, true, "\"c\" C1 4"},   // the same revision replaces it
      {"C1", "d", 2, false, "\"c\" C1 4"},  // older: kept
      {"C2", "e", 5, true, "\"e\" C2 5"},   // under another session cloud id
      {"C2", "f", 6, true, "\"f\" C2 6"},
  };
  // Every step uses the same record and group, so the table holds one row throughout, and the
  // query below needs no WHERE.
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.value));
    const ServerImageKey key{"session", "R1", step.session_cloud_id, "label"};
    EXPECT_EQ(store_server_image(c(), scope_, key, json::JsonValue(std::string(step.value)), nullptr, step.revision)
                  .value(),
              step.written);
    EXPECT_EQ(text("SELECT value || ' ' || session_cloud_id || ' ' || record_revision FROM sync_server_images"),
              step.stored);
  }
  EXPECT_EQ(read_record_revision(c(), scope_, "session", "R1").value(), 6);
  // A group of an older revision leaves the record's revision where it is.
  EXPECT_TRUE(store_server_image(c(), scope_, {"session", "R1", "C2", "weather"}, "wet", nullptr, 1).value());
  EXPECT_EQ(read_record_revision(c(), scope_, "session", "R1").value(), 6);
}

TEST(SessionGroups, ValueEquality) {
  // The track id decides when both sides have one, and names are compared without the spaces
  // around them. An id never equals a name of the same text. A value that is no object is unequal
  // even to itself, while two nulls are equal.
  EXPECT_TRUE(session_values_equal("track", json_value(R"({"track_id":"t","track_name":"A"})"),
                                   json_value(R"({"track_id":"t"})")));
  EXPECT_TRUE(session_values_equal("track", json_value(R"({"track_name":" A "})"),
                                   json_value(R"({"track_name":"A"})")));
  EXPECT_FALSE(
      session_values_equal("track", json_value(R"({"track_id":"t"})"), json_value(R"({"track_name":"t"})")));
  EXPECT_FALSE(session_values_equal("track", "x", "x"));
  EXPECT_TRUE(session_values_equal("track", nullptr, nullptr));
  // A difference of 0.5e-12 counts as equal and one of 2e-12 does not. A missing offset equals an
  // offset of zero.
  EXPECT_TRUE(session_values_equal("gps_offset", json_value(R"({"lat":1e-12,"lon":0})"),
                                   json_value(R"({"lat":1.5e-12,"lon":0})")));
  EXPECT_FALSE(session_values_equal("gps_offset", json_value(R"({"lat":0,"lon":0})"),
                                    json_value(R"({"lat":2e-12,"lon":0})")));
  EXPECT_TRUE(session_values_equal("gps_offset", nullptr, json_value(R"({"lat":0,"lon":0})")));
  // Here null is not 0, and the integer 1500 is not the double 1500.0. The driver weight below is
  // looser and takes 70 and 70.0 as equal.
  EXPECT_TRUE(session_values_equal("clock_offset", 1500, 1500));
  EXPECT_FALSE(session_values_equal("clock_offset", 1500, 1500.0));
  EXPECT_FALSE(session_values_equal("clock_offset", nullptr, 0));
  EXPECT_TRUE(session_values_equal("setup_driver_weight", json_value(R"({"driver_weight_kg":70})"),
                                   json_value(R"({"driver_weight_kg":70.0})")));
  EXPECT_FALSE(session_values_equal("label", 1, 1.0));
}

TEST(SessionGroups, FeedKinds) {
  EXPECT_EQ(join_with_commas(people_feed_record_types({FeedKindsChoice::Kind::all_but_tombstones, {}})),
            "driver,kart_profile,driver_weight,track_log_entry");
  // The order is fixed by the library and not by the request, so driver comes first although it
  // was listed last.
  EXPECT_EQ(join_with_commas(people_feed_record_types({FeedKindsChoice::Kind::listed, {"people_tombstone", "driver"}})),
            "driver,people_tombstone");
  EXPECT_EQ(parse_feed_time("+12"), 12);
  // The lowest 64-bit number is accepted, so the digits can't be read as a positive number and
  // negated afterwards. The bad value 9223372036854775808 is one above the highest.
  EXPECT_EQ(parse_feed_time("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  for (std::string_view bad : {"", "-", "+", "1x", "+-1", "9223372036854775808"}) {
    EXPECT_EQ(parse_feed_time(bad), std::nullopt) << bad;
  }
}

TEST_F(JournalEditRowsTest, RecordedFeedKinds) {
  // The settings key holds the base URL and the user id, so each account has its own recorded
  // kinds.
  const std::string kinds = "SELECT value FROM settings WHERE key = 'sync_kinds https://cloud.example/api/v1 user-1'";
  const std::string tried =
      "SELECT coalesce((SELECT value FROM settings WHERE key = 'sync_kinds_tried https://cloud.example/api/v1 "
      "user-1'), 'none')";
  // Without a list of requested kinds, the answered kinds are recorded along with the time of the
  // try, 77.
  ASSERT_TRUE(record_feed_kinds(c(), scope_, std::nullopt,
                                std::vector<std::string>{"driver", "kart_profile", "driver_weight"}, 77));
  EXPECT_EQ(text(kinds), "driver,kart_profile,driver_weight");
  EXPECT_EQ(text(tried), "77");
  // When the request named its kinds, the answer is recorded and the time of the earlier try is
  // removed.
  ASSERT_TRUE(record_feed_kinds(c(), scope_, std::vector<std::string>{"driver"}, std::vector<std::string>{"driver"}, 78));
  EXPECT_EQ(text(kinds), "driver");
  EXPECT_EQ(text(tried), "none");
  // An answer of driver_weight alone is not recorded as a list. The kinds setting holds the time
  // of the try instead.
  ASSERT_TRUE(record_feed_kinds(c(), scope_, std::nullopt, std::vector<std::string>{"driver_weight"}, 79));
  EXPECT_EQ(text(kinds), "tried 79");
}

TEST_F(JournalEditRowsTest, SessionHelpers) {
  testkit::seed_session(c(), "a", {{"cloud_id", "old"}, {"created_at", "2024-01-01T00:00:00Z"}});
  testkit::seed_session(c(), "b", {{"cloud_id", "old"}, {"created_at", "2024-02-01T00:00:00Z"}});
  // Two sessions share the cloud id and b, the one created later, is answered. The same call then
  // finds neither, so it is no plain read and must not be repeated for its result.
  EXPECT_EQ(find_session_by_cloud_id(c(), "old", "new").value(), "b");
  EXPECT_EQ(find_session_by_cloud_id(c(), "old", "new").value(), std::nullopt);

  // The name from the device replaces the pilot text typed in before, and the source is set to
  // match.
  testkit::seed_session(c(), "p", {{"device_id", "SN1"}, {"rcr_name", "Racer"}, {"session_date", "2024-05-01"},
                                   {"pilot", "Manual"}});
  ASSERT_TRUE(rederive_session_pilot(c(), "p"));
  EXPECT_EQ(text("SELECT pilot || ' ' || pilot_source FROM sessions WHERE id = 'p'"), "Racer device");

  EXPECT_FALSE(has_pending_session_edit(c(), "p", "label").value());
  // One call changes the session's label and writes the waiting edit, so the library and the
  // journal agree.
  auto edit_id = edit_session_group(c(), "p", "label", "Heat", now());
  ASSERT_TRUE(edit_id);
  EXPECT_TRUE(has_pending_session_edit(c(), "p", "label").value());
  EXPECT_EQ(text("SELECT label FROM sessions WHERE id = 'p'"), "Heat");
  // With no account stored the edit has no base_url yet, and it can be bound to one later.
  EXPECT_EQ(text("SELECT coalesce(base_url, 'NULL') || ' ' || record_type FROM sync_journal"), "NULL session");
  // An unknown group is invalid and an unknown session is not found, so a caller can tell the two
  // apart.
  EXPECT_EQ(edit_session_group(c(), "p", "wheels", 1, now()).error().is_invalid(), true);
  EXPECT_TRUE(edit_session_group(c(), "nope", "label", "x", now()).error().is_not_found());
}

}  // namespace
}  // namespace corvale_core::library::journal
