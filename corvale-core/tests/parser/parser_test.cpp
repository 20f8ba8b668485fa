/*
 * Checks the data structures and limits that parsers share. ParseError texts and limit checks come
 * first, then ChannelTable, whose rows combine fixed slots with named extras, and ChannelColumn,
 * the sparse storage from row number to value. Later tests read finished tables through LapRows to
 * count channels and detect motion, and the last one covers header matching. Tables are built by
 * adding rows first and setting values by row index afterwards.
 */
#include "parser.hpp"
#include "testkit/numbers.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvale_core {
namespace {

using testkit::kNaN;

TEST(ParseError, ShowsEachKindWithItsPrefix) {
  EXPECT_EQ(to_string(ParseError::csv("bad quote")), "CSV parsing error: bad quote");
  EXPECT_EQ(to_string(ParseError::missing_column("time")), "Missing required column: time");
  EXPECT_EQ(to_string(ParseError::invalid_format("x")), "Invalid data format: x");
  EXPECT_EQ(to_string(ParseError::io("gone")), "IO error: gone");
  EXPECT_EQ(to_string(ParseError::zip("broken")), "Zip error: broken");
  // A limit error is shown without any of the kind prefixes above.
  EXPECT_EQ(to_string(parse_limit_error(MAX_PARSE_LAPS, 5001)),
            "file exceeds a parse limit: MAX_PARSE_LAPS is 5000, the file has at least 5001");
}

TEST(ParseLimits, NamesAndValuesMatchTheTable) {
  EXPECT_EQ(kParseLimits.size(), 16u);
  // 536870912 is 512 MiB, that is 512 * 1024 * 1024.
  EXPECT_EQ(MAX_PARSE_NAME_BYTES.value, 536870912u);
  EXPECT_EQ(MAX_CHUNKS.name, "MAX_CHUNKS");
  // Limits are inclusive: the value itself passes and one more fails.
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
  // The row has 2 fields but is charged for the 100 of the header: 149,999,950 + 100 =
  // 150,000,050.
  EXPECT_EQ(check_csv_row_limits(cells, 2).error().content,
            "MAX_PARSE_CELLS is 150000000, the file has at least 150000050");
  CsvRowBudget points{.header_fields = 1, .rows = 1'499'999};
  // A check that passes also charges the budget. This call brings the rows to 1,500,000, exactly
  // the limit, so the same call repeated below fails with 1,500,001.
  EXPECT_TRUE(check_csv_row_limits(points, 1));
  EXPECT_EQ(check_csv_row_limits(points, 1).error().content,
            "MAX_PARSE_POINTS is 1500000, the file has at least 1500001");
  CsvRowBudget names{.header_fields = 1, .name_bytes_per_row = std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(check_csv_row_limits(names, 1).error().content,
            "MAX_PARSE_NAME_BYTES is 536870912, the file has at least 18446744073709551615");
}

TEST(ParseLimits, LapTableIsCheckedInOrder) {
  // 100 laps times 1000 channels is 100,000 lap channel rows, exactly the limit. One more channel
  // in the next check gives 100,100.
  EXPECT_TRUE(check_lap_table_limits(
      {.laps = 100, .longest_lap_samples = 10, .total_samples = 10, .channels = 1000}));
  EXPECT_EQ(check_lap_table_limits({.laps = 100, .channels = 1001}).error().content,
            "MAX_PARSE_LAP_CHANNEL_ROWS is 100000, the file has at least 100100");
  // The cells of the longest lap are its samples times the channels: 1,000,001 * 100 =
  // 100,000,100. total_samples is kept at 1, so the session limit cannot be the one that fails.
  EXPECT_EQ(check_lap_table_limits(
                {.laps = 1, .longest_lap_samples = 1'000'001, .total_samples = 1, .channels = 100})
                .error()
                .content,
            "MAX_LAP_CELLS is 100000000, the file has at least 100000100");
  // 2^62 * 8 is 2^65, which would wrap to 0 in 64 bits and pass. The product is held at the
  // largest 64-bit value instead, and that is the number reported.
  EXPECT_EQ(check_lap_table_limits(
                {.laps = 1, .longest_lap_samples = 1, .total_samples = 1ULL << 62, .channels = 8})
                .error()
                .content,
            "MAX_SESSION_LAP_CELLS is 200000000, the file has at least 18446744073709551615");
}

TEST(ChannelSlots, KeysFollowTheCanonicalOrder) {
  EXPECT_EQ(to_text(ChannelSlot::gps_lat), "gps_lat");
  EXPECT_EQ(to_text(ChannelSlot::oil_temp), "oil_temp");
  // Text and slot must convert back and forth for each listed slot, so a key changed on one side
  // alone fails here.
  for (ChannelSlot slot : kChannelSlots) EXPECT_EQ(parse_channel_slot(to_text(slot)), slot);
  EXPECT_FALSE(parse_channel_slot("time"));
}

// A table of `count` rows at times 0, 1, 2, ... with no values.
ChannelTable empty_rows(std::size_t count, std::shared_ptr<ChannelNames> names = std::make_shared<ChannelNames>()) {
  // The default argument is evaluated anew at each call, so a table made without names gets a name
  // table of its own. Passing one in shares it with the caller.
  ChannelTable table(std::move(names));
  for (std::size_t i = 0; i < count; ++i) table.add_row(static_cast<double>(i), {});
  return table;
}

TEST(ChannelRow, KeepsSlotsAndInternedExtras) {
  auto names = std::make_shared<ChannelNames>();
  ChannelTable table = empty_rows(1, names);
  table.set(0, ChannelSlot::rpm, 9000);
  table.set(0, ChannelSlot::gps_lat, 45.5);
  table.set_extra(0, "distance", 12.5);
  table.set_extra(0, "battery", 12.9);
  table.set(0, ChannelSlot::speed, 80.0);
  // Setting an extra again replaces its value but keeps its place: distance stays at index 0,
  // ahead of battery, and the count stays at 2.
  table.set_extra(0, "distance", 13.0);
  const ChannelRow row = table.row(0);
  EXPECT_EQ(row.get(ChannelSlot::rpm), 9000);
  EXPECT_EQ(row.get(ChannelSlot::gps_lat), 45.5);
  EXPECT_EQ(row.get(ChannelSlot::speed), 80.0);
  EXPECT_FALSE(row.get(ChannelSlot::brake));
  EXPECT_EQ(row.slot_count(), 3u);
  ASSERT_EQ(row.extra_count(), 2u);
  EXPECT_EQ(row.extra("distance"), 13.0);
  EXPECT_EQ(row.extra_name(0), "distance");
  EXPECT_EQ(row.extra_name(1), "battery");
  // Extras and slots are looked up apart: the value set in the rpm slot is not found under the
  // extra name "rpm".
  EXPECT_FALSE(row.extra("rpm"));

  ChannelTable copy_table = table;
  copy_table.set(0, ChannelSlot::gps_lat, std::nullopt);
  // Adding a column under a known name gives back the existing one, so the erase finds the value
  // of row 0 and returns true. The name stays in the shared table, which still counts 2 names
  // afterwards.
  EXPECT_TRUE(copy_table.add_extra_column("distance").erase(0));
  const ChannelRow copy = copy_table.row(0);
  EXPECT_EQ(row.get(ChannelSlot::gps_lat), 45.5);
  EXPECT_EQ(copy.get(ChannelSlot::rpm), 9000);
  EXPECT_EQ(copy.extra_count(), 1u);
  EXPECT_EQ(copy.extra("battery"), 12.9);
  // Rows of one session share one name table.
  EXPECT_EQ(copy.names(), names);
  EXPECT_EQ(names->size(), 2u);

  ChannelTable standalone = empty_rows(1);
  standalone.set_extra(0, "velocity", 3.0);
  EXPECT_EQ(standalone.row(0).extra("velocity"), 3.0);
}

TEST(ChannelColumn, FindsValuesSetInAnyRowOrder) {
  ChannelColumn column;
  // The rows arrive out of order and include 63 and 64, on either side of a multiple of 64, so
  // both insertion before later rows and the step from one group to the next are exercised.
  const std::vector<std::size_t> rows{200, 5, 70, 130, 64, 63};
  for (std::size_t row : rows) column.set(row, static_cast<double>(row) / 2);
  // Replaces the 35.0 stored by the loop; the row must not show up twice.
  column.set(70, 1.5);
  EXPECT_TRUE(column.erase(130));
  EXPECT_FALSE(column.erase(131));
  std::vector<std::pair<std::size_t, double>> seen;
  column.for_each(0, 1000, [&](std::size_t row, double value) { seen.emplace_back(row, value); });
  const std::vector<std::pair<std::size_t, double>> expected{{5, 2.5}, {63, 31.5}, {64, 32.0}, {70, 1.5}, {200, 100.0}};
  EXPECT_EQ(seen, expected);
  for (const auto& [row, value] : expected) EXPECT_EQ(column.at(row), value);
  EXPECT_FALSE(column.at(130));
  EXPECT_FALSE(column.at(5000));
  seen.clear();
  // The start is included and the end is not: row 5 lies before 6 and row 70 is the end itself,
  // which leaves 63 and 64.
  column.for_each(6, 70, [&](std::size_t row, double value) { seen.emplace_back(row, value); });
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, double>>{{63, 31.5}, {64, 32.0}}));
}

TEST(ChannelColumn, ReservedColumnAppendsAndTakesLateRows) {
  // Large enough for the columns' mapped blocks; every third row, then two rows set late.
  constexpr std::size_t kRows = 300'000;
  ChannelColumn column;
  column.reserve(kRows / 3 + 2, kRows);
  // The last row set is 299,997, so row 299,998 is still an append. Row 4 is not: it goes between
  // 3 and 6 and shifts what follows, which is why row 6 is read back as well.
  for (std::size_t row = 0; row < kRows; row += 3) column.set(row, static_cast<double>(row));
  column.set(kRows - 2, -1.0);
  column.set(4, -2.0);
  EXPECT_EQ(column.size(), kRows / 3 + 2);
  EXPECT_EQ(column.at(kRows - 3), static_cast<double>(kRows - 3));
  EXPECT_EQ(column.at(kRows - 2), -1.0);
  EXPECT_EQ(column.at(4), -2.0);
  EXPECT_EQ(column.at(6), 6.0);
  EXPECT_FALSE(column.at(5));
}

// Values are held as floats until one is not exactly a float; every value reads back bit for bit
// whichever storage holds it, whether appended, set before others, replaced or kept past an erase.
TEST(ChannelColumn, EveryValueReadsBackExactlyWhenStorageWidens) {
  // A float keeps the top 23 of a double's 52 fraction bits, so the lowest bit set here would be
  // lost in a conversion. The value is still a NaN either way, so a plain NaN test would miss the
  // loss.
  const double nan_with_payload = std::bit_cast<double>(std::uint64_t{0x7ff8000000000001});
  const std::vector<std::vector<double>> cases{
      {1.0, -0.0, 0.5, double{3.0e38F}, -std::numeric_limits<double>::infinity(), kNaN,
       double{std::numeric_limits<float>::denorm_min()}},  // all floats
      {1.0, 2.5, 0.1, -7.0},                   // a double after floats
      {0.1, 1.0, 2.0},                         // a double first
      {4.0, 1.0e300, 2.0},                     // past the float range
      {4.0, 1.0e-310, 2.0},                    // below the float range
      {4.0, nan_with_payload, 2.0},            // a NaN whose payload no float holds
      {4.0, 16'777'217.0, 16'777'216.0},       // an integer past a float's precision
  };
  // Bits are compared because NaN is not equal to itself and -0.0 equals 0.0. An absent value maps
  // to 0, the bits of 0.0; no case holds 0.0, so a missing value cannot pass for an expected one.
  const auto bits = [](std::optional<double> value) { return value ? std::bit_cast<std::uint64_t>(*value) : 0; };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    const std::vector<double>& values = cases[c];
    for (const bool reserved : {false, true}) {
      ChannelColumn column;
      // The longest case has 7 values, so its highest row is 6 * 70 + 1 = 421, within the 500
      // reserved.
      if (reserved) column.reserve(2 * values.size(), 500);
      // Rows 70 apart ascending (appended), then the rows after them from the last (set before
      // others), over several runs of presence words.
      for (std::size_t i = 0; i < values.size(); ++i) column.set(i * 70, values[i]);
      // Walks down from the last index, with the test before the decrement because i is unsigned.
      // The values run in reverse against the rows, so the one that widens the storage may also
      // arrive by an insertion.
      for (std::size_t i = values.size(); i-- > 0;) column.set(i * 70 + 1, values[values.size() - 1 - i]);
      // Replaces row 0 with the last value and then restores the first. Neither write may add an
      // entry, as the size check below confirms.
      column.set(0, values.back());
      column.set(0, values.front());
      ASSERT_EQ(column.size(), 2 * values.size());
      std::vector<std::uint64_t> seen;
      column.for_each(0, 1000, [&](std::size_t, double value) { seen.push_back(bits(value)); });
      std::vector<std::uint64_t> expected;
      for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(bits(column.at(i * 70)), bits(values[i]));
        EXPECT_EQ(bits(column.at(i * 70 + 1)), bits(values[values.size() - 1 - i]));
        expected.push_back(bits(values[i]));
        expected.push_back(bits(values[values.size() - 1 - i]));
      }
      EXPECT_EQ(seen, expected);
      EXPECT_TRUE(column.erase(70));
      EXPECT_FALSE(column.at(70));
      // Values after the erased row must have kept their rows, so reading starts at i = 2, row
      // 140.
      for (std::size_t i = 2; i < values.size(); ++i) EXPECT_EQ(bits(column.at(i * 70)), bits(values[i]));
      EXPECT_EQ(bits(column.at((values.size() - 1) * 70 + 1)), bits(values.front()));
    }
  }
}

TEST(ChannelTable, SlotShowsAnExtraColumnUntilWrittenTo) {
  ChannelTable table = empty_rows(3);
  table.set_extra(0, "rpm", 9000.0);
  table.set_extra(2, "rpm", 9500.0);
  const ChannelTable::ExtraId rpm = *table.find_extra("rpm");
  // From here the rpm slot reads through to the extra column without a copy of the values being
  // set: row 2 shows 9500, and row 1 has none, just like the extra.
  table.alias_slot(ChannelSlot::rpm, rpm);
  EXPECT_EQ(table.row(2).get(ChannelSlot::rpm), 9500.0);
  EXPECT_FALSE(table.row(1).has(ChannelSlot::rpm));

  // A copy keeps showing its own extra column.
  const ChannelTable copy = table;
  // The first write gives the slot values of its own. Rows 0 and 2 keep what the extra showed, the
  // new value in row 1 does not reach the extra, and the copy taken earlier still sees row 1 as
  // empty.
  table.set(1, ChannelSlot::rpm, 1.0);
  EXPECT_EQ(table.row(1).get(ChannelSlot::rpm), 1.0);
  EXPECT_EQ(table.row(0).get(ChannelSlot::rpm), 9000.0);
  EXPECT_FALSE(table.row(1).extra(rpm));
  EXPECT_FALSE(copy.row(1).has(ChannelSlot::rpm));
  EXPECT_EQ(copy.row(2).get(ChannelSlot::rpm), 9500.0);
  // A slot that holds its own values can no longer be aliased; the attempt throws instead of
  // discarding them.
  EXPECT_THROW(table.alias_slot(ChannelSlot::rpm, rpm), std::logic_error);
}

TEST(ChannelRow, CountsPresentChannelsOnce) {
  ChannelTable rows = empty_rows(3);
  rows.set(0, ChannelSlot::rpm, 100);
  rows.set_extra(0, "rpm", 100);  // the same key as the slot
  rows.set(1, ChannelSlot::rpm, 200);
  rows.set_extra(1, "battery", 12.0);
  rows.set_extra(2, "all_nan", kNaN);
  rows.set(2, ChannelSlot::lat_g, std::numeric_limits<double>::infinity());
  // The two are rpm and battery. rpm counts once although it is a slot in two rows and also an
  // extra, while all_nan and lat_g hold no finite value and do not count.
  EXPECT_EQ(count_present_channels(LapRows(std::move(rows))), 2u);
  EXPECT_EQ(count_present_channels(LapRows{}), 0u);
}

TEST(ChannelRow, MotionNeedsMovementChannels) {
  ChannelTable rows = empty_rows(2);
  rows.set(0, ChannelSlot::water_temp, 60);
  EXPECT_FALSE(rows_hold_motion(LapRows(rows)));
  // A latitude alone is not motion; it takes the longitude as well. LapRows is given rows as an
  // lvalue, so the table can be extended between the checks.
  rows.set(1, ChannelSlot::gps_lat, 1.0);
  EXPECT_FALSE(rows_hold_motion(LapRows(rows)));
  rows.set(1, ChannelSlot::gps_lon, 1.0);
  EXPECT_TRUE(rows_hold_motion(LapRows(rows)));
  ChannelTable extra = empty_rows(1);
  // The value is 0.0, so having a speed channel is enough and the car need not be moving.
  extra.set_extra(0, "speed_front", 0.0);
  EXPECT_TRUE(rows_hold_motion(LapRows(extra)));
  EXPECT_FALSE(rows_hold_motion({}));
  const std::vector<LapRows> groups{LapRows(rows), LapRows(extra)};
  EXPECT_TRUE(rows_have_extra_channel(groups, "speed_front"));
  // Extra names must match in full: speed_front does not answer to "speed".
  EXPECT_FALSE(rows_have_extra_channel(groups, "speed"));
}

TEST(HeaderColumns, RulesMatchAsTheExportWritesThem) {
  const std::vector<std::string> headers{"Speed GPS", " Time ", "GPS Latitude (deg)", "Longitude",
                                         "GPS Speed"};
  // The surrounding spaces of " Time " are ignored. The latitude rule accepts a unit after the
  // name, but a bare "Longitude" does not satisfy the GPS longitude rule, and "Speed GPS" at index
  // 0 is passed over for "GPS Speed" at index 4.
  EXPECT_EQ(find_header_column(headers, HeaderRule::time), 1u);
  EXPECT_EQ(find_header_column(headers, HeaderRule::gps_latitude), 2u);
  EXPECT_FALSE(find_header_column(headers, HeaderRule::gps_longitude));
  EXPECT_EQ(find_header_column(headers, HeaderRule::gps_speed), 4u);
  const ChannelValueMap values{{"steering_angle", 4.0}};
  // The map is consulted when the direct value is absent. A direct value of 1.0 wins over the 4.0
  // in the map, and a key missing from both gives an empty result.
  EXPECT_EQ(channel_or_fallback(std::nullopt, values, "steering_angle"), 4.0);
  EXPECT_EQ(channel_or_fallback(1.0, values, "steering_angle"), 1.0);
  EXPECT_FALSE(channel_or_fallback(std::nullopt, values, "egt"));
}

}  // namespace
}  // namespace corvale_core
