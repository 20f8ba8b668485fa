// Library state records: the video-folder move record and marker, the purge clock and the
// missing-tracks pass state.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "library_state.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_core {
namespace {

using namespace record_checks;

// Reads the bytes as a whole marker file and gives "read" on success, or else the error text, so
// that one comparison covers both outcomes. It goes through the byte parser because a file may
// hold bytes that are not valid UTF-8. The span only borrows the bytes, which is enough because
// parsing ends within this call.
std::string marker_file_error(std::string_view bytes) {
  auto read = json::parse_bytes<MoveMarker>(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return read ? "read" : json::to_string(read.error());
}

TEST(LibraryStateRecords, MoveRecordAndMarkerForms) {
  const MoveRecord record{"/home/ann/Videos/old", "/media/card\\new \"x\"", "copying"};
  expect_forms(record, R"({"from":"/home/ann/Videos/old","to":"/media/card\\new \"x\"","phase":"copying"})",
               R"(["/home/ann/Videos/old","/media/card\\new \"x\"","copying"])",
               R"({"from":"/home/ann/Videos/old","phase":"copying","to":"/media/card\\new \"x\""})");
  // The phase is free text at this level: "anything" is read as it stands, so code that acts on a
  // phase has to deal with unknown ones itself. Unknown keys are ignored.
  EXPECT_EQ(read_ok<MoveRecord>(R"({"phase":"anything","to":"b","from":"a","extra":{"n":[1,2]}})"),
            (MoveRecord{"a", "b", "anything"}));

  // The files are a list, not a set: their order is kept, and the name that occurs twice is
  // written twice.
  const MoveMarker marker{"/old", {"b/2.mp4", "a\n1.mp4", "b/2.mp4"}};
  expect_forms(marker, R"({"from":"/old","files":["b/2.mp4","a\n1.mp4","b/2.mp4"]})",
               R"(["/old",["b/2.mp4","a\n1.mp4","b/2.mp4"]])",
               R"({"files":["b/2.mp4","a\n1.mp4","b/2.mp4"],"from":"/old"})");
  EXPECT_EQ(read_ok<MoveMarker>(R"({"from":"/old","files":[]})"), (MoveMarker{"/old", {}}));

  // Blank space and line ends after the object are allowed, so a file that ends in newlines still
  // reads. A second object after it is refused, as the next check shows.
  EXPECT_EQ(marker_file_error("{\"from\":\"/old\",\"files\":[]}\n\r\n \t"), "read");
  EXPECT_EQ(marker_file_error("{\"from\":\"/old\",\"files\":[]}\n{}"),
            "trailing characters at line 2 column 1");
  // The bad byte stands at column 12, but the error points to column 15, the closing quote,
  // because the text is checked once the string is complete.
  EXPECT_EQ(marker_file_error("{\"from\":\"/o\xFFld\",\"files\":[]}"),
            "invalid unicode code point at line 1 column 15");
}

TEST(LibraryStateRecords, PurgeClockAndPassStateForms) {
  const PurgeClock clock{1'700'000'000'000, 123'456, "6b1f"};
  expect_forms(clock, R"({"now_ms":1700000000000,"monotonic_ms":123456,"boot_id":"6b1f"})",
               R"([1700000000000,123456,"6b1f"])",
               R"({"boot_id":"6b1f","monotonic_ms":123456,"now_ms":1700000000000})");
  const PurgeClock bare{5, {}, {}};
  // The array form spells out both nulls. An object may leave the two fields out, as the next
  // check shows, but the array [5] is refused in the last test.
  expect_forms(bare, R"({"now_ms":5,"monotonic_ms":null,"boot_id":null})", "[5,null,null]",
               R"({"boot_id":null,"monotonic_ms":null,"now_ms":5})");
  EXPECT_EQ(read_ok<PurgeClock>(R"({"now_ms":5})"), bare);

  // The decided ids are a set: read once each, written in byte order.
  const PassState state{"fp", {"Z", "a", "z", "\xC3\xA9"}};
  // The array gives the ids out of order to show that reading sorts them. Byte order puts upper
  // case before lower case, and the two-byte letter, which starts with C3, after "z".
  expect_forms(state, "{\"candidates\":\"fp\",\"decided\":[\"Z\",\"a\",\"z\",\"\xC3\xA9\"]}",
               "[\"fp\",[\"z\",\"\xC3\xA9\",\"a\",\"Z\"]]",
               "{\"candidates\":\"fp\",\"decided\":[\"Z\",\"a\",\"z\",\"\xC3\xA9\"]}");
  // "s2" is given twice and written once, so a state that is read and written again may differ
  // from its source text.
  EXPECT_EQ(written(read_ok<PassState>(R"({"candidates":"fp","decided":["s2","s1","s2"]})")),
            R"({"candidates":"fp","decided":["s1","s2"]})");
}

TEST(LibraryStateRecords, RefusedTexts) {
  // Missing fields are looked for in declaration order once the object ends, so the empty object
  // names "from" although all three are missing. The column is that of the closing brace.
  expect_refusals<MoveRecord>({
      {R"({"from":"a","to":"b"})", "missing field `phase` at line 1 column 21"},
      {"{}", "missing field `from` at line 1 column 2"},
      {R"({"from":"a","phase":"p"})", "missing field `to` at line 1 column 24"},
      {R"(["a","b"])", "invalid length 2, expected struct MoveRecord with 3 elements at line 1 column 9"},
      {R"({"from":"a","to":"b","phase":null})", "invalid type: null, expected a string at line 1 column 33"},
  });
  // Null does not stand for an empty list; a marker without files has to say []. For a wrong
  // scalar the column is the last character of the value, while for a wrong map it is the one just
  // before the opening brace: 24 for null, but 20 for {}.
  expect_refusals<MoveMarker>({
      {R"({"from":"a","files":null})", "invalid type: null, expected a sequence at line 1 column 24"},
      {R"({"from":"a","files":{}})", "invalid type: map, expected a sequence at line 1 column 20"},
      {R"({"from":"a","files":["x",1]})", "invalid type: integer `1`, expected a string at line 1 column 26"},
      {R"({"from":"a"})", "missing field `files` at line 1 column 12"},
      {R"(["a"])", "invalid length 1, expected struct MoveMarker with 2 elements at line 1 column 5"},
  });
  // In an array even the fields that may be null need their place, so [5] stops at index 1 and
  // [5,null] at index 2. An optional field that is given must still be an integer, which is why
  // -1.0 is refused.
  expect_refusals<PurgeClock>({
      {"[5]", "invalid length 1, expected struct PurgeClock with 3 elements at line 1 column 3"},
      {"[5,null]", "invalid length 2, expected struct PurgeClock with 3 elements at line 1 column 8"},
      {R"({"now_ms":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 13"},
      {R"({"now_ms":"5"})", "invalid type: string \"5\", expected i64 at line 1 column 13"},
      {R"({"monotonic_ms":1})", "missing field `now_ms` at line 1 column 18"},
      {R"({"now_ms":5,"monotonic_ms":-1.0})",
       "invalid type: floating point `-1.0`, expected i64 at line 1 column 31"},
  });
  // The decided ids follow the same rules as a plain list: null is no empty set, each id must be a
  // string, and the field has to be there even if nothing has been decided.
  expect_refusals<PassState>({
      {R"({"candidates":"fp","decided":null})",
       "invalid type: null, expected a sequence at line 1 column 33"},
      {R"({"candidates":"fp","decided":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 31"},
      {R"({"candidates":"fp"})", "missing field `decided` at line 1 column 19"},
      {R"(["fp"])", "invalid length 1, expected struct PassState with 2 elements at line 1 column 6"},
  });
}

}  // namespace
}  // namespace corvale_core
