/*
 * Pins down how stored or received JSON becomes typed values, and what happens when it does not
 * fit. The fixture tests write rows into the sync tables and read them back per server and
 * account, while the others feed JSON text straight to the helpers. The helpers differ in
 * strictness: some turn a misfit into null or nothing, some skip the item, and some refuse the
 * whole value with a message. A caller relies on that difference, so a change in strictness shows
 * up here.
 */
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "library/people_pull_page.hpp"
#include "library/record_helpers.hpp"
#include "library/settings.hpp"
#include "library/track_log_edits.hpp"
#include "library/values.hpp"
#include "library_fixture.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_core::library {
namespace {

using corvale_core::record_checks::json_text;
using corvale_core::record_checks::json_value;

class TrackLogEdits : public LibraryTest {
 protected:
  // The creation time is made from the edit id, so E2 carries "T-E2" and a mix-up between edits
  // would show. Server and record type are fixed; the account can vary.
  void edit(std::string_view edit_id, std::string_view record, std::string_view group, std::string_view value,
            std::string_view account = "u1") {
    testkit::insert_row(c(), "sync_journal",
                        {{"edit_id", edit_id},
                         {"record_type", "track_log_entry"},
                         {"record_id", record},
                         {"group_name", group},
                         {"value", value},
                         {"evidence", "{}"},
                         {"source", "edit"},
                         {"created_at", std::string("T-") + std::string(edit_id)},
                         {"base_url", "b"},
                         {"account_user_id", account}});
  }
};

TEST_F(TrackLogEdits, GroupedByEntryInGroupThenJournalOrder) {
  // A journal without edits is a success with an empty map, not an error.
  auto empty = read_journal_edits_of_type(c(), "b", "u1");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->edits.empty());
  EXPECT_EQ(empty->device_id, "");

  // The edits are written out of their expected order on purpose: "create" comes after a "time"
  // edit here but has to be read before it.
  edit("E1", "r1", "time", "{\"person_time\":\"10:00\"}");
  edit("E2", "r1", "create", "not json");
  edit("E3", "r1", "time", "1");
  edit("E4", "r2", "tag", "\"x\"");
  edit("E5", "r1", "tag", "null", "u2");  // another account
  ASSERT_TRUE(set_setting(c(), "device_id", "D1"));

  auto read = read_journal_edits_of_type(c(), "b", "u1");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->device_id, "D1");
  ASSERT_EQ(read->edits.size(), 2u);
  const auto& r1 = read->edits.at("r1");
  // E1, E2 and E3. The edit E5 has the same record id but belongs to u2, and would make it four.
  ASSERT_EQ(r1.size(), 3u);
  // The leading 2 matches E2 being the second row written. An unreadable value does not drop the
  // edit, which keeps its place with null.
  EXPECT_EQ(r1[0], (TrackLogEdit{2, "E2", "create", "T-E2", nullptr}));  // not JSON: null
  EXPECT_EQ(r1[1].edit_id, "E1");
  // Within one group the journal order holds, so E3 follows E1.
  EXPECT_EQ(r1[2].edit_id, "E3");
  EXPECT_EQ(r1[2].value, json::JsonValue(1));
  EXPECT_EQ(read->edits.at("r2")[0].group_name, "tag");

  // The stamp joins the device id, which is read once for all edits, with the id and time of a
  // single edit.
  EXPECT_EQ(json_text(edit_stamp_json(read->device_id, r1[0].edit_id, r1[0].created_at)),
            "{\"edit_device\":\"D1\",\"edit_id\":\"E2\",\"edit_time\":\"T-E2\"}");
}

TEST_F(TrackLogEdits, RecordHelpersReadStoredWeightFacts) {
  // The values are JSON texts, so the date is stored with its quotes, and the 7 below is a number.
  testkit::insert_row(c(), "sync_server_images",
                      {{"base_url", "b"}, {"account_user_id", "u1"}, {"record_type", "driver_weight"},
                       {"record_id", "w1"}, {"group_name", "fact:recorded_on"}, {"value", "\"2024-05-01\""},
                       {"record_revision", 1}});
  testkit::insert_row(c(), "sync_server_images",
                      {{"base_url", "b"}, {"account_user_id", "u1"}, {"record_type", "driver_weight"},
                       {"record_id", "w1"}, {"group_name", "fact:driver_id"}, {"value", "7"},
                       {"record_revision", 1}});
  EXPECT_EQ(*read_stored_weight_fact(c(), "b", "u1", "w1", "fact:recorded_on"), "2024-05-01");
  // A fact that is not text reads as absent, just like the row missing for u2 below; the caller
  // cannot tell the two apart.
  EXPECT_EQ(*read_stored_weight_fact(c(), "b", "u1", "w1", "fact:driver_id"), std::nullopt);
  EXPECT_EQ(*read_stored_weight_fact(c(), "b", "u2", "w1", "fact:recorded_on"), std::nullopt);
}

TEST(RecordJsonHelpers, TextsNamesAndNationalities) {
  EXPECT_EQ(text_of_json_value(json_value("\"42\"")), "42");
  // A number is not converted to its digits; only a JSON string counts as text.
  EXPECT_EQ(text_of_json_value(json_value("42")), std::nullopt);
  EXPECT_EQ(text_of_json_value(json_value("null")), std::nullopt);
  const auto object = *json_value("{\"a\":\"x\",\"b\":1}").as_object();
  EXPECT_EQ(text_member_of_json_object(object, "a"), "x");
  // A member of another type and a missing member give the same answer.
  EXPECT_EQ(text_member_of_json_object(object, "b"), std::nullopt);
  EXPECT_EQ(text_member_of_json_object(object, "c"), std::nullopt);

  const auto name =
      *json_value("{\"first_name\":\"Ann\",\"middle_names\":null,\"last_name\":42}").as_object();
  EXPECT_EQ(*read_name_member(name, "first_name"), "Ann");
  // Null is a valid way to have no such name, whereas the number below is an error that names the
  // group.
  EXPECT_EQ(*read_name_member(name, "middle_names"), std::nullopt);
  EXPECT_EQ(read_name_member(name, "last_name").error(), "This value is not valid for the group name.");

  // Entries are trimmed, and those with nothing left are dropped. Order and duplicates stay: " it
  // ", "fr" and "it" give it, fr, it.
  EXPECT_EQ(*nationalities_list_value(json_value("[\" it \",\"\",\"  \",\"fr\",\"it\"]")),
            (std::vector<std::string>{"it", "fr", "it"}));
  EXPECT_TRUE(nationalities_list_value(json_value("null"))->empty());
  // One entry that is not text refuses the whole list; it is not skipped like a blank one.
  for (const char* bad : {"[\"it\", 3]", "\"it\"", "{}"}) {
    EXPECT_EQ(nationalities_list_value(json_value(bad)).error(),
              "This value is not valid for the group nationalities.");
  }
}

TEST(RecordJsonHelpers, EditIdsSidesAndTruth) {
  const auto object = *json_value("{\"edit_id\":\"E1\",\"n\":1}").as_object();
  EXPECT_TRUE(edit_id_matches(object, "E1"));
  EXPECT_FALSE(edit_id_matches(object, "E2"));
  EXPECT_FALSE(edit_id_matches(*json_value("{\"edit_id\":1}").as_object(),
                               json_value("1.0")));  // integer and real differ
  // A missing edit_id does not equal null. Otherwise a record without a stamp would match an edit
  // that has no id.
  EXPECT_FALSE(edit_id_matches(*json_value("{}").as_object(), nullptr));
  EXPECT_EQ(conflict_side_from_this_computer("T", 5), (ConflictSide{"this_mac", "T", 5}));
  // The answer follows the first item and needs the boolean true; the text "true" and the number 1
  // do not count. The second item is false where the answer is yes and true where it is no, so it
  // has no part in it.
  EXPECT_TRUE(is_json_true({true, false}));
  EXPECT_FALSE(is_json_true({"true", true}));
  EXPECT_FALSE(is_json_true({1, true}));
}

TEST(RecordJsonHelpers, RecordAnswers) {
  auto answer = read_record_answer(
      json_value("{\"cloud_id\":\"c1\",\"groups\":{\"bio\":{\"value\":\"x\"}},\"facts\":0}"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->cloud_id, "c1");
  EXPECT_EQ(json_text(*answer->groups), "{\"bio\":{\"value\":\"x\"}}");
  // Facts may be any JSON value, even 0, while groups must be an object and cloud_id a text.
  EXPECT_EQ(answer->facts, json::JsonValue(0));
  EXPECT_EQ(answer->code, std::nullopt);

  // A missing member and a null one read alike, as an answer with nothing set.
  EXPECT_EQ(read_record_answer(json_value("{}")), RecordAnswer{});
  EXPECT_EQ(read_record_answer(json_value("{\"facts\":null,\"code\":null}")), RecordAnswer{});
  // An answer may also be an array, read by position: cloud_id, groups, facts, code.
  EXPECT_EQ(read_record_answer(json_value("[null, null, false, \"purged_driver\"]"))->code, "purged_driver");
  // A member of the wrong type refuses the whole answer, as does an array of five items or a bare
  // text or number.
  for (const char* bad : {"{\"groups\":[]}", "{\"cloud_id\":3}", "[1]", "[null,null,null,null,null]", "\"x\"", "7"}) {
    EXPECT_EQ(read_record_answer(json_value(bad)), std::nullopt) << bad;
  }
}

TEST(PeoplePullPage, ReadsWhatReadsAndSkipsTheRest) {
  auto page = read_people_pull_page(json_value(R"({
    "kinds": ["driver", 3, "kart_profile"],
    "records": [
      {"record_type": "driver", "record_id": "d1", "facts": {"v": 1}},
      {"record_type": "driver", "record_id": "d1", "facts": {"v": 2}},
      {"record_type": "driver", "record_id": "d2", "facts": []},
      {"record_type": "driver", "record_id": 3, "facts": {}},
      {"record_type": "a_first", "record_id": "z", "facts": {}},
      "not a record"],
    "record_tombstones": [
      {"record_type": "driver", "record_id": "d9", "deleted_at": "D", "purged_at": "P"},
      {"record_type": "driver", "record_id": "d8", "deleted_at": "D"},
      ["kart_profile", "k1", "D2", "P2"]],
    "other": 1})"));
  // The 3 is left out and the kinds around it are kept in order.
  EXPECT_EQ(page.kinds, (std::vector<std::string>{"driver", "kart_profile"}));
  // Of six entries two remain: the two for d1 share a key, and facts that are a list, a numeric
  // record_id and a bare text are skipped.
  ASSERT_EQ(page.records.size(), 2u);
  // Records are held sorted by type and id, so "a_first" leads although it was listed after the
  // drivers.
  EXPECT_EQ(page.records.begin()->first.first, "a_first");
  // When a record is repeated the later entry replaces the earlier one.
  EXPECT_EQ(json_text(page.records.at({"driver", "d1"})), "{\"v\":2}");
  // d8 is skipped because it has no purged_at. A tombstone may also be an array in the order type,
  // id, deleted, purged.
  EXPECT_EQ(page.tombstones, (std::vector<FeedRecordTombstone>{{"driver", "d9", "D", "P"},
                                                               {"kart_profile", "k1", "D2", "P2"}}));

  auto bare = read_people_pull_page(json_value("{\"kinds\":[]}"));
  // An empty list is kept apart from a missing one, which reads as nullopt below.
  EXPECT_EQ(bare.kinds, std::vector<std::string>{});
  EXPECT_EQ(read_people_pull_page(json_value("{}")).kinds, std::nullopt);
  // A page of the wrong shape gives an empty page and no error.
  auto wrong = read_people_pull_page(json_value("[1,2]"));
  EXPECT_EQ(wrong.kinds, std::nullopt);
  EXPECT_TRUE(wrong.records.empty() && wrong.tombstones.empty());
}

TEST(LibraryValues, EntryValuesOffsetsAndMarkers) {
  // All seven keys are written in alphabetical order, including those whose value is null.
  EXPECT_EQ(json_text(track_log_entry_values_json(std::nullopt, {1, "a"}, "t", nullptr, false)),
            "{\"confirm\":null,\"facts\":{},\"pair\":null,\"place\":null,\"tag\":false,\"time\":\"t\","
            "\"values\":[1,\"a\"]}");

  // A missing offset counts as zero. A remainder as small as -0.0000000005 degrees becomes 0,
  // while the 1e-9 below is kept.
  EXPECT_EQ(sum_gps_offsets(GpsShift{0.00001, -0.0000000005}, std::nullopt), (GpsShift{0.00001, 0}));
  EXPECT_EQ(sum_gps_offsets(std::nullopt, std::nullopt), (GpsShift{0, 0}));
  EXPECT_EQ(sum_gps_offsets(GpsShift{1e-9, 1}, GpsShift{0, -1}), (GpsShift{1e-9, 0}));

  EXPECT_EQ(new_move_record("/a", "/b"), (MoveRecord{"/a", "/b", "copying"}));
  // Each flag fills its own place. The second and third share the word "spike", so the place tells
  // them apart, not the text.
  EXPECT_EQ(telemetry_marker_texts(true, false, true), (TelemetryMarkerTexts{"spin/lock-up", std::nullopt, "spike"}));
  EXPECT_EQ(telemetry_marker_texts(false, true, false), (TelemetryMarkerTexts{std::nullopt, "spike", std::nullopt}));

  const std::vector<LapTime> laps{{"racing", 0}, {"racing", 61234}, {"racing", 60987}, {"out_lap", 45000},
                                  {"Racing", 1000}};
  // A time of 0 counts as no time, and the quicker 45000 and 1000 are passed over because their
  // types are not exactly "racing". That leaves 61234 and 60987.
  EXPECT_EQ(best_racing_lap_time(laps), 60987);
  // From index 3 on there is no lap of type "racing", so there is no best time, rather than a
  // zero.
  EXPECT_EQ(best_racing_lap_time(std::span(laps).subspan(3)), std::nullopt);

  // The search is a template over the edit type; this small struct gives it the group_name it
  // compares and a number to recognise the match by.
  struct Edit {
    std::string group_name;
    int n = 0;
  };
  auto deleted = find_deleted_track_log_edit<Edit>({{"time", 1}, {"deleted", 2}, {"deleted", 3}, {"Deleted", 4}});
  ASSERT_TRUE(deleted);
  // The first match wins, so 2 and not 3. The name must match exactly: neither "Deleted" nor the
  // "deleted " with a trailing space below counts.
  EXPECT_EQ(deleted->n, 2);
  EXPECT_FALSE(find_deleted_track_log_edit<Edit>({{"deleted ", 1}}));
}

TEST(LibraryValues, SetupFieldsAndSectorErrors) {
  // The options and the user are left unset, and appear as null in the JSON instead of being
  // omitted.
  SetupFieldDefinition definition{.id = "f1",
                                  .field_key = "tyre_pressure",
                                  .label = "Tyre pressure",
                                  .field_type = "number",
                                  .unit = "bar",
                                  .sort_order = -2,
                                  .created_at = "C"};
  EXPECT_EQ(
      json_text(setup_field_definition_json(definition)),
      "{\"created_at\":\"C\",\"field_key\":\"tyre_pressure\",\"field_type\":\"number\",\"id\":\"f1\","
      "\"label\":\"Tyre pressure\",\"options\":null,\"sort_order\":-2,\"unit\":\"bar\",\"user_id\":null}");
  // The array is never closed, which yields a genuine parser error. The library error keeps its
  // text and puts the table and column in front.
  auto error = json::parse_json_value("[1,").error();
  EXPECT_EQ(sector_boundaries_error(error).to_string(),
            "schema: session_sectors.boundaries: " + json::to_string(error));
}

}  // namespace
}  // namespace corvale_core::library
