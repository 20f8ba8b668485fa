#include "drk_rrk.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "rrk_parser.hpp"
#include "testkit/drk_writer.hpp"

namespace corvale_core {
namespace {

using namespace std::chrono;
using testkit::XrkGpsSpec;

constexpr std::int64_t kUtc = 1'628'173'800'000;  // 2021-08-05 14:30:00 UTC
const Timestamp kMidnight = sys_days{2024y / March / 5};

XrkGpsSpec fix_at(double time_s, double lat = 45.0, std::uint32_t gps_time_field = 1) {
  XrkGpsSpec spec{.logger_ms = static_cast<std::uint32_t>(time_s * 1000.0),
                  .lat = lat,
                  .lon = 7.0,
                  .altitude = 250.0,
                  .speed_kmh = 36.0,
                  .heading_deg = 90.0,
                  .gps_time_field = gps_time_field};
  return testkit::gps_at_utc(spec, kUtc + static_cast<std::int64_t>(time_s * 1000.0));
}

TEST(RrkReader, ReadsAlignedNsolRecordsInTimeOrder) {
  auto bytes = testkit::write_rrk({fix_at(2.0, 45.2), fix_at(1.0, 45.1), fix_at(2.0, 45.3)});
  auto fixes = read_rrk_file(bytes);
  ASSERT_TRUE(fixes) << to_string(fixes.error());
  ASSERT_EQ(fixes->size(), 3u);
  EXPECT_EQ((*fixes)[0].time, 1.0);
  EXPECT_NEAR((*fixes)[1].lat.value(), 45.2, 1e-6);  // equal times keep their file order
  EXPECT_NEAR((*fixes)[2].lat.value(), 45.3, 1e-6);
  EXPECT_NEAR((*fixes)[0].speed.value(), 36.0, 0.05);
  EXPECT_EQ((*fixes)[0].utc_ms, kUtc + 1000);
  EXPECT_EQ(collect_rrk_gps_time_fields(bytes), (std::vector<std::uint32_t>{1, 1, 1}));
}

TEST(RrkReader, ScansForTheTagAndKeepsTheGrid) {
  testkit::Bytes bytes = testkit::write_rrk({});
  std::memcpy(bytes.data() + 8, "NSOL", 4);  // inside the head record: never a record
  // A record that is no NSOL, holding the tag off the grid at 100; the scan looks on from 104 and
  // still finds the record at 128.
  testkit::Bytes other(64, 0);
  std::memcpy(other.data(), "GPSX", 4);
  std::memcpy(other.data() + 36, "NSOL", 4);
  bytes.insert(bytes.end(), other.begin(), other.end());
  const testkit::Bytes found = testkit::rrk_record(fix_at(2.0, 46.0, 7));
  bytes.insert(bytes.end(), found.begin(), found.end());
  // A record that does not decode still gives its GPS time field.
  testkit::Bytes zero(64, 0);
  std::memcpy(zero.data(), "NSOL", 4);
  zero[12] = 9;
  bytes.insert(bytes.end(), zero.begin(), zero.end());
  // A record cut short by the end of the file is no record.
  const testkit::Bytes cut = testkit::rrk_record(fix_at(3.0));
  bytes.insert(bytes.end(), cut.begin(), cut.begin() + 40);
  auto fixes = read_rrk_file(bytes);
  ASSERT_TRUE(fixes);
  ASSERT_EQ(fixes->size(), 1u);
  EXPECT_NEAR(fixes->back().lat.value(), 46.0, 1e-6);
  EXPECT_EQ(collect_rrk_gps_time_fields(bytes), (std::vector<std::uint32_t>{7, 9}));
}

TEST(RrkReader, RefusesAFileWithoutItsHeadAndTooManyRecords) {
  testkit::Bytes short_file(127, 0);
  std::memcpy(short_file.data(), "HEAD", 4);
  EXPECT_TRUE(read_rrk_file(short_file)->empty());
  short_file[0] = 'X';
  EXPECT_EQ(to_string(read_rrk_file(short_file).error()), "Invalid data format: not an .rrk file: missing HEAD magic");
  EXPECT_TRUE(collect_rrk_gps_time_fields(short_file).empty());

  testkit::Bytes many(64 * 500'001, 0);
  std::memcpy(many.data(), "HEAD", 4);
  for (std::size_t at = 64; at + 64 <= many.size(); at += 64) std::memcpy(many.data() + at, "NSOL", 4);
  EXPECT_TRUE(read_rrk_file(many));  // 500,000 records, none of which decodes
  many.resize(many.size() + 64);
  std::memcpy(many.data() + many.size() - 64, "NSOL", 4);
  EXPECT_EQ(to_string(read_rrk_file(many).error()),
            "file exceeds a parse limit: MAX_PARSE_GPS_FIXES is 500000, the file has at least 500001");
}

testkit::DrkFile drk_with(std::vector<std::uint32_t> laps, std::vector<std::uint16_t> rpm) {
  testkit::DrkFile file;
  file.channels = {{"RPM", std::move(rpm)}};
  file.lap_times_ms = std::move(laps);
  return file;
}

std::vector<std::size_t> lap_sizes(const ParsedSession& session) {
  std::vector<std::size_t> sizes;
  for (const ParsedLap& lap : session.laps) sizes.push_back(lap.rows.size());
  return sizes;
}

TEST(DrkRrkPair, CutsRowsAtTheDrkLapTimes) {
  // Laps of 60, 61 and 59.5 s end at 60, 121 and 180.5 s; engine speed at 0 and 90.25 s.
  const auto drk = testkit::write_drk(drk_with({60'000, 61'000, 59'500}, {36'000, 40'000}));
  const auto rrk = testkit::write_rrk({fix_at(0.0, 45.0, 0), fix_at(30.0, 45.0, 0), fix_at(60.0, 45.0, 0),
                                       fix_at(120.9, 45.0, 0), fix_at(121.0, 45.0, 0), fix_at(200.0, 45.0, 0)});
  auto session = read_drk_rrk_pair(drk, rrk, kMidnight);
  ASSERT_TRUE(session) << to_string(session.error());
  EXPECT_FALSE(session->metadata);
  EXPECT_FALSE(session->session_name);
  EXPECT_EQ(session->track_name, "TRACK");
  EXPECT_EQ(session->session_date, 2021y / August / 5);
  EXPECT_EQ(session->gps_start_utc, UtcMillis{milliseconds{kUtc}});
  EXPECT_EQ(session->gps_time_suspect, true);  // a GPS time field that is always zero

  // A row exactly on a boundary goes to the later lap; rows past the last one to the last lap.
  EXPECT_EQ(lap_sizes(*session), (std::vector<std::size_t>{2, 3, 2}));
  EXPECT_EQ(session->laps[1].rows.front().time, 60.0);
  EXPECT_EQ(session->laps[1].rows[1].get(ChannelSlot::rpm), 10'000.0);
  EXPECT_EQ(session->laps[2].rows.back().time, 200.0);
  std::vector<std::int64_t> times;
  for (const ParsedLap& lap : session->laps) {
    times.push_back(lap.lap_time_ms);
    EXPECT_FALSE(lap.is_best);
    EXPECT_FALSE(lap.sector_times_ms);
  }
  EXPECT_EQ(times, (std::vector<std::int64_t>{60'000, 61'000, 59'500}));
  ASSERT_EQ(session->channels.size(), 1u);
  EXPECT_EQ(session->channels[0].original_name, "RPM");
  EXPECT_EQ(session->channels[0].unit, "rpm");
}

TEST(DrkRrkPair, WithoutLapsOrFixes) {
  // No GGX block: one lap of every row, timed by their span; the DRK gives no engine speed.
  std::vector<XrkGpsSpec> fixes;
  for (std::uint32_t i = 0; i < 10; ++i) fixes.push_back(fix_at(1.0 + i * 0.2505, 45.0, 1000 + i));
  auto no_laps = read_drk_rrk_pair(testkit::write_drk(drk_with({}, {40, 80})), testkit::write_rrk(fixes), kMidnight);
  ASSERT_TRUE(no_laps) << to_string(no_laps.error());
  ASSERT_EQ(no_laps->laps.size(), 1u);
  EXPECT_EQ(no_laps->laps[0].rows.size(), 10u);
  EXPECT_EQ(no_laps->laps[0].lap_time_ms, 2254);  // 3.254 s - 1 s, rounded rather than cut
  EXPECT_EQ(no_laps->gps_time_suspect, false);

  // No NSOL record: no start time and no flag; the engine speed still follows the lap times.
  auto no_fixes = read_drk_rrk_pair(testkit::write_drk(drk_with({1000, 1000}, {40, 80, 120, 160})),
                                    testkit::write_rrk({}), kMidnight);
  ASSERT_TRUE(no_fixes);
  EXPECT_FALSE(no_fixes->gps_start_utc);
  EXPECT_FALSE(no_fixes->gps_time_suspect);
  EXPECT_EQ(lap_sizes(*no_fixes), (std::vector<std::size_t>{2, 2}));

  auto nothing = read_drk_rrk_pair(testkit::write_drk(drk_with({}, {})), testkit::write_rrk({}), kMidnight);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->laps.empty());
}

TEST(DrkRrkPair, ReportsTheRrkErrorFirst) {
  auto good_drk = testkit::write_drk(drk_with({1000}, {4}));
  auto bad_drk = good_drk;
  bad_drk[3] = 3;
  auto good_rrk = testkit::write_rrk({fix_at(0.5)});
  auto bad_rrk = good_rrk;
  bad_rrk[0] = 'X';
  EXPECT_EQ(to_string(read_drk_rrk_pair(bad_drk, good_rrk, kMidnight).error()),
            "Invalid data format: not a .drk file: missing RDX\\x02 magic");
  EXPECT_EQ(to_string(read_drk_rrk_pair(bad_drk, bad_rrk, kMidnight).error()),
            "Invalid data format: not an .rrk file: missing HEAD magic");
}

}  // namespace
}  // namespace corvale_core
