// Writing: the float layout, string escapes, compact output, and values whose objects are in
// byte order of their keys.

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json/json.hpp"
#include "base/json/number.hpp"

namespace corvale_core::json {
namespace {

TEST(Writing, RealsInShortestFormAndTheirLayout) {
  const std::pair<double, std::string_view> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {12.0, "12.0"},
      {12.5, "12.5"},
      {-3.0, "-3.0"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {1.0 / 3.0, "0.3333333333333333"},
      // plain decimal from 1e-5 up to but excluding 1e16
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.0000099, "9.9e-6"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {1e21, "1e21"},
      {1e300, "1e300"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {9007199254740993.0, "9007199254740992.0"},
      // whole values around 2^53, and above it where the shortest digits are not all of its digits
      {9007199254740991.0, "9007199254740991.0"},
      {9007199254740994.0, "9007199254740994.0"},
      {9223372036854775808.0, "9.223372036854776e18"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      // the ends of the plain layout and of the range
      {std::nextafter(1e16, 0.0), "9999999999999998.0"},
      {std::nextafter(1e-5, 0.0), "9.999999999999999e-6"},
      {std::nextafter(1e21, 0.0), "9.999999999999999e20"},
      {std::nextafter(1e21, 1e22), "1.0000000000000001e21"},
      {-1e21, "-1e21"},
      {2.225073858507201e-308, "2.225073858507201e-308"},
      {-5e-324, "-5e-324"},
      {1e-323, "1e-323"},
      // 17 significant digits, and a single-precision value widened
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0000000000000002, "1.0000000000000002"},
      {-123.45678901234568, "-123.45678901234568"},
      {static_cast<double>(45.41472f), "45.41471862792969"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(real_text(value), text);
    // Every written form reads back to the same bits.
    auto back = parse_json_value(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*back->as_f64()), std::bit_cast<std::uint64_t>(value)) << text;
  }
  EXPECT_EQ(write_value(JsonArray{JsonValue(0.5), JsonValue(std::nan("")), JsonValue(-1e-7)}),
            "[0.5,null,-1e-7]");
  std::string out;
  Writer writer(out);
  writer.begin_array();
  writer.real(std::numeric_limits<double>::infinity());
  writer.real(-std::numeric_limits<double>::infinity());
  writer.real(std::nan(""));
  writer.end_array();
  writer.finish();
  EXPECT_EQ(out, "[null,null,null]");
}

// The layout applied to the shortest digits that the standard library finds, as an oracle.
std::string reference_text(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char sci[64];
  const auto r = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific);
  std::string digits;
  const char* s = sci;
  for (; *s != 'e'; ++s) {
    if (*s != '.') digits += *s;
  }
  const int kk = std::stoi(std::string(s + 1, static_cast<const char*>(r.ptr))) + 1;
  const int length = static_cast<int>(digits.size());
  std::string out = std::signbit(value) ? "-" : "";
  if (length <= kk && kk <= 16)
    return out + digits + std::string(static_cast<std::size_t>(kk - length), '0') + ".0";
  if (0 < kk && kk <= 16)
    return out + digits.substr(0, static_cast<std::size_t>(kk)) + "." +
           digits.substr(static_cast<std::size_t>(kk));
  if (-5 < kk && kk <= 0) return out + "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  return out + digits.substr(0, 1) + (length > 1 ? "." + digits.substr(1) : "") + "e" +
         std::to_string(kk - 1);
}

TEST(Writing, RealsHaveTheShortestDigitsNearestToTheValue) {
  std::mt19937_64 random(20240501);
  const auto check = [](double value) {
    if (!std::isfinite(value)) return;
    ASSERT_EQ(real_text(value), reference_text(value)) << std::bit_cast<std::uint64_t>(value);
  };
  for (int i = 0; i < 200'000; ++i) check(std::bit_cast<double>(random()));
  for (int i = 0; i < 50'000; ++i) {
    // Subnormals, integers, and decimals of few digits.
    check(std::bit_cast<double>(random() & ((std::uint64_t{1} << 52) - 1)));
    check(static_cast<double>(random() >> (random() % 64)));
    char text[40];
    const auto r = std::to_chars(text, text + 20, random() % 1'000'000'000);
    std::snprintf(r.ptr, 12, "e%d", static_cast<int>(random() % 640) - 330);
    double value = 0;
    std::from_chars(text, text + std::strlen(text), value);
    check(value);
  }
  for (double p = 5e-324; std::isfinite(p); p *= 10) {
    check(p);
    check(std::nextafter(p, 0.0));
    check(std::nextafter(p, std::numeric_limits<double>::infinity()));
  }
}

// Every binary exponent, with the significands at the ends of its range: a power of two (whose
// neighbour below is nearer than the one above), the smallest and largest, and a few in between.
TEST(Writing, RealsOfEveryBinaryExponent) {
  std::mt19937_64 random(17);
  constexpr std::uint64_t kSignificand = (std::uint64_t{1} << 52) - 1;
  for (std::uint64_t exponent = 0; exponent < 2047; ++exponent) {
    for (const std::uint64_t significand :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, kSignificand, kSignificand - 1,
          std::uint64_t{1} << 51, random() & kSignificand, random() & kSignificand}) {
      const double value = std::bit_cast<double>(exponent << 52 | significand);
      ASSERT_EQ(real_text(value), reference_text(value)) << exponent << " " << significand;
      ASSERT_EQ(real_text(-value), reference_text(-value)) << exponent << " " << significand;
    }
  }
}

// Kept texts: far more values than the table has slots, so that values share slots and replace
// each other; each value and its negation (which share a slot) in turn, single-precision values
// (whose low bits are all 0) among them, and each written once more after the others.
TEST(Writing, KeptRealTextsAreTheTextsOfTheirValues) {
  std::mt19937_64 random(65);
  std::vector<double> values;
  for (int i = 0; i < 40'000; ++i) {
    values.push_back(std::bit_cast<double>(random()));
    values.push_back(static_cast<double>(static_cast<float>(i) * 0.01f));
    values.push_back(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(random()))));
  }
  for (const double value : {0.0, -0.0, 12.0, 5e-324, 1.7976931348623157e308, -1.2345678901234567e-300,
                             0.000012345678901234567, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
    values.push_back(value);
  }
  RealTexts texts;
  std::string kept;
  std::string plain;
  Writer kept_writer(kept);
  Writer plain_writer(plain);
  kept_writer.begin_array();
  plain_writer.begin_array();
  for (int pass = 0; pass < 2; ++pass) {
    for (const double value : values) {
      for (const double v : {value, -value}) {
        kept_writer.real(v, texts);
        plain_writer.real(v);
        if (!std::isfinite(v)) continue;
        char text[kRealTextMax];
        ASSERT_EQ(std::string(text, texts.format(v, text)), real_text(v)) << std::bit_cast<std::uint64_t>(v);
      }
    }
  }
  kept_writer.end_array();
  plain_writer.end_array();
  kept_writer.finish();
  plain_writer.finish();
  EXPECT_EQ(kept, plain);
}

TEST(Writing, EscapesStrings) {
  constexpr char kText[] = "q\" b\\ / \b\f\n\r\t \x01\x1f\x7f \xC3\xA9 \xF0\x9F\x98\x80 \0 end";
  EXPECT_EQ(write_value(JsonValue(std::string(kText, sizeof kText - 1))),
            "\"q\\\" b\\\\ / \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \xC3\xA9 \xF0\x9F\x98\x80 \\u0000 end\"");
  EXPECT_EQ(write_value(JsonValue("")), "\"\"");
}

// A text escaped byte by byte by the rule.
std::string escaped_by_the_rule(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", c);
          out += u;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// Escapes of random texts, against the rule written out byte by byte.
TEST(Writing, EscapesEveryByteByTheRule) {
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    std::string text(random() % 40, ' ');
    for (char& c : text) {
      // Mostly plain text, sometimes any byte.
      c = random() % 4 == 0 ? static_cast<char>(random() % 256) : static_cast<char>('a' + random() % 26);
    }
    std::string out;
    append_escaped(out, text);
    ASSERT_EQ(out, escaped_by_the_rule(text));
  }
}

// Plain texts of every short length, and the same with one byte to escape at each place: whole
// words are copied only while none of their bytes needs an escape.
TEST(Writing, EscapesAtEveryPlaceOfShortTexts) {
  for (std::size_t length = 0; length <= 25; ++length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i);
    std::string out;
    append_escaped(out, text);
    ASSERT_EQ(out, escaped_by_the_rule(text));
    for (std::size_t at = 0; at < length; ++at) {
      for (const char special : {'"', '\\', '\n', '\x1f'}) {
        std::string dirty = text;
        dirty[at] = special;
        out.clear();
        append_escaped(out, dirty);
        ASSERT_EQ(out, escaped_by_the_rule(dirty)) << length << " " << at;
      }
    }
  }
}

TEST(Writing, CompactWithKeysInByteOrder) {
  JsonObject object;
  object.insert_or_assign("b", JsonValue(JsonArray{1, -2, 2.5, true, nullptr, "x"}));
  object.insert_or_assign("a", JsonValue(JsonObject{}));
  object.insert_or_assign("B", JsonValue(std::uint64_t{18446744073709551615u}));
  object.insert_or_assign("b", JsonValue(JsonArray{}));
  EXPECT_EQ(write_value(JsonValue(object)), "{\"B\":18446744073709551615,\"a\":{},\"b\":[]}");
  EXPECT_EQ(write_value(JsonValue(JsonObject({{"z", 1}, {"y", 2}, {"z", 3}}))), "{\"y\":2,\"z\":3}");
  EXPECT_EQ(write_value(JsonValue(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_TRUE(object.erase("a"));
  EXPECT_FALSE(object.contains("a"));
  EXPECT_EQ(*object.find("B")->as_u64(), 18446744073709551615u);
}

TEST(Writing, MapsInTheirOwnOrderAndAsValues) {
  const std::map<std::string, double> channels{{"rpm", 8000.0}, {"speed", 51.25}, {"gear", std::nan("")}};
  EXPECT_EQ(*to_json(channels), "{\"gear\":null,\"rpm\":8000.0,\"speed\":51.25}");
  auto read = parse<std::unordered_map<std::string, double>>("{\"a\":1,\"a\":2,\"b\":-0.5}");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->at("a"), 2.0);
  EXPECT_EQ(to_string(parse<std::map<std::string, double>>("[]").error()),
            "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(to_string(parse<JsonObject>("[]").error()),
            "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(write_value(*to_value(std::unordered_map<std::string, int>{{"z", 1}, {"a", 2}})),
            "{\"a\":2,\"z\":1}");
}

// Long lists are sized from their first elements; the text is the same when later elements are
// longer than those (the room grows past the estimate) and when appended after other text.
TEST(Writing, LongListsAsTheirElementsOneByOne) {
  std::vector<std::vector<double>> rows(200);
  std::string expected = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string row = "[";
    for (std::size_t j = 0; j < (i < 16 ? 1 : 80); ++j) {
      rows[i].push_back(static_cast<double>(i) + 0.1 * static_cast<double>(j));
      row += (j > 0 ? "," : "") + real_text(rows[i].back());
    }
    expected += (i > 0 ? "," : "") + row + "]";
  }
  expected += "]";
  EXPECT_EQ(*to_json(rows), expected);
  std::string out = "head";
  ASSERT_TRUE(append_json(out, rows));
  EXPECT_EQ(out, "head" + expected);
}

TEST(Writing, StreamingWriterPlacesCommasAndColons) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("laps");
  w.begin_array();
  w.begin_object();
  w.key("n");
  w.integer(1);
  w.key("t");
  w.real(61.5);
  w.end_object();
  w.begin_array();
  w.end_array();
  w.string("s");
  w.end_array();
  w.key("k\"");
  w.null_value();
  w.key("u");
  w.integer(std::uint32_t{4000000000u});
  w.key("b");
  w.boolean(false);
  w.end_object();
  w.finish();
  EXPECT_EQ(out, "{\"laps\":[{\"n\":1,\"t\":61.5},[],\"s\"],\"k\\\"\":null,\"u\":4000000000,\"b\":false}");
  EXPECT_FALSE(w.failed());
}

}  // namespace
}  // namespace corvale_core::json
