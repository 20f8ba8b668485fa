/*
 * Runs whole recordings through the XRK reader and its short summary and checks the finished
 * session: laps, rows, channels, metadata and GPS time. Each file is built in memory as a leading
 * container with the channel definitions and texts, followed by samples, GPS records and lap
 * marks. The reader moves the logger's clock so that the recording starts at zero, so expected
 * times are mostly logger times less the first sample's. One test decodes the same bytes a second,
 * slower way and demands equal rows. Others cut, damage or overfill the files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "testkit/xrk_writer.hpp"
#include "xrk_parser.hpp"
#include "xrz_inflate.hpp"

namespace corvale_core {
namespace {

using namespace std::chrono_literals;
using testkit::Bytes;
using testkit::XrkWriter;

// Row timestamps count from this base, which is passed to the parser. It differs from the 14:05 in
// the header texts, so a timestamp taken from those would show up as wrong.
const Timestamp kBase{std::chrono::sys_days{std::chrono::year{2024} / 3 / 7} + 15h};
constexpr std::uint32_t kWeek = 2300;
constexpr std::uint32_t kTowAtZero = 100'000'000;  // GPS time of week at logger time 0

// Header chunks and two channels in the leading container: "RPM" (number 1, 10 Hz) and
// "Water Temp" (number 2, 1 Hz).
XrkWriter header(bool with_position = true) {
  // The container is closed before the writer is returned, so callers append only recorded data.
  XrkWriter writer;
  writer.begin_container()
      .channel({.number = 1, .short_name = "RPM", .long_name = "RPM", .period_us = 100'000})
      .channel({.number = 2, .short_name = "WatT", .long_name = "Water Temp", .period_us = 1'000'000})
      .chunk("TRK", testkit::xrk_track_payload("Lonato", with_position ? std::optional(std::pair{45.0, 10.0})
                                                                       : std::nullopt))
      .text("TMD", "2024-03-07")
      .text("TMT", "14:05:00")
      .text("RCR", "Ada")
      .chunk("SRC", testkit::xrk_device_payload(0xabcd))
      .end_container();
  return writer;
}

// A session on the logger's clock: engine speed at 10 Hz from 1 s to 9 s, water temperature
// each second from 0 s to 12 s, GPS each second from 1 s to 9 s driving east across the start
// line at 3.5 s, and one lap mark from 3 s to 6 s.
Bytes session_file(char lap_letter = 'W') {
  // 81 samples, valued 8010 at 1 s up to 8090 at 9 s, so a value tells which instant it came from.
  XrkWriter writer = header();
  for (std::uint32_t ms = 1000; ms <= 9000; ms += 100) writer.sample(1, ms, 8000 + ms / 100);
  const std::vector<std::int64_t> water{60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72};
  // One record holds 13 values; only its start is given, and the rest follow at the channel's
  // period of 1 s.
  writer.samples(2, 0, water);
  for (std::uint32_t s = 1; s <= 9; ++s) {
    writer.gps({.logger_ms = s * 1000,
                .lat = 45.0,
                .lon = 10.0 + (s - 3.5) * 0.0002,
                .speed_kmh = 36.0,
                .heading_deg = 90.0,
                .time_of_week_ms = kTowAtZero + s * 1000,
                .week = kWeek,
                .gps_time_field = kTowAtZero + s * 1000});
  }
  // The arguments are the duration and the end, so the mark starts at 6 s - 3 s = 3 s.
  writer.lap(3000, 6000, lap_letter);
  return writer.bytes();
}

TEST(XrkReader, ReadsACompleteSession) {
  // The capture must exist before the parse, since the messages logged during it are checked at
  // the end.
  log::Capture capture;
  const Bytes bytes = session_file();
  auto session = parse_xrk_file(bytes, kBase);
  ASSERT_TRUE(session) << to_string(session.error());

  // Time zero is the fast channel's first sample at 1 s; the lap mark's start moved from 2 s onto
  // the start-line crossing at 2.5 s.
  ASSERT_EQ(session->laps.size(), 3u);
  const auto& laps = session->laps;
  // On the shifted clock the mark ends at 5 s. The laps therefore span 0 to 2.5 s, 2.5 to 5 s and
  // 5 to 9 s.
  EXPECT_EQ(laps[0].lap_time_ms, 2500);
  EXPECT_EQ(laps[1].lap_time_ms, 2500);
  EXPECT_EQ(laps[2].lap_time_ms, 4000);
  // The stretch before the mark is just as short and comes earlier, but it is a partial lap and
  // cannot be the best one.
  EXPECT_TRUE(laps[1].is_best);
  EXPECT_FALSE(laps[0].is_best || laps[2].is_best);
  EXPECT_EQ(laps[0].rows.front().time, 0.0);
  EXPECT_NEAR(laps[1].rows.front().time, 2.5, 1e-9);
  EXPECT_EQ(laps[2].rows.front().time, 5.0);
  EXPECT_EQ(laps[2].rows.back().time, 9.0);  // the water sample at 10 s, within its 1 s period
  std::size_t rows = 0;
  for (const ParsedLap& lap : laps) rows += lap.rows.size();
  // The nine GPS fixes add no rows, because they fall on instants that engine speed already has.
  EXPECT_EQ(rows, 82u);  // 81 instants of engine speed and the water sample at 9 s

  const ChannelRow first = laps[0].rows.front();
  // The engine speed sample at logger time 1 s: 8000 + 1000 / 100.
  EXPECT_EQ(first.get(ChannelSlot::rpm), 8010);
  // The water sample at 0 s is clamped onto time zero, and the one at 1 s replaces it there.
  EXPECT_EQ(first.get(ChannelSlot::water_temp), 61);
  EXPECT_NEAR(*first.get(ChannelSlot::gps_lon), 9.9995, 1e-6);
  EXPECT_NEAR(*first.get(ChannelSlot::speed), 36.0, 0.01);
  EXPECT_EQ(first.extra("distance"), 0.0);
  EXPECT_EQ(first.timestamp, kBase);
  // The timestamp is the base plus the row's time, here 5 s.
  EXPECT_EQ(laps[2].rows.front().timestamp, kBase + 5s);

  ASSERT_TRUE(session->metadata);
  const ParsedMetadata& meta = *session->metadata;
  EXPECT_EQ(meta.format, "AiM Chunked XRK");
  EXPECT_EQ(meta.racer, "Ada");
  EXPECT_EQ(meta.device_id, "0000abcd");
  // The end of the last mark on the shifted clock, 6 s - 1 s; the 4 s driven after it are not
  // included.
  EXPECT_EQ(meta.duration, 5.0);
  // The rate of the fastest channel: a period of 100'000 us is 10 Hz.
  EXPECT_EQ(meta.sample_rate, 10u);
  EXPECT_EQ(session->track_name, "Lonato");
  EXPECT_FALSE(session->session_name);
  EXPECT_EQ(session->session_date, std::chrono::year{2024} / 3 / 7);
  EXPECT_EQ(session->xrk_time_of_day, "14:05:00");
  EXPECT_EQ(session->channels, (std::vector<ParsedChannel>{{"rpm", "RPM", "rpm"}, {"water_temp", "Water Temp", "C"}}));
  // The extra 1000 ms are the shift of the clock: time zero of the session is logger time 1 s, not
  // 0.
  const std::int64_t utc_at_zero = std::int64_t{kWeek} * 604'800'000 + kTowAtZero + 1000 + 315'964'782'000;
  EXPECT_EQ(session->gps_start_utc, UtcMillis{std::chrono::milliseconds{utc_at_zero}});
  EXPECT_EQ(session->gps_time_suspect, false);

  // Two water samples lay outside the span widened by the channel's period.
  const auto clipped = capture.with_message("Dropped channel samples outside the recording span");
  // The samples at 11 s and 12 s are the two dropped: the span of 1 s to 9 s, widened by 1 s, ends
  // at 10 s.
  ASSERT_EQ(clipped.size(), 2u);
  EXPECT_EQ(clipped[0].field("dropped"), "2");
}

TEST(XrkReader, FirstLapStaysWithoutTheLetterW) {
  // With another letter the mark keeps its start at 3 s, which is 2 s on the shifted clock. The
  // first two laps are then 2000 and 3000 ms instead of 2500 each.
  auto session = parse_xrk_file(session_file('L'), kBase);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->laps[0].lap_time_ms, 2000);
  EXPECT_EQ(session->laps[1].lap_time_ms, 3000);
}

TEST(XrkReader, XrzInflatesToTheSameSession) {
  const Bytes bytes = session_file();
  // The inflated bytes are compared first, so a wrong session below cannot come from the
  // decompression.
  auto inflated = inflate_xrz_stream(testkit::zlib_compress(bytes));
  ASSERT_TRUE(inflated);
  EXPECT_EQ(*inflated, bytes);
  auto session = parse_xrk_file(*inflated, kBase);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->laps.size(), 3u);
}

// An XRZ whose last lap mark ends on its last sample: the sample opens no lap of 0 ms after it.
TEST(XrkReader, AnXrzWhoseLastMarkEndsOnItsLastSampleHasNoLapAfterIt) {
  // The last engine speed sample is at 9000 ms. A mark ending there leaves nothing after it, while
  // one ending at 8900 ms leaves a lap of 100 ms.
  for (const std::uint32_t last_end : {9000u, 8900u}) {
    SCOPED_TRACE(last_end);
    XrkWriter writer = header();
    // Water temperature is left out here, because its samples after 9 s would add rows beyond the
    // last mark.
    for (std::uint32_t ms = 1000; ms <= 9000; ms += 100) writer.sample(1, ms, 8000 + ms / 100);
    for (std::uint32_t s = 1; s <= 9; ++s) {
      writer.gps({.logger_ms = s * 1000, .lat = 45.0, .lon = 10.0 + (s - 3.5) * 0.0002, .speed_kmh = 36.0,
                  .heading_deg = 90.0, .time_of_week_ms = kTowAtZero + s * 1000, .week = kWeek,
                  .gps_time_field = kTowAtZero + s * 1000});
    }
    writer.lap(3000, 6000, 'L');
    // The duration is chosen so that this mark starts at 6000 ms, where the first one ends,
    // whatever its own end is.
    writer.lap(last_end - 6000, last_end, 'L');
    auto inflated = inflate_xrz_stream(testkit::zlib_compress(writer.bytes()));
    ASSERT_TRUE(inflated);
    auto session = parse_xrk_file(*inflated, kBase);
    ASSERT_TRUE(session) << to_string(session.error());
    std::vector<std::int64_t> times;
    for (const ParsedLap& lap : session->laps) times.push_back(lap.lap_time_ms);
    // The driving before the first mark, the two marks, and after a mark that ends a sample before
    // the last the stretch of that sample.
    const std::vector<std::int64_t> wanted =
        last_end == 9000u ? std::vector<std::int64_t>{2000, 3000, 3000} : std::vector<std::int64_t>{2000, 3000, 2900, 100};
    EXPECT_EQ(times, wanted);
  }
}

TEST(XrkReader, LapMarksWithoutSamplesOrGpsBecomeLapsWithoutRows) {
  // The marks run from 65 s to 125 s and from 125 s to 184.5 s, so they touch without a gap.
  const Bytes bytes = header().lap(60'000, 125'000).lap(59'500, 184'500).bytes();
  auto session = parse_xrk_file(bytes, kBase);
  ASSERT_TRUE(session);
  ASSERT_EQ(session->laps.size(), 2u);
  EXPECT_TRUE(session->laps[0].rows.empty());
  EXPECT_EQ(session->laps[0].lap_time_ms, 60'000);
  EXPECT_TRUE(session->laps[1].is_best);
  // 184.5 s - 65 s. With no samples and no fixes, the first mark sets time zero.
  EXPECT_EQ(session->metadata->duration, 119.5);  // measured from the first lap's start
  EXPECT_FALSE(session->gps_start_utc);
  // Without GPS records there is no verdict, which is not the same as the verdict false.
  EXPECT_FALSE(session->gps_time_suspect);
  EXPECT_TRUE(session->session_date);
}

TEST(XrkReader, WithoutLapMarksOneLapHoldsEveryRow) {
  XrkWriter writer = header();
  // 21 samples from 500 to 2500 ms; the one GPS fix at 1000 ms shares an instant with them and
  // adds no row.
  for (std::uint32_t ms = 500; ms <= 2500; ms += 100) writer.sample(1, ms, 9000);
  writer.gps({.logger_ms = 1000, .lat = 45.0, .lon = 10.0, .week = 0, .gps_time_field = 0});
  auto session = parse_xrk_file(writer.bytes(), kBase);
  ASSERT_TRUE(session);
  ASSERT_EQ(session->laps.size(), 1u);
  EXPECT_EQ(session->laps[0].rows.size(), 21u);
  EXPECT_EQ(session->laps[0].lap_time_ms, 2000);
  EXPECT_TRUE(session->laps[0].is_best);
  EXPECT_FALSE(session->gps_start_utc);           // no GPS time
  EXPECT_EQ(session->gps_time_suspect, true);      // the one time field is 0
  // The duration comes from the lap marks, so it is absent here although the single lap has a
  // time.
  EXPECT_FALSE(session->metadata->duration);
}

TEST(XrkReader, GpsTimeWithoutADateText) {
  XrkWriter writer;
  writer.begin_container().channel({.number = 1, .short_name = "RPM", .long_name = "RPM", .period_us = 100'000})
      .end_container();
  // There are no samples, so this fix alone sets time zero at logger time 2 s. The expected UTC
  // time is therefore the fix's own, with nothing taken off for the 2 s.
  writer.gps({.logger_ms = 2000, .lat = 45.0, .lon = 10.0, .time_of_week_ms = 5000, .week = 2000});
  auto session = parse_xrk_file(writer.bytes(), kBase);
  ASSERT_TRUE(session);
  // GPS time does not stand in for a missing date text.
  EXPECT_FALSE(session->session_date);
  EXPECT_EQ(session->gps_start_utc, UtcMillis{std::chrono::milliseconds{2000LL * 604'800'000 + 5000 + 315'964'782'000}});
  EXPECT_FALSE(session->metadata->date);
}

TEST(XrkReader, RefusesWhatIsNoRecording) {
  // One byte short of the 12 bytes a chunk header takes.
  const Bytes eleven{'<', 'h', 'C', 'N', 'F', 0, 0, 0, 0, 0, '>'};
  EXPECT_EQ(to_string(parse_xrk_file(eleven).error()), "Invalid data format: Invalid XRK file: not a chunked file");
  // A valid chunk, but the file does not open with the container.
  const Bytes not_container = XrkWriter().text("TRK", "Lonato").bytes();
  EXPECT_EQ(to_string(parse_xrk_file(not_container).error()), "Invalid data format: Invalid XRK file: not a chunked file");
  const Bytes headers_only = XrkWriter().begin_container().text("TRK", "Lonato").end_container().bytes();
  EXPECT_EQ(to_string(parse_xrk_file(headers_only).error()),
            "Invalid data format: Chunked XRK file contains no channel definitions");
}

TEST(XrkReader, TruncatedFiles) {
  const Bytes bytes = session_file();
  // Cut inside the leading container: refused.
  const Bytes cut_header(bytes.begin(), bytes.begin() + 100);
  EXPECT_TRUE(to_string(parse_xrk_file(cut_header).error()).starts_with(
      "Invalid data format: Malformed chunked XRK: chunk CNF at offset 0 length "))
      << to_string(parse_xrk_file(cut_header).error());
  // Cut in the middle of the recorded data: what is whole is read, the torn record is stepped over.
  const Bytes cut_data(bytes.begin(), bytes.end() - 500);
  auto session = parse_xrk_file(cut_data, kBase);
  ASSERT_TRUE(session);
  // The rows that were read all go into one lap, as in any recording without marks.
  EXPECT_EQ(session->laps.size(), 1u);  // the lap mark was at the end
  EXPECT_FALSE(session->metadata->duration);
}

TEST(XrkReader, LimitsReachTheCaller) {
  XrkWriter writer = header();
  // The marks are valid and 1 s long, so the limit is the sole reason for the refusal. The error
  // of the lap reader must arrive here unchanged.
  for (std::uint32_t i = 1; i <= 5001; ++i) writer.lap(1000, i * 1000);
  EXPECT_EQ(to_string(parse_xrk_file(writer.bytes()).error()),
            "file exceeds a parse limit: MAX_PARSE_LAPS is 5000, the file has at least 5001");
}

// A car logger's recording: float32, half-float and integer channels written in group records
// out of time order, GPS in "GPS1" chunks, and the vehicle model, championship and session type
// written twice, an early copy and a final one near the end of the file.
namespace car {

constexpr std::uint16_t kEngine = testkit::kXrkEngineGroup;
constexpr std::uint16_t kTemps = testkit::kXrkTemperatureGroup;

// Inside this namespace the name hides the outer header function, so the recordings below get the
// car's channels and texts.
XrkWriter header() {
  XrkWriter writer;
  writer.begin_container();
  testkit::xrk_car_channels(writer);
  writer
      .text("NDV", "Car 7")
      .text("VEH", "Old model")
      .text("CMP", "")
      .text("VTY", "Practice")
      .end_container();
  return writer;
}

// Group records carry bare values without names, so this order, engine speed and then throttle,
// must match the order of the group's members.
Bytes engine(float rpm, float throttle) {
  Bytes out;
  testkit::put_f32(out, rpm);
  testkit::put_f32(out, throttle);
  return out;
}

// Two values of two bytes each: oil temperature as the raw bits of a half-float, then the gear as
// a signed integer.
Bytes temps(std::uint16_t oil_half_bits, std::int16_t gear) {
  Bytes out;
  testkit::put_u16(out, oil_half_bits);
  testkit::put_int(out, gear, 2);
  return out;
}

// 72 km/h is 20 m/s, while the longitude moves only 0.0001 degrees a second, about 7.9 m at this
// latitude. A distance tells from this which of the two it was computed from.
testkit::XrkGpsSpec fix(std::uint32_t ms) {
  return {.logger_ms = ms, .lat = 45.0, .lon = 10.0 + ms * 1e-7, .speed_kmh = 72.0, .heading_deg = 90.0,
          .time_of_week_ms = kTowAtZero + ms, .week = kWeek, .gps_time_field = kTowAtZero + ms};
}

// Records at 1 s, 2 s and 3 s, written 2, 1, 3 and 3, 1, 2.
XrkWriter recording() {
  XrkWriter writer = header();
  // Each instant has its own set of values, so a value attached to the wrong time after sorting is
  // visible. The half-float 0x5640, for example, is 64 * 1.5625 = 100.
  writer.group_record(kEngine, 2000, engine(6500.5f, 80.25f))
      .group_record(kTemps, 3000, temps(0x5640, 4))   // 100
      .group_record(kEngine, 1000, engine(4000.0f, 12.5f))
      .group_record(kTemps, 1000, temps(0x5500, 1))   // 80
      .sample(24, 1000, 123, 4)                      // a GPS channel's record: not a value
      .group_record(kEngine, 3000, engine(7200.0f, 100.0f))
      .group_record(kTemps, 2000, temps(0x55A0, 3));  // 90
  // The fixes fall on the same three instants as the group records, so the session has three rows
  // in all.
  for (std::uint32_t ms : {1000u, 2000u, 3000u}) writer.gps1(fix(ms));
  return writer;
}

Bytes with_final_texts(XrkWriter writer) {
  // These copies come after the container and the recorded data. The closing empty "CMP" checks
  // that an empty text does not wipe out "Club Cup".
  return writer.text("VEH", "GT3 Cup", false).text("CMP", "Club Cup", false).text("VTY", "Q1").text("CMP", "").bytes();
}

// The values of a key in row order.
std::vector<double> values_of(const ParsedSession& session, std::string_view key) {
  // Rows without the key are skipped, so the result can be shorter than the number of rows. A row
  // copied into two overlapping laps would be listed twice.
  std::vector<double> values;
  for (const ParsedLap& lap : session.laps) {
    for (const ChannelRow& row : lap.rows) {
      if (auto value = row.extra(key)) values.push_back(*value);
    }
  }
  return values;
}

}  // namespace car

TEST(XrkReader, ReadsGroupRecordsGps1FixesAndTheLastTexts) {
  auto session = parse_xrk_file(car::with_final_texts(car::recording()), kBase);
  ASSERT_TRUE(session) << to_string(session.error());
  ASSERT_EQ(session->laps.size(), 1u);
  const auto& rows = session->laps[0].rows;
  ASSERT_EQ(rows.size(), 3u);
  // Logger times 1, 2 and 3 s become 0, 1 and 2 s, in order although the records were not.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].time, static_cast<double>(i)) << i;

  // The full values are read back by channel key here, and through the fixed slots further down;
  // both must agree.
  EXPECT_EQ(car::values_of(*session, "rpm"), (std::vector<double>{4000.0, 6500.5, 7200.0}));
  EXPECT_EQ(car::values_of(*session, "throttle"), (std::vector<double>{12.5, 80.25, 100.0}));
  EXPECT_EQ(car::values_of(*session, "oil_temp"), (std::vector<double>{80.0, 90.0, 100.0}));
  EXPECT_EQ(car::values_of(*session, "gear"), (std::vector<double>{1.0, 3.0, 4.0}));
  EXPECT_EQ(rows[1].get(ChannelSlot::rpm), 6500.5);
  EXPECT_EQ(rows[1].get(ChannelSlot::throttle), 80.25);
  EXPECT_EQ(rows[2].get(ChannelSlot::oil_temp), 100.0);
  // Channel 24 had a sample at this instant, but it must not appear as a value of its own.
  EXPECT_FALSE(rows[0].extra("gps_speed"));

  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_TRUE(rows[i].get(ChannelSlot::gps_lat)) << i;
    EXPECT_NEAR(*rows[i].get(ChannelSlot::gps_lon), 10.0 + (i + 1) * 1000 * 1e-7, 1e-6) << i;
    EXPECT_NEAR(*rows[i].get(ChannelSlot::speed), 72.0, 0.05) << i;  // velocities in cm/s
  }
  // 20 m/s over 2 s. The positions are only about 16 m apart, so the distance comes from the speed
  // and not from the coordinates.
  EXPECT_NEAR(*rows[2].extra("distance"), 40.0, 0.05);
  const std::int64_t utc_at_zero = std::int64_t{kWeek} * 604'800'000 + kTowAtZero + 1000 + 315'964'782'000;
  EXPECT_EQ(session->gps_start_utc, UtcMillis{std::chrono::milliseconds{utc_at_zero}});
  EXPECT_EQ(session->gps_time_suspect, false);  // the time fields of the "GPS1" chunks count

  const ParsedMetadata& meta = *session->metadata;
  EXPECT_EQ(meta.vehicle, "Car 7");
  EXPECT_EQ(meta.vehicle_model, "GT3 Cup");
  EXPECT_EQ(meta.championship, "Club Cup");
  EXPECT_EQ(meta.session, "Q1");
  // The session type serves as the session name as well.
  EXPECT_EQ(session->session_name, "Q1");
  // The car's fastest channels are sampled at 100 Hz.
  EXPECT_EQ(meta.sample_rate, 100u);
}

// A car logger names its channels by what they measure in a first small letter: fEngRpm (a
// frequency), tWater (a temperature), rThrottle (a ratio), aLat and aLon (accelerations). The
// session reads them as its engine speed, water temperature, throttle and accelerations.
TEST(XrkReader, ReadsACarLoggersShortChannelNamesAsTheSessionsChannels) {
  XrkWriter writer;
  writer.begin_container()
      .channel({.number = 30, .value_kind = testkit::xrk_kind::float32, .short_name = "fEngRpm",
                .long_name = "fEngRpm", .period_us = 10'000, .width_code = 4, .unit = "rpm"})
      .channel({.number = 31, .value_kind = testkit::xrk_kind::float32, .short_name = "tWater",
                .long_name = "tWater", .period_us = 10'000, .width_code = 4, .unit = "C"})
      .channel({.number = 32, .value_kind = testkit::xrk_kind::float32, .short_name = "rThrottle",
                .long_name = "rThrottle", .period_us = 10'000, .width_code = 4, .unit = "%"})
      .channel({.number = 33, .value_kind = testkit::xrk_kind::float32, .short_name = "aLat",
                .long_name = "aLat", .period_us = 10'000, .width_code = 4, .unit = "g"})
      .channel({.number = 34, .value_kind = testkit::xrk_kind::float32, .short_name = "aLon",
                .long_name = "aLon", .period_us = 10'000, .width_code = 4, .unit = "g"})
      .group(103, std::vector<std::uint16_t>{30, 31, 32, 33, 34})
      .end_container();
  for (std::uint32_t ms : {1000u, 2000u}) {
    Bytes values;
    // The order follows the group's member list above. The engine speed includes the record's
    // time, so the record at 2000 ms gives 9000.
    for (float v : {7000.0f + ms, 80.5f, 97.0f, 1.25f, -1.11f}) testkit::put_f32(values, v);
    writer.group_record(103, ms, values).gps1(car::fix(ms));
  }
  auto session = parse_xrk_file(writer.bytes(), kBase);
  ASSERT_TRUE(session) << to_string(session.error());

  std::vector<std::pair<std::string, std::string>> keys;
  for (const ParsedChannel& c : session->channels) keys.emplace_back(c.original_name, c.key);
  for (const auto& [name, key] : std::vector<std::pair<std::string, std::string>>{
           {"fEngRpm", "rpm"}, {"tWater", "water_temp"}, {"rThrottle", "throttle"}, {"aLat", "latacc"},
           {"aLon", "lonacc"}}) {
    // Only the presence of each pair is checked, so the order of the channels does not matter
    // here.
    EXPECT_NE(std::ranges::find(keys, std::pair{name, key}), keys.end()) << name << " is not read as " << key;
  }
  ASSERT_FALSE(session->laps.empty());
  // The last row is the record at 2000 ms.
  const ChannelRow& row = session->laps.front().rows.back();
  EXPECT_EQ(row.get(ChannelSlot::rpm), 9000.0);
  EXPECT_EQ(row.get(ChannelSlot::water_temp), 80.5);
  EXPECT_EQ(row.get(ChannelSlot::throttle), 97.0);
  EXPECT_EQ(row.get(ChannelSlot::lat_g), 1.25);
  // Unlike the other values, -1.11 has no exact float32 form, so it needs a tolerance.
  EXPECT_NEAR(*row.get(ChannelSlot::lon_g), -1.11, 1e-6);
}

TEST(XrkReader, EarlyTextsStandWhenNoFinalCopyFollows) {
  auto session = parse_xrk_file(car::recording().bytes(), kBase);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->metadata->vehicle_model, "Old model");
  // The only "CMP" text is empty, which gives an absent value and not an empty string.
  EXPECT_FALSE(session->metadata->championship);
  EXPECT_EQ(session->session_name, "Practice");
}

TEST(XrkReader, BrokenGroupsAndGroupRecordsAreSkippedAndTheRestKept) {
  // If a broken record were read after all, its engine speed of 1.0 at 1500 ms would show up as an
  // extra value and a fourth row.
  Bytes values = car::engine(1.0f, 2.0f);
  const struct {
    const char* what;
    std::function<void(XrkWriter&)> add;
  } cases[] = {
      {"a group naming an unknown channel",
       [&](XrkWriter& w) { w.chunk("GRP", testkit::xrk_group_payload(103, std::vector<std::uint16_t>{20, 99}))
                               .group_record(103, 1500, values); }},
      {"a group whose members run past its chunk",
       [&](XrkWriter& w) {
         Bytes payload = testkit::xrk_group_payload(104, std::vector<std::uint16_t>{20, 21});
         // The count now claims three members while the payload holds two.
         payload[2] = 3;
         w.chunk("GRP", payload).group_record(104, 1500, values);
       }},
      {"a record of an unknown group", [&](XrkWriter& w) { w.group_record(105, 1500, values); }},
      {"a record without its closing byte",
       [&](XrkWriter& w) {
         // The record is written by hand because it must lack its proper end. 0xDC, 0x05 is 1500
         // with the low byte first, the same time as in the other cases, and the "x" stands where
         // the closing byte belongs.
         Bytes open{'(', 'G', 0xDC, 0x05, 0, 0, car::kEngine, 0};
         open.insert(open.end(), values.begin(), values.end());
         w.raw(open).raw("x");
       }},
  };
  for (const auto& c : cases) {
    // The broken part is added behind a complete recording, whose values must come through
    // unchanged.
    XrkWriter writer = car::recording();
    c.add(writer);
    auto session = parse_xrk_file(writer.bytes(), kBase);
    ASSERT_TRUE(session) << c.what;
    EXPECT_EQ(car::values_of(*session, "rpm"), (std::vector<double>{4000.0, 6500.5, 7200.0})) << c.what;
    EXPECT_EQ(car::values_of(*session, "gear"), (std::vector<double>{1.0, 3.0, 4.0})) << c.what;
    EXPECT_EQ(session->laps[0].rows.size(), 3u) << c.what;
  }
}

// The session the reader's steps give when every channel's samples are decoded into a sorted
// list first: the reference for the reader, which decodes them straight into columns.
std::vector<ParsedLap> laps_through_sample_lists(const Bytes& bytes) {
  XrkChunkList chunks;
  EXPECT_TRUE(walk_xrk_chunks(bytes, 0, false, 0, chunks));
  const auto defs = read_xrk_channel_defs(chunks);
  auto marks = read_xrk_laps(chunks);
  std::vector<XrkGpsFix> fixes;
  for (const XrkChunk* chunk : xrk_gps_chunks(chunks)) {
    // Records that do not decode are left out, so the fixes can be fewer than the GPS chunks.
    if (auto fix = decode_xrk_gps_record(chunk->payload)) fixes.push_back(*fix);
  }
  auto series = decode_xrk_sample_records(bytes, *defs, read_xrk_groups(chunks));
  // The order of the steps matters. The span is taken from the unclipped series, and time zero is
  // found only after clipping and after empty channels are gone.
  const auto span = xrk_recording_span(*defs, *series, fixes);
  if (span) clip_xrk_series(*span, *defs, *series);
  drop_empty_channels(*series);
  // Series, fixes and marks are shifted together, so they stay on one clock.
  if (auto zero = xrk_time_zero(span, *series, fixes, *marks)) shift_xrk_times(*zero, *series, fixes, *marks);
  // This must follow the shift, because the crossing time found in the fixes is compared with the
  // first mark's times. It is done only when the file has a lap chunk of the kind searched for.
  if (find_xrk_lap_chunk(chunks)) adjust_first_lap_start(*marks, fixes, find_trk_chunk_position(chunks));
  auto table = build_lap_channel_table(xrk_channel_series_specs(*defs), fixes, std::move(*series), kBase);
  return *assemble_xrk_laps(std::move(table->table), *marks);
}

// Every row of the laps as text: time, timestamp, slots and extra values by name.
std::vector<std::string> rows_as_text(const std::vector<ParsedLap>& laps) {
  std::vector<std::string> lines;
  for (const ParsedLap& lap : laps) {
    lines.push_back("lap " + std::to_string(lap.number) + " " + std::to_string(lap.lap_time_ms));
    for (const ChannelRow& row : lap.rows) {
      // std::to_string writes six decimals, so differences below that go unnoticed.
      std::string line = std::to_string(row.time) + " " + std::to_string(row.timestamp.time_since_epoch().count());
      row.for_each_slot([&](ChannelSlot slot, double value) {
        line += " " + std::string(to_text(slot)) + "=" + std::to_string(value);
      });
      // The extra values are listed in stored order, so a different order of columns counts as a
      // mismatch even when the values agree.
      for (std::size_t i = 0; i < row.extra_count(); ++i) {
        line += " " + std::string(row.extra_name(i)) + "=" + std::to_string(row.extra_at(i).value);
      }
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(XrkReader, ColumnsMatchTheSortedSampleLists) {
  // The channels include pairs that compete for one key, such as the two named "Gear", and two
  // periods, 100 ms and 400 ms, so that clipping and the spacing of values differ between
  // channels.
  const auto channels = [] {
    XrkWriter writer;
    writer.begin_container()
        .channel({.number = 1, .short_name = "RPM", .long_name = "RPM", .period_us = 100'000})
        .channel({.number = 2, .short_name = "LatA", .long_name = "Lateral Acc", .period_us = 100'000})
        .channel({.number = 3, .short_name = "LatB", .long_name = "Lat Acc", .period_us = 100'000})
        .channel({.number = 4, .short_name = "Thr", .long_name = "Throttle Pos", .period_us = 100'000})
        .channel({.number = 5, .short_name = "Brk", .long_name = "Brake Pressure", .period_us = 400'000})
        .channel({.number = 6, .short_name = "Nsat", .long_name = "GPS Nsat", .period_us = 100'000})
        .channel({.number = 7, .short_name = "GearA", .long_name = "Gear", .period_us = 100'000})
        .channel({.number = 8, .short_name = "GearB", .long_name = "Gear", .period_us = 400'000})
        .end_container();
    return writer;
  };
  const struct {
    const char* what;
    std::function<void(XrkWriter&)> add;
  } cases[] = {
      {"records in order, channels at the same instants",
       [](XrkWriter& w) {
         for (std::uint32_t ms = 1000; ms <= 3000; ms += 100) w.sample(1, ms, ms).sample(4, ms, ms / 10);
       }},
      {"neighbouring records swapped",
       [](XrkWriter& w) {
         // i ^ 1 swaps each even number with the odd one after it, so the times run 1100, 1000,
         // 1300, 1200 and so on.
         for (std::uint32_t i = 0; i < 40; ++i) w.sample(1, 1000 + (i ^ 1) * 100, i);
       }},
      {"records far out of order, with a repeated instant",
       [](XrkWriter& w) {
         // The times fall from 100'000 to 40'100 ms. 50'000 is already among them, at i = 500, so
         // with the next two samples that instant has three values, and both ways of decoding must
         // keep the same one.
         for (std::uint32_t i = 0; i < 600; ++i) w.sample(1, 100'000 - i * 100, i);
         w.sample(1, 50'000, -1).sample(1, 50'000, -2);
       }},
      {"a repeated instant among swapped records",
       [](XrkWriter& w) {
         for (std::uint32_t i = 0; i < 20; ++i) w.sample(1, 1000 + (i ^ 1) * 100, i);
         // Both instants exist already, and the two repeats are themselves in falling order.
         w.sample(1, 1500, 99).sample(1, 1400, 98);
       }},
      {"two channels with one key, and one with a GPS quality figure's key",
       [](XrkWriter& w) {
         for (std::uint32_t ms = 1000; ms <= 2000; ms += 100) {
           // ms % 200 moves channel 2 from 1100 to 1200 and leaves 1200 where it is. It therefore
           // repeats some instants and misses others, where only channel 3 has a value for the
           // shared key.
           w.sample(3, ms, 3).sample(2, ms + (ms % 200), 2).sample(6, ms, 6).sample(1, ms, 1);
         }
       }},
      {"multi-value records: channels with the same times one after another, and channels with the "
       "same start, count and clipping tolerance at different periods",
       [](XrkWriter& w) {
         const std::vector<std::int64_t> four{1, 2, 3, 4};
         // Four values at 100 ms fill the 400 ms up to the next record, so the samples run without
         // a gap from 1000 to 2900 ms.
         for (std::uint32_t ms = 1000; ms <= 2600; ms += 400) w.samples(1, ms, four).samples(4, ms, four);
         // The first two records have the same start and count, but channel 7 ends at 1300 ms and
         // channel 5 at 2200 ms. Times may not be shared between channels on start and count
         // alone.
         w.samples(7, 1000, four).samples(5, 1000, four).samples(5, 2600, std::vector<std::int64_t>{5, 6});
         w.samples(1, 3600, four).samples(4, 3600, four).samples(5, 3600, four);
       }},
      {"channels with the same times clipped apart by their periods",
       [](XrkWriter& w) {
         for (std::uint32_t ms = 1000; ms <= 3000; ms += 100) w.sample(4, ms, ms).sample(5, ms, ms);
         // 3300 and 700 ms lie 300 ms outside the range 1000 to 3000: more than channel 4's period
         // of 100 ms, less than channel 5's of 400 ms. Up to here both channels had the same
         // times.
         w.sample(4, 3300, 1).sample(5, 3300, 2).sample(4, 700, 3).sample(5, 700, 4);
       }},
  };
  for (const auto& c : cases) {
    XrkWriter writer = channels();
    c.add(writer);
    for (std::uint32_t s = 1; s <= 3; ++s) {
      writer.gps({.logger_ms = s * 1000, .lat = 45.0, .lon = 10.0 + s * 0.0001, .speed_kmh = 36.0,
                  .heading_deg = 90.0, .time_of_week_ms = kTowAtZero + s * 1000, .week = kWeek,
                  .gps_time_field = kTowAtZero + s * 1000});
    }
    writer.lap(1000, 2500);
    const Bytes bytes = writer.bytes();
    auto session = parse_xrk_file(bytes, kBase);
    ASSERT_TRUE(session) << c.what;
    // Comparing text lists makes a failure show the differing row with its values.
    EXPECT_EQ(rows_as_text(session->laps), rows_as_text(laps_through_sample_lists(bytes))) << c.what;
  }
}

TEST(XrkSummary, FingerprintOfTheSession) {
  auto summary = summarize_xrk_bytes(session_file());
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->driver, "Ada");
  EXPECT_EQ(summary->device_id, "0000abcd");
  // The start comes from the date and time texts, read as UTC, and not from the GPS clock.
  EXPECT_EQ(summary->start_time_utc, UtcMillis{std::chrono::sys_days{std::chrono::year{2024} / 3 / 7} + 14h + 5min});
  ASSERT_TRUE(summary->first_position);
  EXPECT_NEAR(summary->first_position->first, 45.0, 1e-6);
  EXPECT_NEAR(summary->first_position->second, 9.9995, 1e-6);
  EXPECT_EQ(summary->lap_count, 3u);  // one mark, fixes before it and after it
}

TEST(XrkSummary, PartialHeadersAndPositionsAtZero) {
  XrkWriter writer;
  writer.begin_container().text("TMD", "2024-03-07").end_container();
  // A fix at 0, 0 does not count as the first position, so the next one is reported.
  writer.gps({.logger_ms = 1000, .lat = 0.0, .lon = 0.0});
  writer.gps({.logger_ms = 2000, .lat = 1.0, .lon = 2.0});
  writer.lap(500, 1500);
  auto summary = summarize_xrk_bytes(writer.bytes());
  ASSERT_TRUE(summary);
  EXPECT_FALSE(summary->start_time_utc);  // a date without a time
  EXPECT_FALSE(summary->driver);
  ASSERT_TRUE(summary->first_position);
  EXPECT_NEAR(summary->first_position->first, 1.0, 1e-6);
  EXPECT_EQ(summary->lap_count, 2u);  // no fix before 1.0 s, one at or after 1.5 s

  // The summary accepts data that does not open with a container, which the full reader refuses.
  EXPECT_EQ(summarize_xrk_bytes(XrkWriter().text("RCR", "x").bytes())->lap_count, 0u);
  Bytes damaged = session_file();
  // Byte 11 is the last of the container's 12 header bytes, its terminator.
  damaged[11] = 'x';
  EXPECT_EQ(to_string(summarize_xrk_bytes(damaged).error()),
            "Invalid data format: Malformed chunked XRK: chunk CNF at offset 0 has an invalid header terminator");
}

}  // namespace
}  // namespace corvale_core
