#include "parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace corvale_core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ParseError, ShowsEachKindWithItsPrefix) {
  EXPECT_EQ(to_string(ParseError::csv("bad quote")), "CSV parsing error: bad quote");
  EXPECT_EQ(to_string(ParseError::missing_column("time")), "Missing required column: time");
  EXPECT_EQ(to_string(ParseError::invalid_format("x")), "Invalid data format: x");
  EXPECT_EQ(to_string(ParseError::io("gone")), "IO error: gone");
  EXPECT_EQ(to_string(ParseError::zip("broken")), "Zip error: broken");
  EXPECT_EQ(to_string(parse_limit_error(MAX_PARSE_LAPS, 5001)),
            "file exceeds a parse limit: MAX_PARSE_LAPS is 5000, the file has at least 5001");
}

TEST(ParseLimits, NamesAndValuesMatchTheTable) {
  EXPECT_EQ(kParseLimits.size(), 16u);
  EXPECT_EQ(MAX_PARSE_NAME_BYTES.value, 536870912u);
  EXPECT_EQ(MAX_CHUNKS.name, "MAX_CHUNKS");
  EXPECT_TRUE(check_parse_limit(MAX_PARSE_LAPS, 5000));
  EXPECT_EQ(check_parse_limit(MAX_PARSE_LAPS, 5001).error().content,
            "MAX_PARSE_LAPS is 5000, the file has at least 5001");
}

TEST(ParseLimits, CsvRowsAreCountedInOrder) {
  CsvRowBudget budget{.header_fields = 4, .name_bytes_per_row = 10};
  EXPECT_TRUE(check_csv_row_limits(budget, 1024));
  EXPECT_EQ(check_csv_row_limits(budget, 1025).error().content,
            "MAX_PARSE_CHANNELS is 1024, the file has at least 1025");
  // A short row counts as many cells as the header has fields.
  CsvRowBudget cells{.header_fields = 100, .rows = 0, .cells = 149'999'950};
  EXPECT_EQ(check_csv_row_limits(cells, 2).error().content,
            "MAX_PARSE_CELLS is 150000000, the file has at least 150000050");
  CsvRowBudget points{.header_fields = 1, .rows = 1'499'999};
  EXPECT_TRUE(check_csv_row_limits(points, 1));
  EXPECT_EQ(check_csv_row_limits(points, 1).error().content,
            "MAX_PARSE_POINTS is 1500000, the file has at least 1500001");
  CsvRowBudget names{.header_fields = 1, .name_bytes_per_row = std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(check_csv_row_limits(names, 1).error().content,
            "MAX_PARSE_NAME_BYTES is 536870912, the file has at least 18446744073709551615");
}

TEST(ParseLimits, LapTableIsCheckedInOrder) {
  EXPECT_TRUE(check_lap_table_limits(
      {.laps = 100, .longest_lap_samples = 10, .total_samples = 10, .channels = 1000}));
  EXPECT_EQ(check_lap_table_limits({.laps = 100, .channels = 1001}).error().content,
            "MAX_PARSE_LAP_CHANNEL_ROWS is 100000, the file has at least 100100");
  EXPECT_EQ(check_lap_table_limits(
                {.laps = 1, .longest_lap_samples = 1'000'001, .total_samples = 1, .channels = 100})
                .error()
                .content,
            "MAX_LAP_CELLS is 100000000, the file has at least 100000100");
  EXPECT_EQ(check_lap_table_limits(
                {.laps = 1, .longest_lap_samples = 1, .total_samples = 1ULL << 62, .channels = 8})
                .error()
                .content,
            "MAX_SESSION_LAP_CELLS is 200000000, the file has at least 18446744073709551615");
}

TEST(ChannelSlots, KeysFollowTheCanonicalOrder) {
  EXPECT_EQ(to_text(ChannelSlot::gps_lat), "gps_lat");
  EXPECT_EQ(to_text(ChannelSlot::oil_temp), "oil_temp");
  for (ChannelSlot slot : kChannelSlots) EXPECT_EQ(parse_channel_slot(to_text(slot)), slot);
  EXPECT_FALSE(parse_channel_slot("time"));
}

TEST(ChannelRow, KeepsSlotsAndInternedExtras) {
  auto names = std::make_shared<ChannelNames>();
  ChannelRow row(names);
  row.set(ChannelSlot::rpm, 9000);
  row.set(ChannelSlot::gps_lat, 45.5);
  row.set_extra("distance", 12.5);
  row.set_extra("battery", 12.9);
  row.set(ChannelSlot::speed, 80.0);
  row.set_extra("distance", 13.0);
  EXPECT_EQ(row.get(ChannelSlot::rpm), 9000);
  EXPECT_EQ(row.get(ChannelSlot::gps_lat), 45.5);
  EXPECT_EQ(row.get(ChannelSlot::speed), 80.0);
  EXPECT_FALSE(row.get(ChannelSlot::brake));
  EXPECT_EQ(row.slot_count(), 3u);
  ASSERT_EQ(row.extra_count(), 2u);
  EXPECT_EQ(row.extra("distance"), 13.0);
  EXPECT_EQ(row.extra_name(0), "distance");
  EXPECT_EQ(row.extra_name(1), "battery");
  EXPECT_FALSE(row.extra("rpm"));

  ChannelRow copy = row;
  copy.clear(ChannelSlot::gps_lat);
  EXPECT_TRUE(copy.remove_extra("distance"));
  EXPECT_EQ(row.get(ChannelSlot::gps_lat), 45.5);
  EXPECT_EQ(copy.get(ChannelSlot::rpm), 9000);
  EXPECT_EQ(copy.extra_count(), 1u);
  EXPECT_EQ(copy.extra("battery"), 12.9);
  // Rows of one session share one name table.
  EXPECT_EQ(copy.names(), names);
  EXPECT_EQ(names->size(), 2u);

  ChannelRow standalone;
  standalone.set_extra("velocity", 3.0);
  EXPECT_EQ(standalone.extra("velocity"), 3.0);
}

TEST(ChannelRow, CountsPresentChannelsOnce) {
  auto names = std::make_shared<ChannelNames>();
  std::vector<ChannelRow> rows(3, ChannelRow(names));
  rows[0].set(ChannelSlot::rpm, 100);
  rows[0].set_extra("rpm", 100);  // the same key as the slot
  rows[1].set(ChannelSlot::rpm, 200);
  rows[1].set_extra("battery", 12.0);
  rows[2].set_extra("all_nan", kNaN);
  rows[2].set(ChannelSlot::lat_g, std::numeric_limits<double>::infinity());
  EXPECT_EQ(count_present_channels(rows), 2u);
  EXPECT_EQ(count_present_channels(std::span<const ChannelRow>{}), 0u);
}

TEST(ChannelRow, MotionNeedsMovementChannels) {
  std::vector<ChannelRow> rows(2);
  rows[0].set(ChannelSlot::water_temp, 60);
  EXPECT_FALSE(rows_hold_motion(rows));
  rows[1].set(ChannelSlot::gps_lat, 1.0);
  EXPECT_FALSE(rows_hold_motion(rows));
  rows[1].set(ChannelSlot::gps_lon, 1.0);
  EXPECT_TRUE(rows_hold_motion(rows));
  std::vector<ChannelRow> extra(1);
  extra[0].set_extra("speed_front", 0.0);
  EXPECT_TRUE(rows_hold_motion(extra));
  EXPECT_FALSE(rows_hold_motion({}));
  const std::vector<std::vector<ChannelRow>> groups{rows, extra};
  EXPECT_TRUE(rows_have_extra_channel(groups, "speed_front"));
  EXPECT_FALSE(rows_have_extra_channel(groups, "speed"));
}

TEST(HeaderColumns, RulesMatchAsTheExportWritesThem) {
  const std::vector<std::string> headers{"Speed GPS", " Time ", "GPS Latitude (deg)", "Longitude",
                                         "GPS Speed"};
  EXPECT_EQ(find_header_column(headers, HeaderRule::time), 1u);
  EXPECT_EQ(find_header_column(headers, HeaderRule::gps_latitude), 2u);
  EXPECT_FALSE(find_header_column(headers, HeaderRule::gps_longitude));
  EXPECT_EQ(find_header_column(headers, HeaderRule::gps_speed), 4u);
  const ChannelValueMap values{{"steering_angle", 4.0}};
  EXPECT_EQ(channel_or_fallback(std::nullopt, values, "steering_angle"), 4.0);
  EXPECT_EQ(channel_or_fallback(1.0, values, "steering_angle"), 1.0);
  EXPECT_FALSE(channel_or_fallback(std::nullopt, values, "egt"));
}

}  // namespace
}  // namespace corvale_core
