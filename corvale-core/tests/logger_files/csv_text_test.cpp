/*
 * Checks the helpers that read and name CSV text: splitting a line, reading numbers, integers, lap
 * times, time cells and long dates, and turning column names into channel keys. The tests call
 * these functions directly with literals and share no state. Text that cannot be read is expected
 * back as an empty optional or an empty vector.
 */
#include "csv_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace corvale_core {
namespace {

using namespace std::chrono;

TEST(CsvText, SplitsOneLine) {
  EXPECT_EQ(split_csv_line("a,\"b,c\",d\n"), (std::vector<std::string>{"a", "b,c", "d"}));
  EXPECT_EQ(split_csv_line(" a , b "), (std::vector<std::string>{" a ", " b "}));
  EXPECT_TRUE(split_csv_line("").empty());
  EXPECT_TRUE(split_csv_line("\n").empty());
  // The byte 0xFF never occurs in UTF-8. It voids the whole line, so the good cell "a" before it
  // is lost too.
  EXPECT_TRUE(split_csv_line("a,\xFF").empty());
}

TEST(CsvText, ReadsNumberCells) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string cell;
    std::optional<double> value;
  };
  // Outer spaces are trimmed. Overflow is not a failure: 1e999 reads as infinity. NaN in any
  // letter case, hex and a decimal comma give no value.
  const std::vector<Case> cases{
      {" 12.5 ", 12.5},         {"-3", -3.0},           {"+4", 4.0},           {"inf", inf},
      {"-Infinity", -inf},      {"1e3", 1000.0},        {".5", 0.5},           {"5.", 5.0},
      {"1e999", inf},           {"", std::nullopt},     {"-", std::nullopt},   {"NaN", std::nullopt},
      {"nAn", std::nullopt},    {"12,5", std::nullopt}, {"+-1", std::nullopt}, {"0x10", std::nullopt},
      {"nan(1)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_number_cell(c.cell), c.value) << c.cell;
}

TEST(CsvText, ReadsIntegersOfAGivenWidth) {
  EXPECT_EQ(parse_integer<std::uint8_t>("+255"), 255);
  EXPECT_FALSE(parse_integer<std::uint8_t>("256"));
  EXPECT_FALSE(parse_integer<std::uint32_t>("-1"));
  EXPECT_EQ(parse_integer<std::int32_t>("-2147483648"), std::numeric_limits<std::int32_t>::min());
  // Unlike parse_number_cell, parse_integer does not trim, so a leading space is refused.
  EXPECT_FALSE(parse_integer<std::int64_t>(" 1"));
  EXPECT_FALSE(parse_integer<std::int64_t>("1.0"));
}

TEST(CsvText, TellsGpsColumnsAndMakesChannelKeys) {
  EXPECT_TRUE(is_gps_column("GPS Latitude"));
  EXPECT_TRUE(is_gps_column("Latitude"));
  EXPECT_TRUE(is_gps_column("lat/longitude (deg)"));
  EXPECT_TRUE(is_gps_column("GPS Speed"));
  EXPECT_FALSE(is_gps_column(" GPS Speed"));
  // A GPS prefix alone is not enough; the rest of the name must be known as well.
  EXPECT_FALSE(is_gps_column("GPS Spd"));

  EXPECT_EQ(channel_key_from_name("Water Temp"), "water_temp");
  // "GPS " or "GPS_" is dropped from the front of a name only; at the end it stays, as in
  // "speed_gps".
  EXPECT_EQ(channel_key_from_name("GPS Speed"), "speed");
  EXPECT_EQ(channel_key_from_name("Speed GPS"), "speed_gps");
  EXPECT_EQ(channel_key_from_name("GPS_Latitude"), "latitude");
  EXPECT_EQ(channel_key_from_name("GPS Heading"), "heading");
  EXPECT_EQ(channel_key_from_name(" Oil Temp "), "_oil_temp_");
  // Lower-casing reaches beyond ASCII: Ö becomes ö.
  EXPECT_EQ(channel_key_from_name("ÖLTEMP"), "öltemp");
}

TEST(CsvText, AColumnWhoseKeyIsTakenKeepsAKeyOfItsOwnName) {
  std::set<std::string, std::less<>> taken;
  const auto key_of = [&](std::string_view name) {
    std::string key = free_channel_key(name, [&](std::string_view k) { return taken.contains(k); });
    // Each key handed out is recorded, so results depend on column order. "gps_lateralacc" finds
    // both its short key and its full name taken by the two columns before it and gets the suffix
    // _2.
    taken.insert(key);
    return key;
  };
  const std::vector<std::pair<std::string_view, std::string_view>> columns{
      {"LateralAcc", "lateralacc"},        {"GPS LateralAcc", "gps_lateralacc"}, {"gps_lateralacc", "gps_lateralacc_2"},
      {"LATERALACC", "lateralacc_2"},      {"Lateralacc", "lateralacc_3"},
      {"GPS Speed", "speed"},              {"Speed", "speed_2"}};
  for (const auto& [name, key] : columns) EXPECT_EQ(key_of(name), key) << name;
}

TEST(CsvText, ReadsLapTimes) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> ms;
  };
  // A plain integer is milliseconds; a point, exponent or colon makes it seconds. Fractions of a
  // millisecond are cut (1.9 ms gives 1), NaN gives 0 and 1e30 stops at the largest integer.
  // Minutes must be whole, and one colon is the most allowed.
  const std::vector<Case> cases{
      {"65123", 65'123},
      {"65.123", 65'123},
      {"1:05.123", 65'123},
      {" 0:58.656 ", 58'656},
      {"1:01.001", 61'001},
      {"0.0019", 1},
      {"-1.5", -1'500},
      {"1e2", 100'000},
      {"nan", 0},
      {"1e30", std::numeric_limits<std::int64_t>::max()},
      {"1:05:00", std::nullopt},
      {"1:xx", std::nullopt},
      {"", std::nullopt},
      {"1.5:2", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_lap_time_text(c.text), c.ms) << c.text;
}

TEST(CsvText, ReadsTimeCellsAgainstABase) {
  const Timestamp base = sys_days{2024y / March / 5} + 12h;
  EXPECT_EQ(parse_time_cell("2.5", base), base + 2500ms);
  EXPECT_EQ(parse_time_cell("1:30", base), base + 90s);
  EXPECT_EQ(parse_time_cell("1:00:00.25", base), base + 1h + 250ms);
  EXPECT_EQ(parse_time_cell("1:02.5", base), base + 62500ms);
  EXPECT_FALSE(parse_time_cell("1:2:3:4", base));
  EXPECT_FALSE(parse_time_cell("", base));
  EXPECT_FALSE(parse_time_cell("a:1", base));
  // parse_number_cell accepts "inf", but no timestamp can hold it.
  EXPECT_FALSE(parse_time_cell("inf", base));
  EXPECT_FALSE(parse_time_cell("1e12", base));  // beyond the range of a timestamp
}

TEST(CsvText, ReadsLongDates) {
  const CalendarDate expected = 2024y / March / 5;
  // The weekday is not checked against the date: 5 March 2024 was a Tuesday.
  EXPECT_EQ(parse_long_date("Thursday, March 5, 2024"), expected);
  EXPECT_EQ(parse_long_date("March 5, 2024"), expected);
  EXPECT_EQ(parse_long_date("march 05 2024"), expected);
  EXPECT_EQ(parse_long_date("Février, March 5, 2024"), expected);
  EXPECT_EQ(parse_long_date("Tuesday, February 29, 2000 extra"), 2000y / February / 29);
  EXPECT_FALSE(parse_long_date("5 March 2024"));
  EXPECT_FALSE(parse_long_date("February 30, 2024"));
  EXPECT_FALSE(parse_long_date("Mar 5, 2024"));
  EXPECT_FALSE(parse_long_date("March 5"));
  EXPECT_FALSE(parse_long_date("March 5, 10000"));
}

}  // namespace
}  // namespace corvale_core
