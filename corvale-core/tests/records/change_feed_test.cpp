// Change-feed records: lap keys, groups, tombstones, record answers and the session class texts.

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "change_feed.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_core {
namespace {

using corvale_core::record_checks::json_value;

using namespace record_checks;

// A lap key can be read from an object or from an array in field order. Only file_start_ms may be
// null.
TEST(ChangeFeedRecords, FeedLapForms) {
  const FeedLap lap{3, 61234, {}, 12};
  // The three texts are the object with its fields in declaration order, the array by position,
  // and the object with its keys sorted.
  expect_forms(lap, R"({"lap_number":3,"lap_time_ms":61234,"file_start_ms":null,"lap_count":12})",
               "[3,61234,null,12]",
               R"({"file_start_ms":null,"lap_count":12,"lap_number":3,"lap_time_ms":61234})");
  // Object fields may come in any order, and a file_start_ms that is left out reads as null.
  EXPECT_EQ(read_ok<FeedLap>(R"({"lap_count":12,"lap_time_ms":61234,"lap_number":3})"), lap);
  const FeedLap started{3, 61234, 5000, 12};
  expect_forms(started, R"({"lap_number":3,"lap_time_ms":61234,"file_start_ms":5000,"lap_count":12})",
               "[3,61234,5000,12]",
               R"({"file_start_ms":5000,"lap_count":12,"lap_number":3,"lap_time_ms":61234})");

  // The length in these messages is the index of the field that could not be filled, not the
  // number of elements. For [3,61234] the third field falls back to null, and the fourth has no
  // fallback, so the message says 3. An array therefore has to carry all four elements, even with
  // a null among them. A fifth element is reported as trailing characters, at the column where it
  // stands.
  expect_refusals<FeedLap>({
      {"[3,61234]", "invalid length 3, expected struct FeedLap with 4 elements at line 1 column 9"},
      {"[3,61234,5000]", "invalid length 3, expected struct FeedLap with 4 elements at line 1 column 14"},
      {"[3,61234,5000,12,1]", "trailing characters at line 1 column 18"},
      {R"({"lap_number":3,"lap_time_ms":61234.0,"lap_count":12})",
       "invalid type: floating point `61234.0`, expected i64 at line 1 column 37"},
      {R"({"lap_number":3,"lap_time_ms":61234,"lap_count":"12"})",
       "invalid type: string \"12\", expected i64 at line 1 column 52"},
      {R"({"lap_count":12})", "missing field `lap_number` at line 1 column 16"},
      {R"({"lap_count":12,"lap_number":3})", "missing field `lap_time_ms` at line 1 column 31"},
      {R"({"lap_number":3,"lap_time_ms":1})", "missing field `lap_count` at line 1 column 32"},
  });
  // A lap as a pulled record carries it, read out of the page's value.
  EXPECT_EQ(json::from_value<FeedLap>(json_value("[3,61234,null,12]")).value(), lap);
  // A value that is already parsed has no line or column, and its length is known. The same
  // surplus element is therefore reported by count here, and not as trailing characters.
  EXPECT_EQ(value_read_error<FeedLap>("[3,61234,1,12,0]"),
            "invalid length 5, expected fewer elements in array");
}

// A group carries two free JSON values, so a number, false, a map or null are all accepted. A
// missing one reads as JSON null.
TEST(ChangeFeedRecords, FeedGroupHoldsFreeValues) {
  EXPECT_EQ(json::from_value<FeedGroup>(json_value("{}")).value(), (FeedGroup{nullptr, nullptr}));
  // The unknown key "x" is ignored. The inner map was given with b before a and is written with
  // its keys sorted, so the text that comes out can differ from the text that came in.
  const auto nested =
      json::from_value<FeedGroup>(json_value(R"({"value":{"b":[1,2.5],"a":null},"x":1})")).value();
  EXPECT_EQ(json::write_value(nested.value), R"({"a":null,"b":[1,2.5]})");
  EXPECT_TRUE(nested.stamp.is_null());
  // A short array is enough here: both fields have a fallback, so the stamp becomes null.
  EXPECT_EQ(json::from_value<FeedGroup>(json_value("[1]")).value(), (FeedGroup{1, nullptr}));
  EXPECT_EQ(json::from_value<FeedGroup>(json_value(R"([false,"s1"])")).value(), (FeedGroup{false, "s1"}));

  EXPECT_EQ(value_read_error<FeedGroup>("[1,2,3]"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(value_read_error<FeedGroup>("5"), "invalid type: integer `5`, expected struct FeedGroup");
  // The repeated key is refused although both values are the same. Column 18 is the end of the
  // second "value" key, so the error comes before its value is read.
  EXPECT_EQ(read_error<FeedGroup>(R"({"value":1,"value":1})"), "duplicate field `value` at line 1 column 18");
}

// All four fields of a tombstone are required strings. Unlike file_start_ms of a lap, purged_at
// may be neither null nor left out.
TEST(ChangeFeedRecords, FeedRecordTombstones) {
  const FeedRecordTombstone tombstone{"driver", "d9", "2024-05-01T10:00:00Z", "2024-06-01T10:00:00Z"};
  expect_forms(tombstone,
               R"({"record_type":"driver","record_id":"d9","deleted_at":"2024-05-01T10:00:00Z",)"
               R"("purged_at":"2024-06-01T10:00:00Z"})",
               R"(["driver","d9","2024-05-01T10:00:00Z","2024-06-01T10:00:00Z"])",
               R"({"deleted_at":"2024-05-01T10:00:00Z","purged_at":"2024-06-01T10:00:00Z",)"
               R"("record_id":"d9","record_type":"driver"})");
  // These cases go through a parsed value, so the expected errors have no position. The dates are
  // plain text at this level: "D" draws no complaint, and the error names the next field.
  for (const auto& [text, error] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {R"({"record_type":"driver","record_id":"d9","deleted_at":"D"})", "missing field `purged_at`"},
           {R"({"record_type":"driver","record_id":"d9","deleted_at":"D","purged_at":null})",
            "invalid type: null, expected a string"},
           {"{}", "missing field `record_type`"},
           {R"(["driver","d9","D"])",
            "invalid length 3, expected struct FeedRecordTombstone with 4 elements"},
       }) {
    EXPECT_EQ(value_read_error<FeedRecordTombstone>(text), error) << text;
  }
}

// Every field of an answer may be missing, and null means the same as missing. The empty object,
// the object full of nulls and a default RecordAnswer are therefore equal.
TEST(ChangeFeedRecords, RecordAnswers) {
  EXPECT_EQ(json::from_value<RecordAnswer>(json_value("{}")).value(), RecordAnswer{});
  EXPECT_EQ(json::from_value<RecordAnswer>(
                json_value(R"({"cloud_id":null,"groups":null,"facts":null,"code":null})"))
                .value(),
            RecordAnswer{});
  const auto answer = json::from_value<RecordAnswer>(
                          json_value(R"({"cloud_id":"c1","groups":{"bio":{"value":"x"}},"facts":0})"))
                          .value();
  EXPECT_EQ(answer.cloud_id, "c1");
  EXPECT_EQ(json::write_value(*answer.groups), R"({"bio":{"value":"x"}})");
  // Zero is a value of its own and must not be taken for a missing one; the same holds for false
  // in the array below.
  EXPECT_EQ(answer.facts, json::JsonValue(0));
  EXPECT_EQ(answer.code, std::nullopt);
  const auto coded =
      json::from_value<RecordAnswer>(json_value(R"([null,null,false,"purged_driver"])")).value();
  EXPECT_EQ(coded.facts, json::JsonValue(false));
  EXPECT_EQ(coded.code, "purged_driver");
  // One element fills cloud_id, and the fields after it stay empty.
  EXPECT_EQ(json::from_value<RecordAnswer>(json_value(R"(["c2"])")).value().cloud_id, "c2");

  // A field that may be missing still has a fixed type once it is given: groups must be a map, and
  // cloud_id and code must be strings.
  for (const auto& [text, error] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {R"({"groups":[]})", "invalid type: sequence, expected a map"},
           {R"({"groups":"g"})", "invalid type: string \"g\", expected a map"},
           {R"({"cloud_id":3})", "invalid type: integer `3`, expected a string"},
           {R"({"code":{}})", "invalid type: map, expected a string"},
           {"[null,null,null,null,null]", "invalid length 5, expected fewer elements in array"},
           {"true", "invalid type: boolean `true`, expected struct RecordAnswer"},
       }) {
    EXPECT_EQ(value_read_error<RecordAnswer>(text), error) << text;
  }
}

TEST(ChangeFeedRecords, SessionClassTexts) {
  // One table drives both directions, so each class must be written as its text and that text must
  // be read back as the same class.
  const std::pair<SessionClass, std::string_view> texts[] = {{SessionClass::testing, "testing"},
                                                             {SessionClass::free_practice, "free_practice"},
                                                             {SessionClass::qualifying, "qualifying"},
                                                             {SessionClass::heat, "heat"},
                                                             {SessionClass::race, "race"}};
  for (const auto& [session_class, text] : texts) {
    EXPECT_EQ(session_class_text(session_class), text);
    EXPECT_EQ(parse_session_class(text), session_class);
  }
  // Only the exact text matches. Other case, outer spaces, a space in place of the underscore and
  // the empty text all give no class; none falls back to a default.
  for (std::string_view other : {"Race", " race", "race ", "", "free practice", "racing"}) {
    EXPECT_EQ(parse_session_class(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace corvale_core
