/*
 * Builds small chunked recordings in memory and checks what the parser makes of their channel
 * definitions. Channel specs are written as chunks into one container, the bytes are walked into a
 * chunk list, and the definitions read from that list are compared with the expected fields, units
 * and refusals. The last test needs no recording and gives names straight to the unit and key
 * rules. The recording bytes sit in one buffer per thread, which the next build overwrites.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/xrk_writer.hpp"
#include "xrk_parser.hpp"

namespace corvale_core {
namespace {

using testkit::Bytes;
using testkit::XrkChannelSpec;
using testkit::XrkWriter;

// Runs the specs through writer, walk and definition reader, and returns the reader's result with
// its error, so the same helper serves the refusal tests. A failed walk is recorded as a test
// failure of its own.
std::expected<std::vector<XrkChannelDef>, ParseError> defs_of(const std::vector<XrkChannelSpec>& specs) {
  XrkWriter writer;
  writer.begin_container();
  for (const auto& spec : specs) writer.channel(spec);
  // Static storage keeps the bytes alive after the return, so a view into them holds until the
  // next call on the same thread. A plain local would be gone before the caller looks at the
  // result.
  static thread_local Bytes bytes;  // chunks borrow from the bytes
  bytes = writer.bytes();
  XrkChunkList chunks;
  EXPECT_TRUE(walk_xrk_chunks(bytes, 0, false, 0, chunks));
  return read_xrk_channel_defs(chunks);
}

// Each row after the second tests a special case. An empty long name takes the short one, a period
// of 10'000'001 microseconds counts as none, and width codes 3 and 0x10 both give a width of 2. Of
// the two rows with flags, 1 makes a two-byte value a half float and 4 leaves it an integer.
TEST(XrkChannels, ReadsTheDefinitionFields) {
  auto defs = defs_of({
      {.number = 7, .short_name = "RPM", .long_name = "Engine RPM", .period_us = 50'000, .width_code = 4},
      {.number = 8, .short_name = "Bat", .long_name = "Battery", .period_us = 3'000'000, .unit = "mV"},
      {.number = 9, .short_name = "Short", .long_name = "", .period_us = 0, .payload_bytes = 66},
      {.number = 10, .short_name = "X", .long_name = "Lat-Acc X", .period_us = 10'000'001, .width_code = 3},
      {.number = 11, .short_name = "H", .long_name = "Half", .width_code = 2, .flags = 1},
      {.number = 12, .short_name = "H4", .long_name = "Flag four only", .width_code = 2, .flags = 4},
      {.number = 13, .short_name = "W", .long_name = "Wide", .width_code = 0x10},
  });
  ASSERT_TRUE(defs);
  ASSERT_EQ(defs->size(), 7u);
  const XrkChannelDef& rpm = (*defs)[0];
  EXPECT_EQ(rpm.index, 7u);
  EXPECT_EQ(rpm.long_name, "Engine RPM");
  EXPECT_EQ(rpm.period_s, 0.05);
  // 50'000 microseconds are 0.05 s, which is 20 samples a second.
  EXPECT_EQ(rpm.rate_hz, 20u);
  EXPECT_EQ(rpm.sample_width, 4u);
  EXPECT_EQ(rpm.unit, "rpm");
  EXPECT_EQ(rpm.scale, 1.0);
  const XrkChannelDef& battery = (*defs)[1];
  EXPECT_EQ(battery.unit, "mV");
  // The unit keeps its stored text, and the scale carries the step from millivolts to volts:
  // 12'800 mV would be 12.8 V.
  EXPECT_EQ(battery.scale, 0.001);
  EXPECT_EQ(battery.period_s, 3.0);
  // One sample in three seconds is a third of a hertz, yet the whole-number rate is 1 and not 0.
  // That keeps a slow channel apart from one with no period, which has no rate at all.
  EXPECT_EQ(battery.rate_hz, 1u);
  const XrkChannelDef& short_def = (*defs)[2];  // 66 bytes: no period, width 2, unit from the names
  EXPECT_EQ(short_def.long_name, "Short");
  EXPECT_FALSE(short_def.period_s);
  EXPECT_FALSE(short_def.rate_hz);
  EXPECT_EQ(short_def.sample_width, 2u);
  EXPECT_EQ((*defs)[3].sample_width, 2u);
  EXPECT_FALSE((*defs)[3].period_s);
  EXPECT_EQ((*defs)[4].value_type, XrkValueType::half_float);
  EXPECT_EQ((*defs)[5].value_type, XrkValueType::integer);
  EXPECT_EQ((*defs)[6].sample_width, 2u);
  EXPECT_EQ(xrk_sample_rate(*defs), 20u);

  const auto entries = xrk_channel_entries(*defs);
  EXPECT_EQ(entries[0], (ParsedChannel{"rpm", "Engine RPM", "rpm"}));
  EXPECT_EQ(entries[3].key, "lat_acc_x");
  const auto specs = xrk_channel_series_specs(*defs);
  EXPECT_EQ(specs[0].sample_rate_hz, 20.0);
  // The missing rate of the 66-byte definition becomes 0.0 here, because this field is a plain
  // number and cannot be empty.
  EXPECT_EQ(specs[2].sample_rate_hz, 0.0);
  EXPECT_EQ(specs[0].channel_number, 7u);
}

TEST(XrkChannels, ValueKindDecidesTheEncodingWhereItIsKnown) {
  namespace kind = testkit::xrk_kind;
  // The rows set the value kind against the width code and flags. A known kind decides alone, so
  // float32 with width code 2 still gives a width of 4. With no kind or an unknown one the flags
  // can make a half float, but only at width 2: flags 1 does so at width 2 and leaves an integer
  // at width 4.
  const struct {
    std::uint32_t value_kind;
    std::uint32_t width_code;
    std::uint32_t flags;
    XrkValueType type;
    unsigned width;
  } cases[] = {
      {kind::float32, 4, 0, XrkValueType::float32, 4},
      {kind::float32, 2, 6, XrkValueType::float32, 4},    // the kind wins over width code and flags
      {kind::half_float, 2, 0, XrkValueType::half_float, 2},
      {kind::integer, 2, 6, XrkValueType::integer, 2},     // flags 6 would read it as a half float
      {kind::integer, 1, 0, XrkValueType::integer, 1},
      {kind::gps_record, 4, 0, XrkValueType::gps_record, 4},
      {kind::none, 2, 6, XrkValueType::half_float, 2},     // no kind: the flags decide
      {7, 2, 1, XrkValueType::half_float, 2},              // an unknown kind too
      {7, 4, 1, XrkValueType::integer, 4},
  };
  for (const auto& c : cases) {
    auto defs = defs_of({{.number = 1, .value_kind = c.value_kind, .short_name = "A", .long_name = "A",
                          .width_code = c.width_code, .flags = c.flags}});
    ASSERT_TRUE(defs);
    EXPECT_EQ(defs->front().value_type, c.type) << "kind " << c.value_kind << " flags " << c.flags;
    EXPECT_EQ(defs->front().sample_width, c.width) << "kind " << c.value_kind;
  }
}

// The second row repeats the number and short name of the first and is dropped, although its long
// name differs. The third shares the number but not the short name, so it stays. The fourth has
// neither name, which leaves two.
TEST(XrkChannels, DuplicatesAndNamelessDefinitionsAreDropped) {
  auto defs = defs_of({
      {.number = 1, .short_name = "RPM", .long_name = "RPM"},
      {.number = 1, .short_name = "RPM", .long_name = "Second"},
      {.number = 1, .short_name = "RPM2", .long_name = "RPM"},
      {.number = 2, .short_name = "", .long_name = ""},
  });
  ASSERT_TRUE(defs);
  ASSERT_EQ(defs->size(), 2u);
  EXPECT_EQ((*defs)[1].short_name, "RPM2");
}

TEST(XrkChannels, UnitTextRules) {
  // The names alone give the unit C, so an expected C means that the stored text was passed over.
  // This happens for an empty text, one with '@' or a space in it, and any text in an 80-byte
  // payload; at 84 bytes the unit is read.
  const struct {
    std::string unit;
    std::size_t bytes;
    std::string expected;
  } cases[] = {
      {"km/h", 88, "km/h"}, {"@bar", 88, "C"},  {"", 88, "C"},     {"de g", 88, "C"},
      {"%", 88, "%"},       {"@AIM", 80, "C"}, {"bar", 80, "C"},   {"m_s-2.&", 84, "m_s-2.&"},
  };
  for (const auto& c : cases) {
    auto defs = defs_of({{.number = 1, .short_name = "WatT", .long_name = "Water", .unit = c.unit, .payload_bytes = c.bytes}});
    ASSERT_TRUE(defs);
    EXPECT_EQ(defs->front().unit, c.expected) << c.unit << " in " << c.bytes;
  }
}

TEST(XrkChannels, Refusals) {
  // The container header takes 12 bytes, so the first definition starts at offset 12, the place
  // named in the message.
  auto short_chs = defs_of({{.number = 1, .short_name = "A", .long_name = "A", .payload_bytes = 63}});
  EXPECT_EQ(to_string(short_chs.error()),
            "Invalid data format: Malformed chunked XRK: chunk CHS at offset 12 is too short for a channel definition");
  auto none = defs_of({{.number = 1, .short_name = "", .long_name = ""}});
  EXPECT_EQ(to_string(none.error()), "Invalid data format: Chunked XRK file contains no channel definitions");

  std::vector<XrkChannelSpec> many;
  // The short names are all alike, so it is the number that keeps these definitions from being
  // dropped as duplicates. 1024 of them are exactly the limit.
  for (std::uint32_t i = 0; i < 1024; ++i) many.push_back({.number = i, .short_name = "C", .long_name = "C"});
  EXPECT_TRUE(defs_of(many));
  // 5000 lies outside 0 to 1023, so this is a new channel and takes the count to 1025.
  many.push_back({.number = 5000, .short_name = "C", .long_name = "C"});
  EXPECT_EQ(to_string(defs_of(many).error()),
            "file exceeds a parse limit: MAX_PARSE_CHANNELS is 1024, the file has at least 1025");
}

TEST(XrkChannels, DerivedUnitsAndKeys) {
  // "s" and "x" are fillers that match no rule, so the row shows which of the two names gave the
  // unit. A name that matches nothing, such as Lambda, gives no unit rather than an empty text.
  const struct {
    const char* short_name;
    const char* long_name;
    std::optional<std::string> unit;
  } units[] = {
      {"rpm", "Engine", "rpm"},     {"VBAT", "x", "V"},          {"s", "Main Voltage", "V"},
      {"EGT", "Exhaust", "C"},      {"TC1", "x", "C"},           {"s", "Oil Temp", "C"},
      {"s", "InlineAcc", "g"},      {"s", "Yaw Rate", "deg/s"},  {"s", "Steer Angle", "deg"},
      {"s", "Luminosity", "%"},     {"s", "Lambda", std::nullopt},
      // A pressure named for what it presses is no temperature; a temperature named so still is.
      {"pWater", "pWater", std::nullopt}, {"pOil", "pOil", std::nullopt}, {"tWater", "tWater", "C"},
      {"Water", "Water", "C"},
  };
  for (const auto& u : units) EXPECT_EQ(xrk_channel_unit(u.short_name, u.long_name), u.unit) << u.long_name;

  // Names without a rule of their own are lowercased with underscores between the words, beyond
  // ASCII too (Ö becomes ö). Known names map to fixed keys, so "ENGINE RPM" and "fEngRpm" meet in
  // rpm, while the GPS acceleration lon_g stays apart from the logger's lonacc.
  const struct {
    const char* name;
    const char* key;
  } keys[] = {
      {"Water Temperature", "water_temp"}, {"GPS Speed", "gps_speed"},   {"Lat-Acc X", "lat_acc_x"},
      {"Lateral Acc", "latacc"},           {"ENGINE RPM", "rpm"},        {"Engine_RPM", "rpm"},
      {"GPS_Pro_InlineAcc", "lon_g"},      {"Throttle Pos", "throttle"}, {"Ölt Temp", "ölt_temp"},
      // The logger's own accelerometer is the session's lateral and longitudinal acceleration.
      {"aLat", "latacc"},                  {"aLon", "lonacc"},           {"aVer", "aver"},
      // A car logger's engine speed, water temperature and throttle; a water pressure stays itself.
      {"fEngRpm", "rpm"},                  {"tWater", "water_temp"},     {"rThrottle", "throttle"},
      {"pWater", "pwater"},
  };
  for (const auto& k : keys) EXPECT_EQ(xrk_channel_key(k.name), k.key) << k.name;
}

}  // namespace
}  // namespace corvale_core
