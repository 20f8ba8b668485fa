/*
 * Checks the decoding of GPMF, the key-length-value sensor data of GoPro cameras, from single
 * scale items up to whole files. Payloads from the testkit builders go through decode, which
 * presents them as one metadata sample; real payloads and files come from the shared test data and
 * are compared with known counts. The file tests also follow the TelemetryBudget that a successful
 * read spends, so one budget handed to two reads limits them together.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "gpmf.hpp"
#include "testkit/mp4_writer.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/shared_files.hpp"
#include "testkit/source_paths.hpp"

namespace corvale_core::gpmf {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(GpmfScale, ElementsByTypeBigEndian) {
  struct Case {
    char type;
    Bytes payload;
    std::vector<double> values;
  };
  // The same two bytes 0xff 0xfe give -2 as signed and 65,534 as unsigned. The 'f' case expects
  // 0.01f widened to double, which is not equal to the double 0.01. A 'd' value needs eight bytes,
  // so nine bytes give one value and three give none.
  const Case cases[] = {
      {'s', {0xff, 0xfe}, {-2.0}},
      {'S', {0xff, 0xfe}, {65534.0}},
      // A fifth byte that fills no element is ignored.
      {'s', {0x01, 0xa2, 0x00, 0x02, 0x07}, {418.0, 2.0}},
      {'l', {0xff, 0xff, 0xff, 0xff, 0x00, 0x98, 0x96, 0x80}, {-1.0, 10'000'000.0}},
      {'L', {0xff, 0xff, 0xff, 0xff}, {4'294'967'295.0}},
      {'f', {0x3c, 0x23, 0xd7, 0x0a}, {static_cast<double>(0.01f)}},
      {'d', {0x40, 0x09, 0x21, 0xfb, 0x54, 0x44, 0x2d, 0x18, 0x01}, {3.141592653589793}},
      {'d', {0x40, 0x09, 0x21}, {}},
      {'s', {}, {}},
      // Not a scale type: no values, so no scaling.
      {'B', {0x01, 0x02}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_gpmf_scale_values(c.payload, c.type), c.values)
        << c.type << " of " << c.payload.size() << " bytes";
  }
}

// The bytes of a shared GPMF sample; a missing file fails the test with its path and reads empty.
Bytes read_shared(const std::string& name) {
  const std::string text = testkit::read_shared_file(std::filesystem::path("testdata/gpmf") / name);
  return Bytes(text.begin(), text.end());
}

// The data of the "SCAL" item whose key starts at `at` in a real GPMF payload (none when the file
// is missing or too short to hold it).
std::vector<double> scale_at(const std::string& name, std::size_t at) {
  const Bytes bytes = read_shared(name);
  // An item header takes eight bytes: four of key, one of type, one of structure size and two of
  // repeat count. The checks use ADD_FAILURE with a return because the ASSERT macros do not
  // compile in a function that returns a value.
  if (bytes.size() < at + 8) {
    ADD_FAILURE() << name << " holds " << bytes.size() << " bytes, too few for an item at " << at;
    return {};
  }
  EXPECT_EQ(std::string(bytes.begin() + at, bytes.begin() + at + 4), "SCAL");
  // The data length is structure size times the big-endian repeat count: five 32-bit scales give 4
  // × 5 = 20 bytes. Padding after the data is not part of it.
  const std::size_t length = std::size_t{bytes[at + 5]} * ((std::size_t{bytes[at + 6]} << 8) | bytes[at + 7]);
  if (bytes.size() < at + 8 + length) {
    ADD_FAILURE() << name << " ends inside the item at " << at;
    return {};
  }
  return read_gpmf_scale_values(std::span(bytes).subspan(at + 8, length), static_cast<char>(bytes[at + 4]));
}

TEST(GpmfScale, RealCameraStreams) {
  // Accelerometer and gyroscope of a HERO5, GPS of a HERO6, battery of a Karma drone.
  EXPECT_EQ(scale_at("hero5.raw", 0xa4), (std::vector<double>{418.0}));
  EXPECT_EQ(scale_at("hero5.raw", 0x5bc), (std::vector<double>{3755.0}));
  EXPECT_EQ(scale_at("hero6.raw", 0xb54),
            (std::vector<double>{10'000'000.0, 10'000'000.0, 1000.0, 1000.0, 100.0}));
  const auto battery = scale_at("karma.raw", 0x1168);
  ASSERT_EQ(battery.size(), 15u);
  EXPECT_EQ(battery[0], 1000.0);
  EXPECT_EQ(battery[2], static_cast<double>(0.01f));
  EXPECT_EQ(battery[3], 100.0);
}

// ---------------------------------------------------------------------------------------------
// Items and decoding

using testkit::gpmf_device;
using testkit::gpmf_gps5;
using testkit::gpmf_item;
using testkit::gpmf_s16;
using testkit::gpmf_scale_s16;
using testkit::gpmf_scale_s32;
using testkit::gpmf_text;

// The outer list holds streams and the inner one the items of a stream, in order. Order matters,
// because in GPMF a scale applies to the data that follows it in the same stream. Without times
// given, the sample covers the second from 0 to 1.
GpmfTelemetry decode(const std::vector<std::vector<Bytes>>& streams, double start_s = 0.0,
                     double duration_s = 1.0) {
  const mp4_meta::MetadataSample sample{gpmf_device(streams), start_s, duration_s};
  return decode_gpmf_samples(std::span(&sample, 1));
}

// Each entry is (x, -x, 0), so that swapped axes or a lost sign change the result.
std::vector<std::array<std::int16_t, 3>> imu_entries(std::size_t n, std::int16_t x) {
  return std::vector<std::array<std::int16_t, 3>>(n, {x, static_cast<std::int16_t>(-x), 0});
}

TEST(GpmfItems, ATruncatedItemEndsItsList) {
  const Bytes two = testkit::concat({gpmf_text("TYPE", "abcde"), gpmf_text("UNIT", "m")});
  const auto items = parse_gpmf_items(two);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].is("TYPE"));
  EXPECT_EQ(items[0].data.size(), 5u);  // the padding to 8 bytes is not data
  EXPECT_TRUE(items[1].is("UNIT"));
  // The "UNIT" item takes 12 bytes: eight of header and one of text padded to four. Cutting five
  // leaves seven, less than a header, so only "TYPE" remains. The same holds for the seven zero
  // bytes below.
  const Bytes cut(two.begin(), two.end() - 5);
  EXPECT_EQ(parse_gpmf_items(cut).size(), 1u);
  EXPECT_TRUE(parse_gpmf_items(Bytes(7, 0)).empty());
}

TEST(GpmfDecoding, MotionSamplesSpreadOverTheSample) {
  const auto t = decode({{gpmf_scale_s16({418}), gpmf_s16("ACCL", imu_entries(200, 4180))},
                         {gpmf_s16("GYRO", imu_entries(2, 7))}},
                        10.0, 1.001);
  // The entries are spread evenly from the start of the sample: 1.001 s over 200 entries puts the
  // second at 10 + 0.005005, and 1.001 s over two gyroscope entries puts their second at 10.5005.
  // Values are divided by the scale, so 4180 / 418 = 10.
  ASSERT_EQ(t.accel.size(), 200u);
  EXPECT_EQ(t.accel[0].time_s, 10.0);
  EXPECT_NEAR(t.accel[1].time_s, 10.005005, 1e-12);
  EXPECT_EQ(t.accel[1].values, (std::array<double, 3>{10.0, -10.0, 0.0}));
  // A stream without a scale keeps the raw values.
  ASSERT_EQ(t.gyro.size(), 2u);
  EXPECT_EQ(t.gyro[1].values, (std::array<double, 3>{7.0, -7.0, 0.0}));
  EXPECT_NEAR(t.gyro[1].time_s, 10.5005, 1e-12);
}

TEST(GpmfDecoding, ItemsOfAnotherShapeAreSkipped) {
  // Both items have 12 bytes of data, as two entries of three 16-bit numbers would, but one has
  // the unsigned type and the other a structure of 12 bytes instead of 6. The third item is well
  // formed and fails only because it lies outside a device's stream.
  const Bytes unsigned_accl = gpmf_item("ACCL", 'S', 6, 2, Bytes(12, 1));
  const Bytes wide_accl = gpmf_item("ACCL", 's', 12, 1, Bytes(12, 1));
  const Bytes outside_stream = gpmf_s16("ACCL", imu_entries(3, 1));
  const mp4_meta::MetadataSample sample{
      testkit::concat({outside_stream, gpmf_device({{unsigned_accl, wide_accl}})}), 0.0, 1.0};
  EXPECT_TRUE(decode_gpmf_samples(std::span(&sample, 1)).accel.empty());

  // A scale of a type that is no number: ACCL unscaled, GPS5 raw.
  const Bytes byte_scale = gpmf_item("SCAL", 'B', 1, 5, Bytes{1, 2, 3, 4, 5});
  const auto raw = decode(
      {{byte_scale, gpmf_s16("ACCL", imu_entries(1, 9)), gpmf_gps5({{451234567, 91234567, 0, 12345, 0}})}});
  EXPECT_EQ(raw.accel[0].values[0], 9.0);
  // A scale without readable values keeps the fix with its raw integers. That differs from a
  // readable scale with the wrong number of values, which drops the fix.
  ASSERT_EQ(raw.gps.size(), 1u);
  EXPECT_EQ(raw.gps[0].lat, 451234567.0);
  EXPECT_EQ(raw.gps[0].speed_mps, 12345.0);
}

TEST(GpmfDecoding, Gps5WithItsClockFixAndPrecision) {
  const Bytes scale = gpmf_scale_s32({10'000'000, 10'000'000, 1000, 1000, 100});
  const Bytes fixes =
      gpmf_gps5({{451234567, 91234567, 250000, 12345, 0}, {451234568, 91234569, 250000, 12000, 0}});
  const Bytes gpsf = gpmf_item("GPSF", 'L', 4, 1, Bytes{0, 0, 0, 3});
  const Bytes gpsp = gpmf_item("GPSP", 'S', 2, 1, Bytes{0, 154});
  // The explicit length 18 keeps the two trailing NUL bytes in the text; a string built from the
  // literal alone would stop at the first. The clock must still be read with them there.
  const auto t = decode(
      {{gpmf_text("GPSU", std::string("230615123456.789\0\0", 18)), gpsf, gpsp, scale, fixes}}, 5.0, 1.0);
  ASSERT_EQ(t.gps.size(), 2u);
  // This is the second of two fixes in a sample of 1 s, so both of its times move on by 1.0 / 2 =
  // 0.5 s. The speed comes from the fourth number, 12000 / 1000 = 12, and the precision is 154 /
  // 100 = 1.54.
  const CameraGpsSample& g = t.gps[1];
  EXPECT_TRUE(g.has_utc);
  EXPECT_NEAR(g.utc_s, 1'686'832'496.789 + 0.5, 1e-6);  // 2023-06-15T12:34:56.789Z, half a sample on
  EXPECT_EQ(g.video_s, 5.5);
  EXPECT_DOUBLE_EQ(g.lat, 45.1234568);
  EXPECT_DOUBLE_EQ(g.lon, 9.1234569);
  EXPECT_DOUBLE_EQ(g.speed_mps, 12.0);
  EXPECT_DOUBLE_EQ(g.dop, 1.54);
  EXPECT_EQ(g.fix, 3);

  struct Case {
    const char* what;
    Bytes gpsu;
    Bytes scale;
    std::size_t samples;
    bool has_utc;
  };
  // An unreadable clock costs only the time: the fixes stay, with has_utc false. The last case has
  // a valid clock, so its two scale values for five numbers are what removes the fixes.
  const Case cases[] = {
      {"30 February is no time", gpmf_text("GPSU", "230230123456.000"), scale, 2, false},
      {"too short", gpmf_text("GPSU", "2306151234"), scale, 2, false},
      {"hour 24", gpmf_text("GPSU", "230615243456.000"), scale, 2, false},
      {"not UTF-8",
       gpmf_item("GPSU", 'c', 1, 12, Bytes{0xff, '3', '0', '6', '1', '5', '1', '2', '3', '4', '5', '6'}),
       scale, 2, false},
      {"two scale values skip every fix", gpmf_text("GPSU", "230615123456"), gpmf_scale_s32({10, 10}), 0,
       false},
  };
  for (const Case& c : cases) {
    const auto decoded = decode({{c.gpsu, c.scale, fixes}});
    ASSERT_EQ(decoded.gps.size(), c.samples) << c.what;
    // These streams have no GPSF or GPSP item, so fix 0 and precision 99.99 are the values used in
    // their absence. The guard is needed because the last case has no first fix to look at.
    if (c.samples > 0) {
      EXPECT_EQ(decoded.gps[0].has_utc, c.has_utc) << c.what;
      EXPECT_EQ(decoded.gps[0].fix, 0) << c.what;
      EXPECT_EQ(decoded.gps[0].dop, 99.99) << c.what;
    }
  }
}

TEST(GpmfDecoding, Gps9CarriesItsOwnTime) {
  // lat, lon, alt, speed 2-D, speed 3-D, days, seconds (×1000), DOP (×100), fix.
  Bytes entry;
  // Seven 32-bit numbers and two 16-bit ones make 28 + 4 = 32 bytes, the structure size given to
  // the "GPS9" item below.
  for (std::int32_t v : {451234567, 91234567, 0, 12345, 0, 8566, 45'296'500})
    testkit::put_be32(entry, static_cast<std::uint32_t>(v));
  testkit::put_be16(entry, 154);
  testkit::put_be16(entry, 7);
  // The last scale, for the fix, is zero. The fix is still expected to read 7, so a zero scale
  // must leave the number as it is and not divide by it.
  const Bytes scale = gpmf_scale_s32({10'000'000, 10'000'000, 1000, 1000, 100, 1, 1000, 100, 0});
  const auto t = decode({{scale, gpmf_item("GPS9", '?', 32, 1, entry)}});
  ASSERT_EQ(t.gps.size(), 1u);
  EXPECT_TRUE(t.gps[0].has_utc);
  // 946,684,800 is the Unix time of 1 January 2000, from which the days count. Day 8,566 is 15
  // June 2023, and 45,296.5 s into it is 12:34:56.5.
  EXPECT_DOUBLE_EQ(t.gps[0].utc_s, 946'684'800.0 + 8566.0 * 86'400.0 + 45'296.5);
  EXPECT_DOUBLE_EQ(t.gps[0].dop, 1.54);
  EXPECT_EQ(t.gps[0].fix, 7);

  // A fix that scales past 65,535 is stored as 65,535.
  Bytes big = entry;
  // The fix is the last 16-bit number, after 28 bytes of 32-bit numbers and two of precision.
  // Without the cap, 71,424 cut to 16 bits would read as 5,888.
  big[30] = 0x11, big[31] = 0x70;  // 4,464 ÷ 0.0625 = 71,424
  const Bytes fraction_scale = gpmf_item("SCAL", 'f', 4, 9, [] {
    Bytes b;
    for (float f : {1e7f, 1e7f, 1e3f, 1e3f, 1e2f, 1.0f, 1e3f, 1e2f, 0.0625f})
      testkit::put_be32(b, std::bit_cast<std::uint32_t>(f));
    return b;
  }());
  EXPECT_EQ(decode({{fraction_scale, gpmf_item("GPS9", '?', 32, 1, big)}}).gps[0].fix, 65'535);
  // Eight scale values for nine numbers drop the fix, just as two values do for GPS5.
  EXPECT_TRUE(
      decode({{gpmf_scale_s32({1, 1, 1, 1, 1, 1, 1, 1}), gpmf_item("GPS9", '?', 32, 1, entry)}}).gps.empty());
}

TEST(GpmfDecoding, MaskValuesAreCounted) {
  // As 16-bit numbers the data reads 0, 1, 0, 3. Two of them are not zero, and the two streams
  // together give 4; adding up the values would give 8.
  const Bytes mskp = gpmf_item("MSKP", 's', 2, 4, Bytes{0, 0, 0, 1, 0, 0, 0, 3});
  EXPECT_EQ(decode({{mskp}, {mskp}}).mskp_nonzero_count, 4u);
}

TEST(GpmfTelemetryFile, TheBudgetIsSpentOnlyOnSuccess) {
  testkit::TempDir dir("corvale-gpmf");
  testkit::CameraFileSpec spec;
  spec.meta_samples = {gpmf_device({{gpmf_s16("ACCL", imu_entries(200, 1))}})};
  const auto path = dir / "GX010001.MP4";
  testkit::write_bytes(path, testkit::camera_mp4(spec));
  const std::uint64_t payload = spec.meta_samples[0].size();

  // One motion sample counts as 32 bytes, so the 200 in this file need 6,400 and the budget is one
  // byte short. Both counters must stay untouched although the payload itself would fit, so that a
  // refused file takes nothing from those read after it.
  TelemetryBudget short_budget{1'000'000, 6'399};
  const auto refused = read_gpmf_telemetry(path, short_budget);
  ASSERT_FALSE(refused);
  EXPECT_EQ(mp4_meta::to_string(refused.error()),
            "not an MP4 file: decoded sensor samples exceed the total budget");
  EXPECT_EQ(short_budget.decoded_bytes_left, 6'399u);
  EXPECT_EQ(short_budget.payload_bytes_left, 1'000'000u);

  TelemetryBudget payload_short{payload - 1, 1'000'000};
  EXPECT_EQ(mp4_meta::to_string(read_gpmf_telemetry(path, payload_short).error()),
            "not an MP4 file: metadata samples exceed the total payload limit");

  // A budget that matches exactly is enough, and it ends at zero on both counters.
  TelemetryBudget exact{payload, 6'400};
  const auto read = read_gpmf_telemetry(path, exact);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->accel.size(), 200u);
  EXPECT_EQ(exact.decoded_bytes_left, 0u);
  EXPECT_EQ(exact.payload_bytes_left, 0u);
}

TEST(GpmfRealPayloads, RawCameraPayloadsDecode) {
  struct Case {
    const char* name;
    std::size_t accel, gyro, gps;
  };
  // The karma payload has no fixes and the Fusion payload has no accelerometer entries, hence the
  // check for an empty list before the gravity test.
  const Case cases[] = {
      {"hero5.raw", 199, 399, 18}, {"hero6.raw", 204, 204, 17}, {"hero6+ble.raw", 198, 198, 18},
      {"karma.raw", 196, 392, 0},  {"Fusion.raw", 0, 3300, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mp4_meta::MetadataSample sample{read_shared(c.name), 0.0, 1.0};
    const auto t = decode_gpmf_samples(std::span(&sample, 1));
    EXPECT_EQ(t.accel.size(), c.accel);
    EXPECT_EQ(t.gyro.size(), c.gyro);
    ASSERT_EQ(t.gps.size(), c.gps);
    // Near Carlsbad, California, where these samples were recorded; gravity on the accelerometer.
    for (const CameraGpsSample& g : t.gps) {
      EXPECT_NEAR(g.lat, 33.1266, 0.001);
      EXPECT_NEAR(g.lon, -117.3273, 0.001);
      EXPECT_TRUE(g.has_utc);
    }
    if (!t.accel.empty()) {
      const auto& a = t.accel.front().values;
      // The length of the vector is compared, not one axis, because it does not depend on how the
      // camera was held. The wide tolerance leaves room for movement.
      EXPECT_NEAR(std::hypot(a[0], a[1], a[2]), 9.8, 1.5);
    }
  }
}

// The path of a shared GPMF sample; a missing file fails the test with its path.
std::string shared_path(const std::string& name) {
  const std::filesystem::path path = testkit::shared_dir() / "testdata/gpmf" / name;
  if (!std::filesystem::exists(path)) ADD_FAILURE() << "missing shared test file: " << path.string();
  return path.string();
}

TEST(GpmfRealFiles, CameraFilesDecodeWithinTheBudget) {
  // One budget serves both files, so the second read starts with what the first has left.
  TelemetryBudget budget = recording_telemetry_budget();
  const auto hero =
      read_gpmf_telemetry(shared_path("max-heromode.mp4"), budget);
  ASSERT_TRUE(hero) << mp4_meta::to_string(hero.error());
  EXPECT_EQ(hero->accel.size(), 2082u);
  EXPECT_EQ(hero->gyro.size(), 2082u);
  ASSERT_EQ(hero->gps.size(), 191u);
  const CameraGpsSample& fix = hero->gps.front();
  EXPECT_EQ(fix.utc_s, 1'574'120'714.0);  // 2019-11-18T23:45:14Z
  EXPECT_EQ(fix.fix, 3);
  EXPECT_NEAR(fix.lat, 33.12677, 1e-5);
  EXPECT_NEAR(fix.dop, 1.54, 1e-9);
  // Motion samples count 32 bytes each and fixes 64: 4,164 × 32 + 191 × 64 = 145,472 bytes spent.
  // Changing the size of either sample type changes this sum.
  EXPECT_EQ(budget.decoded_bytes_left, kRecordingTelemetryBytes - (2082 + 2082) * 32 - 191 * 64);

  const auto karma =
      read_gpmf_telemetry(shared_path("karma.mp4"), budget);
  ASSERT_TRUE(karma) << mp4_meta::to_string(karma.error());
  EXPECT_EQ(karma->accel.size(), 2397u);
  EXPECT_TRUE(karma->gps.empty());
  EXPECT_NEAR(karma->accel[1].time_s, 1.001 / 196, 1e-9);  // 196 entries in the first second
}

}  // namespace
}  // namespace corvale_core::gpmf
