/*
 * Checks how build_lap_channel_table merges GPS fixes and named sample series into rows ordered by
 * time. Several tests go through rows_of, which passes no channel descriptions and hands back only
 * the rows. The tests on the channel list and on the limits call the builder directly, because
 * they need the rest of its result or its error. Rows are read by canonical slot through get, or
 * by normalised channel name through extra.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "xrk_parser.hpp"

namespace corvale_core {
namespace {

using namespace std::chrono_literals;

// Midnight UTC; a row's timestamp is this plus its time in seconds.
const Timestamp kTableStart{std::chrono::sys_days{std::chrono::year{2024} / 3 / 7}};

// Each fix has the same position, so distance in the rows can only follow from the speeds.
XrkGpsFix gps_fix(double time, double speed_kmh) {
  XrkGpsFix fix;
  fix.time = time;
  fix.lat = 45.0;
  fix.lon = 10.0;
  fix.speed = speed_kmh;
  fix.heading = 90.0;
  fix.altitude = 100.0;
  fix.extra = {1.5, 0.5, 0.0, 9.0};
  return fix;
}

// gtest's ASSERT macros need a function returning void, so the check here is non-fatal and a
// failed build yields empty rows.
LapRows rows_of(std::vector<XrkGpsFix> fixes, ChannelSeries series) {
  auto table = build_lap_channel_table({}, fixes, std::move(series), kTableStart);
  EXPECT_TRUE(table);
  if (!table) return {};
  return LapRows(std::move(table->table));
}

std::vector<double> times_of(const LapRows& rows) {
  std::vector<double> times;
  for (const ChannelRow& row : rows) times.push_back(row.time);
  return times;
}

TEST(XrkRowTable, NearInstantsShareARow) {
  // Both powers of two add to 10 without rounding, so mid is a true tie. 2^-20 s is about 0.95
  // microseconds, still within the tolerance of 10.0; 2^-19 s, about 1.9, is beyond it and starts
  // a row.
  const double mid = 10.0 + std::ldexp(1.0, -20);   // exactly halfway between two kept times
  const double later = 10.0 + std::ldexp(1.0, -19);
  const auto rows = rows_of({gps_fix(10.0000004, 36.0)},
                            {{"RPM", {{10.0000009, 9000}, {20.0, 9100}, {20.000002, 9200}}},
                             {"Oil Temp", {{10.0, 80}, {mid, 81}, {later, 82}}}});
  EXPECT_EQ(times_of(rows), (std::vector<double>{10.0, later, 20.0, 20.000002}));
  EXPECT_EQ(rows[0].extra("rpm"), 9000);
  EXPECT_EQ(rows[0].get(ChannelSlot::gps_speed), 36.0);   // the fix joined the first row
  // Samples 80 and 81 both land in this row, and the later one overwrites the earlier.
  EXPECT_EQ(rows[0].extra("oil_temp"), 81);              // the halfway sample goes to the earlier row
  EXPECT_EQ(rows[0].get(ChannelSlot::oil_temp), 81);
  EXPECT_EQ(rows[1].extra("oil_temp"), 82);
  EXPECT_EQ(rows[2].extra("rpm"), 9100);
  EXPECT_EQ(rows[3].extra("rpm"), 9200);
}

// Many lists, one repeated: a time joins the row of the last time kept when it lies within the
// tolerance of it, even where it is further from the time dropped just before.
TEST(XrkRowTable, NearInstantsAcrossManyListsShareARow) {
  const auto rows = rows_of({gps_fix(0.0, 36.0)}, {{"A", {{0.0000005, 1}, {1.0, 1}}},
                                                   {"B", {{0.0000015, 2}, {2.0, 2}}},
                                                   {"C", {{1.0000003, 3}, {2.0000009, 4}, {3.0, 5}}},
                                                   {"D", {{0.9999995, 6}}},
                                                   {"E", {{0.0000009, 7}}},
                                                   {"F", {{0.0000005, 8}, {1.0, 8}}}});
  // 0.0 is kept and absorbs the times at 0.5 and 0.9 microseconds. 1.5 is too far from 0.0 and is
  // kept, though only 0.6 from the dropped 0.9. Likewise 0.9999995 absorbs 1.0 and 1.0000003.
  EXPECT_EQ(times_of(rows), (std::vector<double>{0.0, 0.0000015, 0.9999995, 2.0, 3.0}));
  EXPECT_EQ(rows[0].extra("a"), 1);
  EXPECT_EQ(rows[1].extra("e"), 7);  // the nearer row
  EXPECT_EQ(rows[1].extra("b"), 2);
  EXPECT_EQ(rows[2].extra("c"), 3);
  EXPECT_EQ(rows[3].extra("c"), 4);
  EXPECT_EQ(rows[4].extra("c"), 5);
}

TEST(XrkRowTable, RowsCarryGpsSlotsExtrasCanonicalSlotsAndTimestamps) {
  // Lateral Acc and Lat Acc reduce to one key while Lat_G keeps its own, and both keys can feed
  // the lat_g slot.
  const auto rows = rows_of({gps_fix(1.0, 72.0)},
                            {{"Lateral Acc", {{1.0, 0.5}, {2.0, 0.7}}},
                             {"Lat_G", {{1.0, 9.9}, {3.0, 1.1}}},
                             {"Lat Acc", {{2.0, 0.8}}},
                             {"TPS", {{1.0, 40.0}}}});
  ASSERT_EQ(rows.size(), 3u);
  const ChannelRow first = rows[0];
  EXPECT_EQ(first.get(ChannelSlot::gps_lat), 45.0);
  EXPECT_EQ(first.get(ChannelSlot::speed), 72.0);
  EXPECT_EQ(first.get(ChannelSlot::gps_altitude), 100.0);
  EXPECT_EQ(first.extra("gps_nsat"), 9.0);
  EXPECT_EQ(first.extra("gps_posaccuracy"), 1.5);
  EXPECT_EQ(first.get(ChannelSlot::lat_g), 0.5);          // latacc wins over lat_g
  EXPECT_EQ(first.extra("lat_g"), 9.9);
  EXPECT_EQ(first.get(ChannelSlot::throttle), 40.0);      // through "tps"
  EXPECT_EQ(first.timestamp, kTableStart + 1s);
  EXPECT_EQ(rows[1].get(ChannelSlot::lat_g), 0.8);        // two series with one key: the later one stays
  EXPECT_FALSE(rows[1].get(ChannelSlot::gps_lat));       // no fix at this instant
  EXPECT_FALSE(rows[1].get(ChannelSlot::speed));
  EXPECT_EQ(rows[2].get(ChannelSlot::lat_g), 1.1);        // lat_g fills it when latacc is absent
  EXPECT_EQ(rows[2].timestamp, kTableStart + 3s);
  // Rows of one table share their names.
  EXPECT_EQ(rows[0].names(), rows[2].names());
}

TEST(XrkRowTable, DistanceIsIntegratedFromSpeed) {
  // 36 km/h = 10 m/s at 0 s and 2 s, 72 km/h = 20 m/s at 4 s; a channel row at 1 s and 5 s.
  const auto rows = rows_of({gps_fix(0.0, 36.0), gps_fix(2.0, 36.0), gps_fix(4.0, 72.0)},
                            {{"RPM", {{1.0, 1}, {5.0, 1}}}});
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].extra("distance"), 0.0);
  EXPECT_EQ(rows[1].extra("distance"), 10.0);  // carried at the last speed
  // Between fixes the mean speed counts, (10 + 10) / 2 x 2 = 20, even with a channel row in
  // between. After the last fix its speed is carried on: 50 + 20 x 1 = 70.
  EXPECT_EQ(rows[2].extra("distance"), 20.0);
  EXPECT_EQ(rows[3].extra("distance"), 50.0);  // (10 + 20) / 2 x 2
  EXPECT_EQ(rows[4].extra("distance"), 70.0);

  // Without fixes there is no speed to integrate, and the distance is zero rather than absent.
  const auto still = rows_of({}, {{"RPM", {{1.0, 1}, {5.0, 1}}}});
  for (const ChannelRow& row : still) EXPECT_EQ(row.extra("distance"), 0.0);

  // A recorded Distance channel replaces the integration: the fix row at 0 s gets no computed
  // value, so the two sources do not mix in one column.
  const auto given = rows_of({gps_fix(0.0, 36.0)}, {{"Distance", {{3.0, 123.0}}}});
  EXPECT_FALSE(given[0].extra("distance"));
  EXPECT_EQ(given[1].extra("distance"), 123.0);
}

TEST(XrkRowTable, ChannelListSkipsGpsChannelsAndChannelsWithoutSamples) {
  const std::vector<XrkChannelDescription> channels{
      {"GPS Speed", "km/h", 1, 10}, {"RPM", "rpm", 2, 20}, {"Ghost", "", 3, 0}, {"Water Temp", "C", 4, 1}};
  auto table = build_lap_channel_table(
      channels, {}, {{"GPS Speed", {{1.0, 1}}}, {"RPM", {{1.0, 1}}}, {"Water Temp", {{2.0, 1}}}}, kTableStart);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->channels,
            (std::vector<ParsedChannel>{{"rpm", "RPM", "rpm"}, {"water_temp", "Water Temp", "C"}}));
  // The same descriptions without series or fixes: the build succeeds but is empty, so
  // descriptions alone add no channels.
  auto empty = build_lap_channel_table(channels, {}, {}, kTableStart);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->table.empty());
  EXPECT_TRUE(empty->channels.empty());
}

TEST(XrkRowTable, TimesThatAreNoNumberTakeNoRow) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN compares false with every number, so it would upset any ordering by time if it were let
  // in.
  const auto rows = rows_of({gps_fix(inf, 36.0), gps_fix(1.0, 36.0)}, {{"RPM", {{-inf, 1}, {2.0, 2}, {inf, 3}, {nan, 4}}}});
  EXPECT_EQ(times_of(rows), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(rows[1].extra("rpm"), 2.0);
}

TEST(XrkRowTable, LimitsAreCheckedBeforeTheRowsAreBuilt) {
  // One time more than the row limit, spaced 1 ms apart so that no two share a row.
  SampleList distinct(1'500'001);
  for (std::size_t i = 0; i < distinct.size(); ++i) distinct[i] = {static_cast<double>(i) * 0.001, 1.0};
  EXPECT_EQ(to_string(build_lap_channel_table({}, {}, {{"A", distinct}}, kTableStart).error()),
            "file exceeds a parse limit: MAX_PARSE_POINTS is 1500000, the file has at least 1500001");

  distinct.pop_back();
  // Exactly 1,500,000 rows now pass the first limit. The 100 added series use only 0.0, a time A
  // already has, so they add columns but no rows: 1,500,000 x 101 = 151,500,000 cells.
  ChannelSeries wide{{"A", distinct}};
  for (int i = 0; i < 100; ++i) wide.push_back({"S" + std::to_string(i), {{0.0, 1.0}}});
  EXPECT_EQ(to_string(build_lap_channel_table({}, {}, std::move(wide), kTableStart).error()),
            "file exceeds a parse limit: MAX_PARSE_CELLS is 150000000, the file has at least 151500000");

  // Name bytes count once per row: 100,000 x 6,000 = 600,000,000, while rows and cells stay below
  // their limits.
  distinct.resize(100'000);
  EXPECT_EQ(to_string(build_lap_channel_table({}, {}, {{std::string(6000, 'n'), distinct}}, kTableStart).error()),
            "file exceeds a parse limit: MAX_PARSE_NAME_BYTES is 536870912, the file has at least 600000000");
}

}  // namespace
}  // namespace corvale_core
