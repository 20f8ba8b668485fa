/*
 * Checks how the GPS records of an XRK recording become fixes, clock figures and lists of chunks.
 * The tests build payloads with the testkit, alter or cut single bytes, and either hand them
 * straight to the decoder or wrap them in chunks and walk those first. A fix has optional parts,
 * so a record can decode and still carry no UTC time. The clock tests work on hand-made fixes and
 * time fields and need no file bytes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "aim_navsol.hpp"
#include "testkit/xrk_writer.hpp"
#include "walked.hpp"
#include "xrk_parser.hpp"

namespace corvale_core {
namespace {

using testkit::Bytes;
using testkit::XrkGpsSpec;
using testkit::XrkWriter;

TEST(GpsFix, DecodesPositionMotionAndTime) {
  const XrkGpsSpec spec{.logger_ms = 12'345,
                        .lat = 45.4321,
                        .lon = 10.4812,
                        .altitude = 120.0,
                        .speed_kmh = 250.0,
                        .heading_deg = -135.0,
                        .time_of_week_ms = 123'456,
                        .week = 2300,
                        .position_accuracy = 25,
                        .speed_accuracy = 150,
                        .satellites = 12};
  auto fix = decode_xrk_gps_record(testkit::xrk_gps_payload(spec));
  ASSERT_TRUE(fix);
  // The record holds the position relative to the earth's centre, so latitude, longitude and
  // altitude come back through a conversion and are compared with a tolerance.
  EXPECT_NEAR(*fix->lat, 45.4321, 1e-6);
  EXPECT_NEAR(*fix->lon, 10.4812, 1e-6);
  EXPECT_NEAR(*fix->altitude, 120.0, 0.02);
  EXPECT_NEAR(*fix->speed, 250.0, 0.01);
  EXPECT_NEAR(*fix->heading, -135.0, 0.01);
  // The LL suffix matters: 2300 weeks of 604'800'000 ms are about 1.39e12, far past a 32-bit int.
  EXPECT_EQ(fix->utc_ms, 2300LL * 604'800'000 + 123'456 + 315'964'782'000);
  EXPECT_EQ(fix->time, 12.345);
  EXPECT_EQ(fix->extra[0], 2.5);   // position accuracy in tenths
  EXPECT_EQ(fix->extra[1], 1.5);   // speed accuracy in hundredths
  EXPECT_NEAR(fix->extra[2], 0.0, 0.01);  // slope with no climb
  EXPECT_EQ(fix->extra[3], 12.0);

  auto rest = decode_xrk_gps_record(testkit::xrk_gps_payload({.lat = 10.0, .lon = 20.0}));
  ASSERT_TRUE(rest);
  // At zero speed there is no direction of travel, and the heading is exactly 0 rather than
  // absent.
  EXPECT_EQ(rest->heading, 0.0);
  EXPECT_FALSE(rest->utc_ms);  // week 0
}

TEST(GpsFix, RefusesShortOrImplausibleRecordsAndInvalidWeekTimes) {
  Bytes short_payload = testkit::xrk_gps_payload({.lat = 1.0, .lon = 1.0});
  // One byte less than a whole record is enough to refuse it; longer payloads are accepted, as the
  // "GPS1" test shows.
  short_payload.pop_back();
  EXPECT_FALSE(decode_xrk_gps_record(short_payload));
  // A single implausible figure refuses the whole record, even when its position is good.
  EXPECT_FALSE(decode_xrk_gps_record(testkit::xrk_gps_payload({.lat = 1.0, .lon = 1.0, .satellites = 65})));
  EXPECT_FALSE(decode_xrk_gps_record(testkit::xrk_gps_payload({.lat = 1.0, .lon = 1.0, .speed_kmh = 501.0})));
  EXPECT_FALSE(decode_xrk_gps_record(testkit::xrk_gps_payload({.lat = 1.0, .lon = 1.0, .altitude = -1100.0})));
  EXPECT_FALSE(decode_xrk_gps_record(testkit::xrk_gps_payload({.lat = 1.0, .lon = 1.0, .speed_accuracy = 100'001})));
  EXPECT_FALSE(decode_xrk_gps_record(Bytes(52, 0)));  // the earth's centre is far below any track
  // A week or time of week out of range costs only the UTC time. The record itself still decodes,
  // which is why the result is dereferenced here.
  EXPECT_FALSE(decode_xrk_gps_record(testkit::xrk_gps_payload({.lat = 1, .lon = 1, .week = 999}))->utc_ms);
  // 604'800'000 ms is one full week, so the largest time of week that counts is 604'799'999, used
  // in the next check.
  EXPECT_FALSE(decode_xrk_gps_record(
                   testkit::xrk_gps_payload({.lat = 1, .lon = 1, .time_of_week_ms = 604'800'000, .week = 2000}))
                   ->utc_ms);
  EXPECT_TRUE(decode_xrk_gps_record(
                  testkit::xrk_gps_payload({.lat = 1, .lon = 1, .time_of_week_ms = 604'799'999, .week = 3999}))
                  ->utc_ms);
}

// A fix with only the two fields the clock functions need; its position is left unset.
XrkGpsFix fix_at(double time, std::optional<std::int64_t> utc_ms) {
  XrkGpsFix fix;
  fix.time = time;
  fix.utc_ms = utc_ms;
  return fix;
}

TEST(GpsFix, ClockOffsetIsTheUpperMedian) {
  // Each offset is the UTC time less the logger time in milliseconds. The middle of 1000, 1005 and
  // 2000 is 1005, so one stray fix does not pull the result away.
  EXPECT_EQ(median_gps_clock_offset_ms(std::vector{fix_at(0, 1000), fix_at(0, 1005), fix_at(0, 2000)}), 1005);
  // The fix without UTC is left out, and four offsets remain: 1000, 1001, 1002 and 5000. With an
  // even count the upper of the two middle values is taken, 1002, and not their mean.
  EXPECT_EQ(median_gps_clock_offset_ms(
                std::vector{fix_at(0, 1000), fix_at(0, 1002), fix_at(0, 1001), fix_at(0, 5000), fix_at(0, std::nullopt)}),
            1002);
  EXPECT_EQ(median_gps_clock_offset_ms(std::vector{fix_at(0, 4), fix_at(0, 1), fix_at(0, 3), fix_at(0, 2)}), 3);
  // Half a millisecond of logger time gives 2000 - 0.5 = 1999.5, which ends as the whole number
  // 1999.
  EXPECT_EQ(median_gps_clock_offset_ms(std::vector{fix_at(0.0005, 2000)}), 1999);
  EXPECT_FALSE(median_gps_clock_offset_ms(std::vector{fix_at(0, std::nullopt)}));

  using namespace std::chrono;
  // 1.5 s of logger time is taken off the UTC time, which leaves the UTC time at logger time zero.
  const auto start = gps_start_utc_of_fixes(std::vector{fix_at(1.5, 1'700'000'001'500)});
  EXPECT_EQ(start, UtcMillis{milliseconds{1'700'000'000'000}});
  EXPECT_EQ(unix_ms_to_datetime(-1), UtcMillis{milliseconds{-1}});
  EXPECT_FALSE(unix_ms_to_datetime(std::numeric_limits<std::int64_t>::max()));
  EXPECT_FALSE(unix_ms_to_datetime(253'402'300'800'000));  // 10000-01-01
  EXPECT_TRUE(unix_ms_to_datetime(253'402'300'799'999));
}

TEST(GpsFix, TimeFieldFlag) {
  // The flag has three states: no time fields give no answer at all, which differs from an answer
  // of false. Comparing with EXPECT_EQ below demands that an answer is present.
  EXPECT_FALSE(gps_time_suspect_flag({}));
  // Ten equal fields are still accepted and eleven are suspect.
  EXPECT_EQ(gps_time_suspect_flag(std::vector<std::uint32_t>(10, 7)), false);
  EXPECT_EQ(gps_time_suspect_flag(std::vector<std::uint32_t>(11, 7)), true);
  // Four zeros among eight fields are suspect although the others advance; one zero among ten is
  // not.
  EXPECT_EQ(gps_time_suspect_flag(std::vector<std::uint32_t>{1, 2, 3, 4, 0, 0, 0, 0}), true);
  EXPECT_EQ(gps_time_suspect_flag(std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}), false);
}

TEST(GpsChunks, SelectionClockPairsAndLimit) {
  Bytes payload52 = testkit::xrk_gps_payload({.lat = 1, .lon = 1, .gps_time_field = 77});
  // Byte 15 is the second half of the clock pair expected below, next to the time field 77.
  payload52[15] = 9;
  // A payload one byte short is still selected by its chunk name, but yields neither a clock pair
  // nor a time field. Hence two chunks below and only one entry in the other lists.
  const Bytes payload51(payload52.begin(), payload52.end() - 1);
  const Bytes bytes = XrkWriter()
                          .chunk("GPS", payload52)
                          .chunk("GPS ", payload51)
                          .chunk("GPSX", payload52)
                          .chunk("GP", payload52)
                          .bytes();
  const auto chunks = walked(bytes);
  EXPECT_EQ(xrk_gps_chunks(chunks).size(), 2u);
  EXPECT_EQ(xrk_gps_clock_pairs(chunks), (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{77, 9}}));
  EXPECT_EQ(xrk_gps_time_fields(chunks), std::vector<std::uint32_t>{77});

  // Chunks without any payload count towards the limit too, so the limit can be reached with
  // little data. Exactly 500'000 pass and one more is refused.
  const Bytes empty_gps = testkit::xrk_chunk("GPS", {});
  Bytes many;
  for (int i = 0; i < 500'000; ++i) many.insert(many.end(), empty_gps.begin(), empty_gps.end());
  EXPECT_TRUE(read_xrk_gps_fixes(walked(many)));
  many.insert(many.end(), empty_gps.begin(), empty_gps.end());
  EXPECT_EQ(to_string(read_xrk_gps_fixes(walked(many)).error()),
            "file exceeds a parse limit: MAX_PARSE_GPS_FIXES is 500000, the file has at least 500001");
}

TEST(GpsChunks, Gps1ChunksAreReadAsGpsChunks) {
  // A "GPS1" payload as a car logger writes it: the GPS record and four bytes more.
  const Bytes logged{0x02, 0xb0, 0x03, 0x00, 0x88, 0xfa, 0x9d, 0x20, 0x5a, 0x10, 0xff, 0xff, 0x6f, 0x08,
                     0x03, 0xdf, 0x8b, 0xf0, 0x97, 0x1b, 0x02, 0x94, 0xcc, 0x02, 0x4c, 0xe4, 0xea, 0x19,
                     0x48, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x1e, 0xff, 0xff, 0xff, 0x08, 0x00,
                     0x00, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x8d, 0x00, 0x02, 0x0b, 0xe0, 0x4a, 0x03, 0x00};
  const Bytes bytes = XrkWriter()
                          .chunk("GPS1", logged)
                          .gps1({.logger_ms = 5000, .lat = 45.0, .lon = 10.0, .gps_time_field = 77})
                          .chunk("GPS2", logged)
                          .bytes();
  const auto chunks = walked(bytes);
  auto gps = read_xrk_gps_fixes(chunks);
  ASSERT_TRUE(gps);
  ASSERT_EQ(gps->size(), 2u);
  EXPECT_EQ(xrk_gps_time_fields(chunks), (std::vector<std::uint32_t>{0xffff105a, 77}));

  // The list gives the chunks in file order, undecoded; the caller decodes each payload.
  auto fix = decode_xrk_gps_record((*gps)[0]->payload);
  ASSERT_TRUE(fix);
  EXPECT_NEAR(*fix->lat, 43.251757, 1e-6);
  EXPECT_NEAR(*fix->lon, 5.792368, 1e-6);
  EXPECT_NEAR(*fix->altitude, 478.16, 0.01);
  EXPECT_NEAR(*fix->speed, 8.16, 0.01);
  EXPECT_EQ(fix->extra[3], 11.0);  // satellites
  EXPECT_EQ(fix->time, 241.666);
  EXPECT_EQ(fix->utc_ms, 2159LL * 604'800'000 + 547'224'200 + 315'964'782'000);
  auto made = decode_xrk_gps_record((*gps)[1]->payload);
  ASSERT_TRUE(made);
  EXPECT_NEAR(*made->lat, 45.0, 1e-6);
  EXPECT_EQ(made->time, 5.0);
}

}  // namespace
}  // namespace corvale_core
