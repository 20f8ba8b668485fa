// Records declared by field tables: object and array forms, defaults, optional and three-state
// fields, refused members, the found and expected words, reading out of a JsonValue, writing.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/uuid.hpp"
#include "line_marks.hpp"
#include "testkit/json_records.hpp"

namespace corvale_core::json {
namespace {

using testkit::ListItem;
using testkit::ListPage;
using testkit::ListPagination;

// ---- example records

struct TrashState {
  // The initial value is no default for reading: the field isn't marked defaulted, so {} is
  // refused instead of giving false.
  bool purge_enabled = false;
};
// The tag argument has no name because only its type matters: it selects this table by overload.
// The name given to record is the one that messages show, as in "expected struct TrashState with 1
// element".
constexpr auto json_record(For<TrashState>) {
  return record<TrashState>("TrashState", field("purge_enabled", &TrashState::purge_enabled));
}


// A request body that refuses members it does not know, and tells absent from null.
struct SessionPatchBody {
  // A left-out ThreeState reads as absent without a defaulted mark in the table, so even [] is a
  // full body, while null stays a state of its own.
  ThreeState<double> gps_offset_lat;
  ThreeState<double> gps_offset_lon;
  ThreeState<std::string> racer;
  ThreeState<std::string> kart_profile_id;
  ThreeState<std::string> weather;
};
constexpr auto json_record(For<SessionPatchBody>) {
  using R = SessionPatchBody;
  // The declared order is also the order in which the names are listed when an unknown member is
  // refused. Without refusing_unknown such a member would be skipped, as it is for TrashState.
  return record<R>("SessionGpsShiftBody", field("gps_offset_lat", &R::gps_offset_lat),
                   field("gps_offset_lon", &R::gps_offset_lon), field("racer", &R::racer),
                   field("kart_profile_id", &R::kart_profile_id), field("weather", &R::weather))
      .refusing_unknown();
}

struct LapGpsShiftBody {
  ThreeState<double> gps_offset_lat;
  ThreeState<double> gps_offset_lon;
};
// With two fields the message for an unknown member joins the names by "or"; with the five of
// SessionPatchBody it reads "expected one of" and a list.
constexpr auto json_record(For<LapGpsShiftBody>) {
  using R = LapGpsShiftBody;
  return record<R>("LapGpsShiftBody", field("gps_offset_lat", &R::gps_offset_lat),
                   field("gps_offset_lon", &R::gps_offset_lon))
      .refusing_unknown();
}

// A record with a free JSON member, a value left out when absent, and an integer kind that
// the table names for its messages.
struct Shift {
  std::string id;
  // A required free value: null is a value and satisfies the field, but leaving the member out is
  // an error.
  JsonValue gps_shift_lat;
  // When empty, this is written as null, unlike note below, which then disappears from the output.
  std::optional<JsonValue> options;
  std::optional<std::string> note;
  std::uint32_t sample_rate = 0;
};
constexpr auto json_record(For<Shift>) {
  using R = Shift;
  // The first two fields are required and the last three have defaults, so the array form may stop
  // after two elements: ["a",{}] reads. A required field added at the end would break such short
  // arrays.
  return record<R>("Shift", field("id", &R::id), field("gps_shift_lat", &R::gps_shift_lat),
                   field("options", &R::options).defaulted(),
                   field("note", &R::note).defaulted().omitted_when_absent(),
                   field("sample_rate", &R::sample_rate).defaulted());
}

// UUID texts, one required and one optional.
struct CloudSessionIdentity {
  Uuid id;
  // The optional covers null. In the array form its place still has to be filled, since the table
  // gives it no default: one element alone is refused as length 1.
  std::optional<Uuid> track_id;
};
constexpr auto json_record(For<CloudSessionIdentity>) {
  return record<CloudSessionIdentity>("CloudSessionIdentity", field("id", &CloudSessionIdentity::id),
                                      field("track_id", &CloudSessionIdentity::track_id));
}

// ---- helpers

template <class T>
std::string error_of(std::string_view text) {
  // Success gives the word "read", so a text that should have been refused shows up as a plain
  // mismatch with the expected error.
  auto read = parse<T>(text);
  return read ? "read" : to_string(read.error());
}

template <class T>
std::string value_error_of(std::string_view text) {
  // The text first becomes a JsonValue and the record is then read from that. The prefix "not
  // JSON" keeps a grammar error of the first step from passing as an error of the second.
  auto value = parse_json_value(text);
  if (!value) return "not JSON: " + to_string(value.error());
  auto read = from_value<T>(*value);
  return read ? "read" : to_string(read.error());
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// ---- object and array forms

TEST(Records, TrashStateForms) {
  EXPECT_TRUE(parse<TrashState>("{\"purge_enabled\":true}")->purge_enabled);
  EXPECT_TRUE(parse<TrashState>("[true]")->purge_enabled);
  EXPECT_TRUE(parse<TrashState>(" {\"purge\\u005fenabled\" : true}\n")->purge_enabled);

  // The position depends on what is refused. A wrong scalar is reported at its last byte: null
  // after the 17 bytes up to the colon ends at column 21. A wrong list is reported just before its
  // bracket, so [true] after a space gives 18, not 19. Missing fields and short arrays are
  // reported at the closing bracket, and an element too many at its first byte. Names are
  // case-sensitive: Purge_Enabled is skipped as unknown, and the field is then missing.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"{\"purge_enabled\":true} x", "trailing characters at line 1 column 24"},
      {"{}", "missing field `purge_enabled` at line 1 column 2"},
      {"{\"Purge_Enabled\":true}", "missing field `purge_enabled` at line 1 column 22"},
      {"[]", "invalid length 0, expected struct TrashState with 1 element at line 1 column 2"},
      {"[ ]", "invalid length 0, expected struct TrashState with 1 element at line 1 column 3"},
      {"{\"purge_enabled\":true,\"purge_enabled\":false}",
       "duplicate field `purge_enabled` at line 1 column 37"},
      {"{\"purge_enabled\":true, \"purge_enabled\" :false}",
       "duplicate field `purge_enabled` at line 1 column 38"},  // the closing quote, not the space
      {"{\"purge_enabled\":null}", "invalid type: null, expected a boolean at line 1 column 21"},
      {"{\"purge_enabled\":1}", "invalid type: integer `1`, expected a boolean at line 1 column 18"},
      {"{\"purge_enabled\": [true]}", "invalid type: sequence, expected a boolean at line 1 column 18"},
      {"{\"purge_enabled\":true,}", "trailing comma at line 1 column 23"},
      {"{\"purge_enabled\":nul}", "expected ident at line 1 column 21"},
      {"[true,false]", "trailing characters at line 1 column 7"},
      {"[true,]", "trailing comma at line 1 column 7"},
      {"[true", "EOF while parsing a list at line 1 column 5"},
      {"5", "invalid type: integer `5`, expected struct TrashState at line 1 column 1"},
      {"\"on\"", "invalid type: string \"on\", expected struct TrashState at line 1 column 4"},
      {"null", "invalid type: null, expected struct TrashState at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
  };
  for (const auto& [text, error] : refused) EXPECT_EQ(error_of<TrashState>(text), error) << text;
}

TEST(Records, SkipsUndeclaredMembersWhateverTheirDepth) {
  // 1000 levels go far beyond the 127 that parse_json_value accepts; a skipped member doesn't draw
  // on that budget.
  const std::string deep = "{\"x\":" + repeat("[", 1000) + repeat("]", 1000) + ",\"purge_enabled\":true}";
  EXPECT_TRUE(parse<TrashState>(deep)->purge_enabled);
  // Each round opens an object and a list, which makes 200,000 levels. A skipper that called
  // itself for each level would risk running out of stack. The lone surrogate in the middle is an
  // error when a string is read, but passes here because the member is skipped.
  const std::string deeper = "{\"x\":" + repeat("{\"a\":[", 100'000) + "\"\\ud800\"" + repeat("]}", 100'000) +
                             ",\"purge_enabled\":false}";
  EXPECT_FALSE(parse<TrashState>(deeper)->purge_enabled);
  // A skipped number or string is checked for its syntax only.
  EXPECT_TRUE(parse<TrashState>("{\"x\":[1e400,-0,18446744073709551616],\"purge_enabled\":true}"));
  // FF can't occur in UTF-8, yet the bytes reader accepts it in a skipped member. Checking the
  // whole input up front would change this result.
  const std::string_view invalid_utf8 = "{\"x\":\"\xFF\",\"purge_enabled\":true}";
  EXPECT_TRUE(parse_bytes<TrashState>(
      std::span(reinterpret_cast<const std::uint8_t*>(invalid_utf8.data()), invalid_utf8.size())));

  // Skipping is lenient about content but not about grammar: the messages are those of reading a
  // value, with positions by the same rule. In the first row the comma is followed by the bracket
  // at column 9, and that is where the error stands.
  const std::pair<std::string_view, std::string_view> malformed[] = {
      {"{\"x\":[1,],\"purge_enabled\":true}", "trailing comma at line 1 column 9"},
      {"{\"x\":{\"a\":1,},\"purge_enabled\":true}", "trailing comma at line 1 column 13"},
      {"{\"x\":[1 2]}", "expected `,` or `]` at line 1 column 9"},
      {"{\"x\":{\"a\" 1}}", "expected `:` at line 1 column 11"},
      {"{\"x\":{1:1}}", "key must be a string at line 1 column 7"},
      {"{\"x\":[tru]}", "expected ident at line 1 column 10"},
      {"{\"x\":01}", "invalid number at line 1 column 7"},
      {"{\"x\":\"\\q\"}", "invalid escape at line 1 column 8"},
      {"{\"x\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"{\"x\":[", "EOF while parsing a list at line 1 column 6"},
      {"{\"x\":{", "EOF while parsing an object at line 1 column 6"},
      {"{\"x\":[1,", "EOF while parsing a value at line 1 column 8"},
      {"{\"x\":{\"a\":1,", "EOF while parsing a value at line 1 column 12"},
      {"{\"x\":[1", "EOF while parsing a list at line 1 column 7"},
      {"{\"x\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"x\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"x\":]", "expected value at line 1 column 6"},
  };
  for (const auto& [text, error] : malformed) EXPECT_EQ(error_of<TrashState>(text), error) << text;
}

TEST(Records, ListPageFieldsDefaultsAndOrder) {
  // The text leaves out import_status and several nullable fields, and adds undeclared members
  // such as weather. The negative counts are accepted as they are.
  const std::string minimal =
      "{\"sessions\":[{\"id\":\"s1\",\"name\":\"Heat "
      "1\",\"track_name\":\"Lonato\",\"session_date\":\"2024-05-01\","
      "\"lap_count\":-1,\"weather\":{\"t\":[1,2]},\"archived\":false}],\"pagination\":{\"total_pages\":-3,"
      "\"page\":1}}";
  auto page = parse<ListPage>(minimal);
  ASSERT_TRUE(page) << to_string(page.error());
  ASSERT_EQ(page->sessions.size(), 1u);
  const ListItem& item = page->sessions[0];
  // import_status isn't in the text, so "ready" is its default.
  EXPECT_EQ(item.import_status, "ready");
  EXPECT_EQ(item.lap_count, -1);
  // An empty std::optional tests false; one that holds a value, even 0, would make the whole
  // expression true.
  EXPECT_FALSE(item.track_short_name || item.file_size || item.racer || item.utc_offset_minutes);
  EXPECT_EQ(page->pagination.total_pages, -3);

  // Array forms: 14 and 15 elements complete the item, 3 stop at the first field without default.
  const std::string fourteen =
      "[\"i\",\"n\",\"t\",null,null,\"d\",null,null,-2147483648,5,null,\"r\",\"p\",\"dn\"]";
  auto by_position = parse<ListItem>(fourteen);
  ASSERT_TRUE(by_position) << to_string(by_position.error());
  // utc_offset_minutes is the ninth element, here the smallest i32. The array ends with the
  // fourteenth, driver_name, so import_status takes its default below.
  EXPECT_EQ(by_position->utc_offset_minutes, -2147483648);
  EXPECT_EQ(by_position->import_status, "ready");
  EXPECT_EQ(*by_position->pilot, "p");
  // With all 16 places filled, the empty text counts as given for import_status, and 7 lands in
  // file_size.
  EXPECT_EQ(parse<ListItem>("[\"i\",\"n\",\"t\",null,null,\"d\",null,null,null,5,null,null,null,null,\"\",7]")
                ->file_size,
            7);

  // The length in the message counts the fields already filled, by default too. Three elements
  // give 4, because the fourth field falls back to its default and the fifth has none; thirteen
  // give 13, because the fourteenth has none. An integer field refuses a real even when it is
  // whole, like 2.0, and 2147483648 is one above the largest i32.
  const std::pair<std::string, std::string> refused[] = {
      {"[\"i\",\"n\",\"t\"]",
       "invalid length 4, expected struct ListItem with 16 elements at line 1 column 13"},
      {"[\"i\",\"n\",\"t\",null,null,\"d\",null,null,null,5,null,null,null]",
       "invalid length 13, expected struct ListItem with 16 elements at line 1 column 59"},
      {"[\"i\",\"n\",\"t\",null,null,\"d\",null,null,null,5,null,null,null,null,\"\",7,8]",
       "trailing characters at line 1 column 70"},
      {"{\"id\":\"i\",\"track_name\":\"t\",\"session_date\":\"d\"}",
       "missing field `name` at line 1 column 46"},
      {"{\"id\":\"i\",\"id\":\"j\"}", "duplicate field `id` at line 1 column 14"},
      {"{\"best_lap_time_ms\":null,\"best_lap_time_ms\":1}",
       "duplicate field `best_lap_time_ms` at line 1 column 43"},
      {"{\"id\":42}", "invalid type: integer `42`, expected a string at line 1 column 8"},
      {"{\"import_status\":null}", "invalid type: null, expected a string at line 1 column 21"},
      {"{\"utc_offset_minutes\":2147483648}",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 32"},
      {"{\"utc_offset_minutes\":60.5}",
       "invalid type: floating point `60.5`, expected i32 at line 1 column 26"},
      {"{\"lap_count\":2.0}", "invalid type: floating point `2.0`, expected i64 at line 1 column 16"},
      {"{\"lap_count\":1e3}", "invalid type: floating point `1000.0`, expected i64 at line 1 column 16"},
      {"{\"lap_count\":\"2\"}", "invalid type: string \"2\", expected i64 at line 1 column 16"},
      {"{\"file_size\":9223372036854775808}",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 32"},
      {"{\"lap_count\":18446744073709551616}",
       "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 33"},
  };
  for (const auto& [text, error] : refused) EXPECT_EQ(error_of<ListItem>(text), error) << text;

  // A nested record doesn't take null as an empty one.
  EXPECT_EQ(error_of<ListPage>("{\"sessions\":[],\"pagination\":null}"),
            "invalid type: null, expected struct ListPagination at line 1 column 32");
  EXPECT_EQ(error_of<ListPage>("{\"sessions\":[]}"), "missing field `pagination` at line 1 column 15");
  // The map is refused at the position before its brace, so the column is that of the colon, 12.
  EXPECT_EQ(error_of<ListPage>("{\"sessions\":{},\"pagination\":[0]}"),
            "invalid type: map, expected a sequence at line 1 column 12");
  EXPECT_EQ(error_of<ListPage>("{\"sessions\":[7],\"pagination\":[0]}"),
            "invalid type: integer `7`, expected struct ListItem at line 1 column 14");
  // The record ends at column 46, but parse also looks at what follows it; the second document
  // starts at 48.
  EXPECT_EQ(error_of<ListPage>("{\"sessions\":[],\"pagination\":{\"total_pages\":1}} {}"),
            "trailing characters at line 1 column 48");
}

TEST(Records, MissingFieldsAreNamedInDeclarationOrder) {
  // Several fields are missing, and the first in declared order is the one named. In the second
  // text lap_number and video_s are given, so lat comes next.
  EXPECT_EQ(error_of<LandmarkPick>("{\"lon\":1}"), "missing field `lap_number` at line 1 column 9");
  EXPECT_EQ(error_of<LandmarkPick>("{\"lap_number\":1,\"video_s\":2}"),
            "missing field `lat` at line 1 column 28");
  EXPECT_EQ(error_of<LandmarkPick>("[1, 2.5]"),
            "invalid length 2, expected struct LandmarkPick with 4 elements at line 1 column 8");
}

TEST(Records, NestedListsAndTheDefaultedReal) {
  // One mark is an array and the other an object, so the form is chosen for each record by itself.
  // The members come in another order than the declared one, integers fill real fields, and extra
  // is skipped inside the nested record.
  auto draft = parse<CorrectionDraft>(
      "{\"line_marks\":[[3,12.5],{\"video_s\":1,\"lap_number\":-2147483648}],"
      "\"landmarks\":[{\"lap_number\":1,\"video_s\":2,\"lat\":45.5,\"lon\":10.25,\"extra\":{\"n\":[1]}}]}");
  ASSERT_TRUE(draft) << to_string(draft.error());
  EXPECT_EQ(draft->line_marks[0].lap_number, 3);
  EXPECT_EQ(draft->line_marks[0].video_s, 12.5);
  EXPECT_EQ(draft->line_marks[1].video_s, 1.0);
  EXPECT_EQ(draft->rotation_deg, 0.0);
  // Writing doesn't mirror the input: fields come in declared order, both marks become objects,
  // whole reals keep their point as 2.0, extra is gone and the default rotation_deg is written
  // out.
  EXPECT_EQ(
      *to_json(*draft),
      "{\"landmarks\":[{\"lap_number\":1,\"video_s\":2.0,\"lat\":45.5,\"lon\":10.25}],"
      "\"line_marks\":[{\"lap_number\":3,\"video_s\":12.5},{\"lap_number\":-2147483648,\"video_s\":1.0}],"
      "\"rotation_deg\":0.0}");

  // Two lists fill the first two fields and rotation_deg takes its default. With one list, as
  // below, line_marks is missing and has no default.
  auto empty = parse<CorrectionDraft>("[[],[]]");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*to_json(*empty), "{\"landmarks\":[],\"line_marks\":[],\"rotation_deg\":0.0}");
  EXPECT_EQ(error_of<CorrectionDraft>("[[]]"),
            "invalid length 1, expected struct CorrectionDraft with 3 elements at line 1 column 4");
  // Conversion goes one way: an integer may fill a real field, but 3.0 doesn't fill an i32.
  // Neither null nor a quoted number fills a real.
  EXPECT_EQ(error_of<LineMarkPick>("{\"lap_number\":3.0,\"video_s\":1}"),
            "invalid type: floating point `3.0`, expected i32 at line 1 column 17");
  EXPECT_EQ(error_of<LineMarkPick>("{\"lap_number\":3,\"video_s\":null}"),
            "invalid type: null, expected f64 at line 1 column 30");
  EXPECT_EQ(error_of<LineMarkPick>("{\"lap_number\":3,\"video_s\":\"1\"}"),
            "invalid type: string \"1\", expected f64 at line 1 column 29");
}

TEST(Records, BodiesThatRefuseUnknownMembers) {
  auto body = parse<SessionPatchBody>("{\"gps_offset_lat\":1,\"gps_offset_lon\":null,\"racer\":\"Ann\"}");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->gps_offset_lat, ThreeState<double>::of(1.0));
  EXPECT_TRUE(body->gps_offset_lon.is_null());
  EXPECT_EQ(body->racer.value, "Ann");
  EXPECT_TRUE(body->weather.is_absent());
  // No element is needed, as left-out fields become absent instead of raising the length error
  // that TrashState gives for [].
  EXPECT_TRUE(parse<SessionPatchBody>("[]")->kart_profile_id.is_absent());

  // The error stands at the closing quote of the unknown name, column 8, and not at its value. The
  // next text has a space after the name and still gives the quote's column, 28.
  EXPECT_EQ(error_of<SessionPatchBody>("{\"title\":\"x\"}"),
            "unknown field `title`, expected one of `gps_offset_lat`, `gps_offset_lon`, `racer`, "
            "`kart_profile_id`, `weather` at line 1 column 8");
  EXPECT_EQ(error_of<LapGpsShiftBody>("{\"gps_offset_lat\":1, \"title\" : 2}"),
            "unknown field `title`, expected `gps_offset_lat` or `gps_offset_lon` at line 1 column 28");
  EXPECT_EQ(error_of<SessionPatchBody>("{\"racer\":5}"),
            "invalid type: integer `5`, expected a string at line 1 column 10");
  EXPECT_EQ(error_of<SessionPatchBody>("{\"gps_offset_lat\":\"1\"}"),
            "invalid type: string \"1\", expected f64 at line 1 column 21");
  // A null member counts as seen, so the second one is a duplicate. Looking for a held value
  // instead would miss this.
  EXPECT_EQ(error_of<SessionPatchBody>("{\"racer\":null,\"racer\":null}"),
            "duplicate field `racer` at line 1 column 21");
  EXPECT_EQ(error_of<SessionPatchBody>(""), "EOF while parsing a value at line 1 column 0");
}

TEST(Records, FreeValuesAndWordsForWhatWasFound) {
  auto shift = parse<Shift>("{\"id\":\"a\",\"gps_shift_lat\":null,\"options\":{\"b\":[1.5,-0]}}");
  ASSERT_TRUE(shift) << to_string(shift.error());
  EXPECT_TRUE(shift->gps_shift_lat.is_null());
  // -0 inside a free value stays a real and comes back as -0.0.
  EXPECT_EQ(write_value(*shift->options), "{\"b\":[1.5,-0.0]}");
  EXPECT_EQ(error_of<Shift>("{\"id\":\"a\"}"), "missing field `gps_shift_lat` at line 1 column 10");
  EXPECT_EQ(error_of<Shift>("[\"a\"]"),
            "invalid length 1, expected struct Shift with 5 elements at line 1 column 5");
  EXPECT_TRUE(parse<Shift>("[\"a\",{}]"));
  // The nulls fill the places of options and note, so that the last element reaches sample_rate.
  // -1 is an integer outside u32 and gives "invalid value", while 1e300 is a real and gives
  // "invalid type".
  EXPECT_EQ(error_of<Shift>("[\"a\",{},null,null,-1]"),
            "invalid value: integer `-1`, expected u32 at line 1 column 20");
  EXPECT_EQ(error_of<Shift>("[\"a\",{},null,null,1e300]"),
            "invalid type: floating point `1e300`, expected u32 at line 1 column 23");
  EXPECT_EQ(error_of<Shift>("[\"a\",{},null,null,\"\\\"a\\\\\\n\\u0007\\u00e9e\\u0301\"]"),
            "invalid type: string \"\\\"a\\\\\\n\\u{7}\xC3\xA9"
            "e\\u{301}\", expected u32 at line 1 column 46");
  EXPECT_EQ(error_of<Shift>("[true,{}]"),
            "invalid type: boolean `true`, expected a string at line 1 column 5");
  // The inner list is refused before its bracket, so the column is that of the outer bracket, 1.
  EXPECT_EQ(error_of<Shift>("[[1],{}]"), "invalid type: sequence, expected a string at line 1 column 1");

  // Program-literal escapes of a found string.
  EXPECT_EQ(found::string("\"a\\\n\t\r\x01\x7f\xC3\xA9"
                          "e\xCC\x81\xE2\x80\x8B \xF0\x9F\x98\x80"),
            "string \"\\\"a\\\\\\n\\t\\r\\u{1}\\u{7f}\xC3\xA9"
            "e\\u{301}\\u{200b} \xF0\x9F\x98\x80\"");
  EXPECT_EQ(found::string(std::string("\0", 1)), "string \"\\0\"");
}

TEST(Records, UuidTextsInEveryForm) {
  const std::string id = "6f1c2d3e-4a5b-4c6d-8e9f-0123456789ab";
  // The same identifier with hyphens, as 32 upper-case digits, in braces and with the URN prefix.
  // Whichever form is read, writing gives the lower-case one with hyphens.
  for (const std::string& text :
       {id, std::string("6F1C2D3E4A5B4C6D8E9F0123456789AB"), "{" + id + "}", "urn:uuid:" + id}) {
    auto read = parse<CloudSessionIdentity>("{\"id\":\"" + text + "\",\"track_id\":null}");
    ASSERT_TRUE(read) << text << ": " << to_string(read.error());
    EXPECT_EQ(to_string(read->id), id);
    EXPECT_FALSE(read->track_id);
    EXPECT_EQ(*to_json(*read), "{\"id\":\"" + id + "\",\"track_id\":null}");
  }
  auto refused = parse<CloudSessionIdentity>("{\"id\":\"6f1c2d3e\"}");
  ASSERT_FALSE(refused);
  // The words after the prefix are left open, so they may change; the size check below asks only
  // that there are some.
  EXPECT_TRUE(refused.error().message.starts_with("UUID parsing failed: ")) << refused.error().message;
  EXPECT_GT(refused.error().message.size(), std::string_view("UUID parsing failed: ").size());
  // The opening quote is byte 7 and the eight digits follow it, so the closing quote, where the
  // error stands, is column 16.
  EXPECT_EQ(refused.error().column, 16u);
  EXPECT_EQ(error_of<CloudSessionIdentity>("{\"id\":5}"),
            "invalid type: integer `5`, expected a formatted UUID string at line 1 column 7");
  EXPECT_EQ(error_of<CloudSessionIdentity>("{\"id\":null}"),
            "invalid type: null, expected a formatted UUID string at line 1 column 10");
  EXPECT_EQ(error_of<CloudSessionIdentity>("[\"" + id + "\"]"),
            "invalid length 1, expected struct CloudSessionIdentity with 2 elements at line 1 column 40");
  EXPECT_EQ(value_error_of<CloudSessionIdentity>("{\"id\":[]}"),
            "invalid type: sequence, expected a formatted UUID string");
}

// ---- reading out of a parsed value

TEST(Records, FromValueMeetsEachKeyOnceAndHasNoPlace) {
  // The parser kept the last of the two members, so the record reader meets purge_enabled once,
  // with false. Read straight from text, the same input is refused as a duplicate.
  auto item = from_value<TrashState>(*parse_json_value("{\"purge_enabled\":true,\"purge_enabled\":false}"));
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->purge_enabled);

  EXPECT_EQ(value_error_of<TrashState>("{}"), "missing field `purge_enabled`");
  // Here the array is complete, so an extra element is reported through its length, 2. Reading the
  // text reports the second element as trailing characters.
  EXPECT_EQ(value_error_of<TrashState>("[true,false]"), "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(value_error_of<TrashState>("[]"), "invalid length 0, expected struct TrashState with 1 element");
  EXPECT_EQ(value_error_of<TrashState>("\"x\""), "invalid type: string \"x\", expected struct TrashState");
  // The members of a value come in key order, so id is met before lap_count and its error comes
  // first, though lap_count stands first in the text and is wrong too.
  EXPECT_EQ(value_error_of<ListItem>("{\"lap_count\":3.0,\"id\":1}"),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(value_error_of<ListPagination>("{\"total_pages\":9223372036854775808}"),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(
      value_error_of<SessionPatchBody>("{\"a\":1}"),
      "unknown field `a`, expected one of `gps_offset_lat`, `gps_offset_lon`, `racer`, `kart_profile_id`, "
      "`weather`");

  auto picks =
      read_list_from_value<LineMarkPick>(*parse_json_value("[[1,2],{\"video_s\":3,\"lap_number\":4}]"));
  ASSERT_TRUE(picks);
  EXPECT_EQ((*picks)[1].lap_number, 4);
  EXPECT_EQ(read_list_from_value<LineMarkPick>(*parse_json_value("[[1,2],5]")).error().message,
            "invalid type: integer `5`, expected struct LineMarkPick");
  EXPECT_EQ(read_list_from_value<LineMarkPick>(*parse_json_value("[[1,2,3]]")).error().message,
            "invalid length 3, expected fewer elements in array");

  // The value holds 5 as an integer, which must still fill a real field, as it does when read from
  // text.
  auto draft = from_value<CorrectionDraft>(
      *parse_json_value("{\"landmarks\":[],\"line_marks\":[],\"rotation_deg\":5}"));
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->rotation_deg, 5.0);
}

// ---- writing

TEST(Records, WritesInDeclaredOrderOrAsAValueInKeyOrder) {
  ListItem item;
  item.id = "b\"1";
  item.name = "Heat";
  item.track_name = "T";
  item.session_date = "2024-05-01";
  item.lap_count = 12;
  item.utc_offset_minutes = -60;
  item.import_status = "ready";
  // The optionals that were not set appear as null, so the object has all 16 members, and the
  // quote inside the id is escaped.
  const std::string written = *to_json(item);
  EXPECT_EQ(
      written,
      "{\"id\":\"b\\\"1\",\"name\":\"Heat\",\"track_name\":\"T\",\"track_short_name\":null,\"track_id\":null,"
      "\"session_date\":\"2024-05-01\",\"session_time\":null,\"start_utc\":null,\"utc_offset_minutes\":-60,"
      "\"lap_count\":12,\"best_lap_time_ms\":null,\"racer\":null,\"pilot\":null,\"driver_name\":null,"
      "\"import_status\":\"ready\",\"file_size\":null}");
  auto back = parse<ListItem>(written);
  ASSERT_TRUE(back);
  // Comparing the two texts covers all the written fields without naming them one by one.
  EXPECT_EQ(*to_json(*back), written);

  // The value's object orders its members by key, so best_lap_time_ms leads. The members and their
  // contents are those of to_json above; only the order differs.
  auto value = to_value(item);
  ASSERT_TRUE(value);
  EXPECT_EQ(write_value(*value),
            "{\"best_lap_time_ms\":null,\"driver_name\":null,\"file_size\":null,\"id\":\"b\\\"1\",\"import_"
            "status\":"
            "\"ready\",\"lap_count\":12,\"name\":\"Heat\",\"pilot\":null,\"racer\":null,\"session_date\":"
            "\"2024-05-01\","
            "\"session_time\":null,\"start_utc\":null,\"track_id\":null,\"track_name\":\"T\",\"track_short_"
            "name\":null,"
            "\"utc_offset_minutes\":-60}");
  EXPECT_EQ(from_value<ListItem>(*value)->utc_offset_minutes, -60);

  // Both optionals are empty here. In the output options becomes null and note is left out, which
  // is the difference that omitted_when_absent makes.
  Shift shift{"x", JsonValue(1.5), std::nullopt, std::nullopt, 7};
  EXPECT_EQ(*to_json(shift), "{\"id\":\"x\",\"gps_shift_lat\":1.5,\"options\":null,\"sample_rate\":7}");
  // Once set, note appears at its declared place between options and sample_rate, not at the end.
  shift.note = "n";
  EXPECT_EQ(*to_json(shift),
            "{\"id\":\"x\",\"gps_shift_lat\":1.5,\"options\":null,\"note\":\"n\",\"sample_rate\":7}");
}

TEST(Records, SetsKeepEachElementOnceInOrder) {
  // A repeated element is no error: the second b is dropped. The order is by bytes: B (42) comes
  // before a (61), and the accented letter, which begins with C3, goes last.
  auto ids = parse<std::set<std::string>>("[\"b\",\"a\",\"b\",\"\\u00e9\",\"B\"]");
  ASSERT_TRUE(ids);
  EXPECT_EQ(*to_json(*ids), "[\"B\",\"a\",\"b\",\"\xC3\xA9\"]");
  // Writing through a value and writing directly must give the same list.
  EXPECT_EQ(write_value(*to_value(*ids)), *to_json(*ids));
  EXPECT_EQ(from_value<std::set<std::int32_t>>(*parse_json_value("[3,1,3]")), (std::set<std::int32_t>{1, 3}));
  EXPECT_EQ(parse<std::set<std::string>>("[]")->size(), 0u);
  // One element of the wrong type fails the whole set, even after a good one.
  EXPECT_EQ(parse<std::set<std::string>>("[\"a\",1]").error().message, "invalid type: integer `1`, expected a string");
  EXPECT_EQ(to_string(parse<std::set<std::string>>("{}").error()),
            "invalid type: map, expected a sequence at line 1 column 0");
}

// A kind of its own that can fail to write; the failure leaves the output as it was.
struct Year {
  int value = 0;
};
struct YearCodec {
  static constexpr Missing missing = Missing::error;
  template <class In>
  static bool read(In& in, Year& out) {
    // Reading takes the number as an int, with the messages of i32. The bounds in write are not
    // applied here.
    return read_integer(in, out.value);
  }
  template <class Out>
  static void write(Out& out, const Year& year) {
    // Both ends, 0 and 9999, are allowed. The return matters: without it the integer would still
    // be written after the failure.
    if (year.value < 0 || year.value > 9999) return out.fail("year out of range");
    out.integer(year.value);
  }
  // No year counts as absent, not even 0.
  static bool absent(const Year&) { return false; }
};
struct Dated {
  Year year;
};
constexpr auto json_record(For<Dated>) {
  // The field names its codec, and YearCodec then both reads and writes the member.
  return record<Dated>("Dated", field("year", &Dated::year).with_codec<YearCodec>());
}

TEST(Records, WriteFailuresAreValues) {
  // The bracket stands for output written earlier: the checks show that append_json adds after it
  // and that a failure leaves it in place.
  std::string out = "[";
  EXPECT_TRUE(append_json(out, Dated{{2024}}));
  EXPECT_EQ(out, "[{\"year\":2024}");
  // 10000 is one above the bound. The year is met only inside the record, so nothing of the
  // record's opening may remain in out, as the next check confirms.
  EXPECT_EQ(append_json(out, Dated{{10000}}).error().message, "year out of range");
  EXPECT_EQ(out, "[{\"year\":2024}");
  // The other bound by the other way of writing: to_value returns the same message as append_json.
  EXPECT_EQ(to_value(Dated{{-1}}).error().message, "year out of range");
  EXPECT_EQ(parse<Dated>("{\"year\":1.5}").error().message,
            "invalid type: floating point `1.5`, expected i32");
}

}  // namespace
}  // namespace corvale_core::json
