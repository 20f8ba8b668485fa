// The reading frame: grammar, error texts with their line and column, number classification,
// nesting budget and UTF-8 checking of bytes inputs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "base/json/json.hpp"

namespace corvale_core::json {
namespace {

using namespace std::string_literals;

// The span looks into the storage behind s and copies nothing, so it is valid only while that
// storage lives. The callers here pass literals or strings that outlast the call.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The value written back, or the error text.
std::string outcome(const std::expected<JsonValue, JsonError>& read) {
  // The prefix keeps the two results apart: a document written back begins with a JSON value, so
  // it can't be mistaken for an error text, and one comparison covers both the kind of result and
  // its content.
  return read ? write_value(*read) : "error: " + to_string(read.error());
}

// One row of the grammar table. Both texts are built from C literals, so a raw NUL byte would cut
// a row short; the row about U+0000 spells it as an escape.
struct Case {
  std::string input;
  std::string expected;  // the value written back, or "error: " and the error text
};

// GoogleTest finds this overload through the argument's namespace and uses it to describe a
// parameter. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << "input \"" << c.input << "\""; }

class TextCases : public testing::TestWithParam<Case> {};

// A row runs through the text reader and the bytes reader and must give the same result down to
// the column. Rows therefore have to be valid UTF-8; malformed bytes belong in
// ChecksUtf8OfBytesOnly.
TEST_P(TextCases, ReadsOrFailsExactly) {
  const Case& c = GetParam();
  EXPECT_EQ(outcome(parse_json_value(c.input)), c.expected) << "input: " << c.input;
  // A bytes input behaves alike for valid UTF-8.
  EXPECT_EQ(outcome(parse_json_value_bytes(bytes_of(c.input))), c.expected) << "input: " << c.input;
}

// Lines count from 1 and columns count bytes, so column 0 means that nothing of that line was
// consumed yet. An unexpected byte is reported at its own column, as the x of "{} x" at 4, while
// an early end is reported at the last byte read, as "tru" at 3. The test names use the index
// because a name may hold only letters, digits and underscores, and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Grammar, TextCases,
    testing::Values(
        // whole document
        Case{"", "error: EOF while parsing a value at line 1 column 0"},
        Case{"   ", "error: EOF while parsing a value at line 1 column 3"},
        Case{"\n", "error: EOF while parsing a value at line 2 column 0"}, Case{"{}\n", "{}"},
        Case{" \t{} \t\r\n", "{}"}, Case{"{} x", "error: trailing characters at line 1 column 4"},
        Case{"{\"a\":1}{}", "error: trailing characters at line 1 column 8"},
        Case{"\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
        Case{"\f1", "error: expected value at line 1 column 1"},
        Case{"1\f", "error: trailing characters at line 1 column 2"},
        // literals
        Case{"true", "true"}, Case{"null", "null"},
        Case{"tru", "error: EOF while parsing a value at line 1 column 3"},
        Case{"trux", "error: expected ident at line 1 column 4"},
        Case{"nul", "error: EOF while parsing a value at line 1 column 3"},
        Case{"NULL", "error: expected value at line 1 column 1"},
        Case{"[True]", "error: expected value at line 1 column 2"},
        // numbers
        Case{"01", "error: invalid number at line 1 column 2"},
        Case{"-", "error: EOF while parsing a value at line 1 column 1"},
        Case{"-a", "error: invalid number at line 1 column 2"},
        Case{"[-]", "error: invalid number at line 1 column 3"},
        Case{"1.", "error: EOF while parsing a value at line 1 column 2"},
        Case{"1.e5", "error: invalid number at line 1 column 3"},
        Case{"1e", "error: EOF while parsing a value at line 1 column 2"},
        Case{"1e+", "error: EOF while parsing a value at line 1 column 3"},
        Case{"1ex", "error: invalid number at line 1 column 3"},
        Case{"+1", "error: expected value at line 1 column 1"},
        Case{".5", "error: expected value at line 1 column 1"},
        Case{"NaN", "error: expected value at line 1 column 1"},
        Case{"Infinity", "error: expected value at line 1 column 1"},
        Case{"-Infinity", "error: invalid number at line 1 column 2"},
        Case{"1e400", "error: number out of range at line 1 column 5"},
        Case{"[-1.5e999]", "error: number out of range at line 1 column 9"}, Case{"1e-400", "0.0"},
        Case{"-1e-400", "-0.0"}, Case{"0e999999999999", "0.0"},
        // strings
        Case{"\"abc", "error: EOF while parsing a string at line 1 column 4"},
        Case{"\"\\", "error: EOF while parsing a string at line 1 column 2"},
        Case{"\"\\x\"", "error: invalid escape at line 1 column 3"},
        Case{"\"\\u12G4\"", "error: invalid escape at line 1 column 6"},
        Case{"\"\\u12\"", "error: EOF while parsing a string at line 1 column 6"},
        Case{"\"a\x01z\"",
             "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Case{"\"a\tz\"",
             "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Case{"\"a\nz\"",
             "error: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        Case{"\"\\udc00\"", "error: lone leading surrogate in hex escape at line 1 column 7"},
        Case{"\"\\ud800\"", "error: unexpected end of hex escape at line 1 column 8"},
        Case{"\"\\ud800\\n\"", "error: unexpected end of hex escape at line 1 column 9"},
        Case{"\"\\ud800\\u0041\"", "error: lone leading surrogate in hex escape at line 1 column 13"},
        Case{"\"\\ud800\\ud800\"", "error: lone leading surrogate in hex escape at line 1 column 13"},
        Case{"\"\\ud800", "error: EOF while parsing a string at line 1 column 7"},
        Case{"\"\\ud83d\\ude00\\u00e9\\/\\b\\f\\n\\r\\t\\\"\\\\\"",
             "\"\xF0\x9F\x98\x80\xC3\xA9/\\b\\f\\n\\r\\t\\\"\\\\\""},
        Case{"\"\\u0000\\u001F\\u007f\"", "\"\\u0000\\u001f\x7f\""},
        // arrays and objects
        Case{"[1,2", "error: EOF while parsing a list at line 1 column 4"},
        Case{"[", "error: EOF while parsing a list at line 1 column 1"},
        Case{"[1,", "error: EOF while parsing a value at line 1 column 3"},
        Case{"[1,\n", "error: EOF while parsing a value at line 2 column 0"},
        Case{"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
        Case{"[1,]", "error: trailing comma at line 1 column 4"},
        Case{"[\n  1,\n]", "error: trailing comma at line 3 column 1"},
        Case{"[,1]", "error: expected value at line 1 column 2"},
        Case{"{", "error: EOF while parsing an object at line 1 column 1"},
        Case{"{\"a\":1", "error: EOF while parsing an object at line 1 column 6"},
        Case{"{\"a\":1,", "error: EOF while parsing a value at line 1 column 7"},
        Case{"{\"a\"", "error: EOF while parsing an object at line 1 column 4"},
        Case{"{\"a\" 1}", "error: expected `:` at line 1 column 6"},
        Case{"{\"a\":1 \"b\":2}", "error: expected `,` or `}` at line 1 column 8"},
        Case{"{1:2}", "error: key must be a string at line 1 column 2"},
        Case{"{\"a\":1,}", "error: trailing comma at line 1 column 8"},
        Case{"{\"a\":}", "error: expected value at line 1 column 6"},
        Case{"{\"b\":1,\"a\":2,\"b\":3}", "{\"a\":2,\"b\":3}"},
        Case{"{\"\xC3\xA9\":1,\"z\":2,\"\":3,\"Z\":4}", "{\"\":3,\"Z\":4,\"z\":2,\"\xC3\xA9\":1}"},
        Case{" [ 1 , { \"a\" : [ ] } , \"x\" ] ", "[1,{\"a\":[]},\"x\"]"}),
    [](const testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

// Numbers keep the kind their text gives them.
TEST(Reading, ClassifiesNumbers) {
  struct NumberCase {
    std::string_view text;
    JsonValue::Kind kind;
    std::string_view written;
  };
  using K = JsonValue::Kind;
  // The rows sit on both sides of the limits. 18446744073709551615 is the largest 64-bit unsigned
  // value, and one more turns the number into a real; -9223372036854775808 is the smallest signed
  // one, and one less does the same. A fraction or exponent makes a real even of a whole number,
  // and -0 is a real because an integer can't keep its sign.
  const NumberCase cases[] = {
      {"0", K::unsigned_integer, "0"},
      {"18446744073709551615", K::unsigned_integer, "18446744073709551615"},
      {"18446744073709551616", K::real, "1.8446744073709552e19"},
      {"-1", K::signed_integer, "-1"},
      {"-9223372036854775808", K::signed_integer, "-9223372036854775808"},
      {"-9223372036854775809", K::real, "-9.223372036854776e18"},
      {"-18446744073709551615", K::real, "-1.8446744073709552e19"},
      {"-0", K::real, "-0.0"},
      {"1.0", K::real, "1.0"},
      {"1e2", K::real, "100.0"},
      {"2.5E-3", K::real, "0.0025"},
      {"123456789012345678901234567890", K::real, "1.2345678901234568e29"},
  };
  for (const auto& c : cases) {
    auto v = parse_json_value(c.text);
    // ASSERT ends the test here, since reading through a failed std::expected below would be
    // undefined behaviour.
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(write_value(*v), c.written) << c.text;
  }
  // Zero and negative zero compare equal, so the sign bit has to show that the minus survived.
  EXPECT_TRUE(std::signbit(*parse_json_value("-0")->as_f64()));
  // The kind takes part in equality: 1 and 1.0 differ though their numeric values agree.
  EXPECT_NE(*parse_json_value("1"), *parse_json_value("1.0"));
  // A value built from a signed 1 has to equal the parsed 1, which the table above classifies as
  // unsigned.
  EXPECT_EQ(*parse_json_value("1"), JsonValue(std::int64_t{1}));
  EXPECT_EQ(*parse_json_value("-5"), JsonValue(-5));
}

// Reals are the nearest double to their decimal text, also in the hard cases.
TEST(Reading, RoundsRealsCorrectly) {
  // 9007199254740993 lies halfway between two doubles and goes to the one with the even
  // significand, 9007199254740992; 9007199254740995 goes up to 9007199254740996 for the same
  // reason. The rows near 2.47e-324 lie just below and just above half of the smallest subnormal,
  // so one gives 0 and the other that subnormal. The row with e350 shows that the exponent can't
  // be judged alone: the leading zeros bring the value back to 1e308.
  const std::pair<std::string_view, double> cases[] = {
      {"0.1", 0.1},
      {"9007199254740993.0", 9007199254740992.0},
      {"9007199254740995.0", 9007199254740996.0},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"2.4703282292062327e-324", 0.0},
      {"2.4703282292062328e-324", 4.9406564584124654e-324},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1.7976931348623158e308", std::numeric_limits<double>::max()},
      {"0.000000000000000000000000000000000000000001e350", 1e308},
      {"7.038531e-26", 7.038531e-26},
  };
  for (const auto& [text, value] : cases) {
    auto v = parse_json_value(text);
    ASSERT_TRUE(v) << text;
    // The comparison is exact and must stay so: a tolerance would accept the neighbouring double,
    // which is the very error looked for.
    EXPECT_EQ(*v->as_f64(), value) << text;
  }
  // This text lies beyond the halfway point above the largest double. The column is that of its
  // last character: 18 for the digits and the point, 4 for e308.
  EXPECT_EQ(to_string(parse_json_value("1.7976931348623159e308").error()),
            "number out of range at line 1 column 22");
}

// Wraps inner in depth pairs of brackets, so nested(2, "1") is [[1]]. depth must not be negative,
// as the cast would turn it into a huge length.
std::string nested(int depth, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(Reading, NestsAtMost127Levels) {
  EXPECT_TRUE(parse_json_value(nested(127)));
  EXPECT_EQ(to_string(parse_json_value(nested(128)).error()),
            "recursion limit exceeded at line 1 column 128");
  // Objects count alike, and the budget is given back on leaving a level.
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  objects += "1" + std::string(127, '}');
  // The outer list and 126 levels make 127 in each half. The second half passes only if the first
  // gave its levels back.
  EXPECT_TRUE(parse_json_value("[" + nested(126) + "," + nested(126) + "]"));
  EXPECT_TRUE(parse_json_value(objects));
  // The outer bracket takes column 1 and the first level, so the 127th object is level 128. The
  // 126 objects before it take 5 bytes each, which puts its brace at 1 + 630 + 1 = 632.
  EXPECT_EQ(to_string(parse_json_value("[" + objects + "]").error()),
            "recursion limit exceeded at line 1 column " + std::to_string(1 + 126 * 5 + 1));
}

TEST(Reading, ChecksUtf8OfBytesOnly) {
  // C3 opens a two-byte sequence, but 28 is no continuation byte. The error stands at the closing
  // quote, column 5, and not at the bad byte.
  const std::string bad = "[\"\xC3\x28\"]";
  EXPECT_EQ(outcome(parse_json_value_bytes(bytes_of(bad))),
            "error: invalid unicode code point at line 1 column 5");
  // The text reader takes the same bytes and gives them back unchanged, so the encoding is the
  // concern of whoever supplies the text.
  EXPECT_EQ(outcome(parse_json_value(bad)), bad);
  // In turn: an encoded surrogate, an overlong form, a code point above U+10FFFF, a continuation
  // byte without a start, and a sequence cut short by the quote. Each input is a single string, so
  // its size is the column of the closing quote.
  for (std::string_view s :
       {"\"\xED\xA0\x80\"", "\"\xC0\xAF\"", "\"\xF4\x90\x80\x80\"", "\"\x80\"", "\"\xE2\x82\""}) {
    EXPECT_EQ(outcome(parse_json_value_bytes(bytes_of(s))),
              "error: invalid unicode code point at line 1 column " + std::to_string(s.size()))
        << s;
  }
  // Keys are strings too; the end of the string is still looked for first.
  EXPECT_EQ(outcome(parse_json_value_bytes(bytes_of("{\"\xFF\":1}"))),
            "error: invalid unicode code point at line 1 column 4");
  EXPECT_EQ(outcome(parse_json_value_bytes(bytes_of("\"\xFF"))),
            "error: EOF while parsing a string at line 1 column 2");
  EXPECT_EQ(outcome(parse_json_value_bytes(bytes_of("\"\xF0\x9F\x98\x80\xE2\x82\xAC\""))),
            "\"\xF0\x9F\x98\x80\xE2\x82\xAC\"");
}

TEST(Reading, StringListsAndListsOfValues) {
  EXPECT_EQ(*parse_string_list(" [\"a\", \"b\\u0041\"] "), (std::vector<std::string>{"a", "bA"}));
  // A scalar of the wrong type is reported at its last byte, here column 7. The map below gives
  // column 0, the position before its brace.
  EXPECT_EQ(to_string(parse_string_list("[\"a\", 1]").error()),
            "invalid type: integer `1`, expected a string at line 1 column 7");
  EXPECT_EQ(to_string(parse_string_list("{}").error()),
            "invalid type: map, expected a sequence at line 1 column 0");

  // A long list must arrive whole: the count shows that nothing was dropped, and the last element
  // that it still stands in its place.
  JsonArray many;
  for (int i = 0; i < 100'000; ++i) many.emplace_back("s" + std::to_string(i));
  auto list = read_list_from_value<std::string>(JsonValue(std::move(many)));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 100'000u);
  EXPECT_EQ(list->back(), "s99999");

  // 0 and 255 are the ends of the u8 range; 256 below is the first value refused, instead of being
  // wrapped to 0.
  auto bytes = read_list_from_value<std::uint8_t>(*parse_json_value("[0,255,7]"));
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0, 255, 7}));
  EXPECT_EQ(read_list_from_value<std::uint8_t>(*parse_json_value("[256]")).error().message,
            "invalid value: integer `256`, expected u8");
  // An error met in a JsonValue has no position, so to_string gives the message alone.
  EXPECT_EQ(to_string(read_list_from_value<std::uint64_t>(*parse_json_value("[1,-1]")).error()),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_list_from_value<std::string>(*parse_json_value("\"a\"")).error().message,
            "invalid type: string \"a\", expected a sequence");
}

}  // namespace
}  // namespace corvale_core::json
