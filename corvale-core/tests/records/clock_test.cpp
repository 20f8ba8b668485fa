// Clock records: a measurement of the cloud's clock and the time evidence of an edit.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "clock.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_core {
namespace {

using namespace record_checks;

// Time evidence holds an optional clock measurement inside it, so each form has to nest: the
// object holds an object, the array an array. The quote in the boot id checks the escaping in all
// of them.
TEST(ClockRecords, FormsOfTimeEvidence) {
  const TimeEvidence full{5, 6, "b\"oot", Measurement{1, 2, 3, "a"}};
  expect_forms(
      full,
      R"({"wall_ms":5,"monotonic_ms":6,"boot_id":"b\"oot","measurement":)"
      R"({"server_ms":1,"wall_ms":2,"monotonic_ms":3,"boot_id":"a"}})",
      R"([5,6,"b\"oot",[1,2,3,"a"]])",
      R"({"boot_id":"b\"oot","measurement":{"boot_id":"a","monotonic_ms":3,"server_ms":1,"wall_ms":2},)"
      R"("monotonic_ms":6,"wall_ms":5})");
  // The named serializer must give the same text as the general writer.
  EXPECT_EQ(serialize_time_evidence(full), written(full));

  // Only wall_ms is required. The object form writes the empty fields out as null, while an array
  // may stop after the first element.
  const TimeEvidence bare{-7, {}, {}, {}};
  expect_forms(bare, R"({"wall_ms":-7,"monotonic_ms":null,"boot_id":null,"measurement":null})", "[-7]",
               R"({"boot_id":null,"measurement":null,"monotonic_ms":null,"wall_ms":-7})");
  EXPECT_EQ(read_ok<TimeEvidence>(R"( {"measurement":null,"wall_ms":-7} )"), bare);
  EXPECT_EQ(read_ok<TimeEvidence>("[-7,null,null,null]"), bare);
}

TEST(ClockRecords, MeasurementReadsTwoToFourFields) {
  const Measurement two{1, 2, {}, {}};
  expect_forms(two, R"({"server_ms":1,"wall_ms":2,"monotonic_ms":null,"boot_id":null})", "[1,2]",
               R"({"boot_id":null,"monotonic_ms":null,"server_ms":1,"wall_ms":2})");
  // Unknown keys are skipped together with whatever is nested in them, and the known ones may come
  // in any order.
  EXPECT_EQ(read_ok<Measurement>(R"({"z":[{"y":[1,{}]}],"wall_ms":2,"server_ms":1,"x":null})"), two);
  // Both ends of the signed 64-bit range are read without loss; one more than the upper end is
  // refused in the next test.
  EXPECT_EQ(
      read_ok<Measurement>(R"({"server_ms":-9223372036854775808,"wall_ms":9223372036854775807})"),
      (Measurement{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}));
  EXPECT_EQ(read_ok<Measurement>("[1,2,3]"), (Measurement{1, 2, 3, {}}));
}

TEST(ClockRecords, RefusedTexts) {
  // Integers are judged by how they are written, not by their value: 1.0 and 1e3 are whole numbers
  // but count as floating point, and the message shows 1e3 as 1000.0. A quoted number is refused
  // as well. The array [1] fails at index 1 because wall_ms is required, whereas [1,2] is enough
  // in the test above.
  expect_refusals<Measurement>({
      {R"({"wall_ms":2})", "missing field `server_ms` at line 1 column 13"},
      {"{}", "missing field `server_ms` at line 1 column 2"},
      {R"({"server_ms":1})", "missing field `wall_ms` at line 1 column 15"},
      {R"({"server_ms":1.0,"wall_ms":2})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 16"},
      {R"({"server_ms":1e3,"wall_ms":2})",
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 16"},
      {R"({"server_ms":"1","wall_ms":2})", "invalid type: string \"1\", expected i64 at line 1 column 16"},
      {R"({"server_ms":null,"wall_ms":2})", "invalid type: null, expected i64 at line 1 column 17"},
      {R"({"server_ms":9223372036854775808,"wall_ms":2})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 32"},
      {R"({"server_ms":1,"wall_ms":2,"wall_ms":2})", "duplicate field `wall_ms` at line 1 column 36"},
      {R"({"server_ms":1,"wall_ms":2,"boot_id":7})",
       "invalid type: integer `7`, expected a string at line 1 column 38"},
      {"[1]", "invalid length 1, expected struct Measurement with 4 elements at line 1 column 3"},
      {R"([1,2,3,"a",5])", "trailing characters at line 1 column 12"},
      {"7", "invalid type: integer `7`, expected struct Measurement at line 1 column 1"},
  });
  // Errors inside the nested measurement keep their place in the whole text: column 40 is the
  // closing brace of the inner object, and the outer one stands at 41.
  expect_refusals<TimeEvidence>({
      {R"({"wall_ms":1,"measurement":{"wall_ms":2}})", "missing field `server_ms` at line 1 column 40"},
      {R"({"wall_ms":1,"measurement":"m"})",
       "invalid type: string \"m\", expected struct Measurement at line 1 column 30"},
      {R"({"wall_ms":1} {})", "trailing characters at line 1 column 15"},
      {"[]", "invalid length 0, expected struct TimeEvidence with 4 elements at line 1 column 2"},
      {"null", "invalid type: null, expected struct TimeEvidence at line 1 column 4"},
  });
}

}  // namespace
}  // namespace corvale_core
