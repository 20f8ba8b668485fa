// Writes the seed corpora of the XRK, XRZ and frame fuzz targets. Disabled: run it by hand with
// --gtest_also_run_disabled_tests --gtest_filter='FuzzSeeds.*' after changing the writers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/xrk_writer.hpp"
#include "testkit/source_paths.hpp"

namespace {

using testkit::Bytes;
using testkit::XrkWriter;

// The seeds go into the source tree, one folder for each fuzz target. Opening with trunc replaces
// an older seed, so a shorter new one leaves no old bytes at its end.
void write_seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::filesystem::path folder = testkit::source_dir() / "corvale-core/fuzz/corpus" / target;
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds a complete small session: channel definitions and session texts in the container, then
// six seconds of samples and fixes, then two laps. The letter goes to the first lap alone, which
// lets the callers write sessions that differ in it.
XrkWriter recording(char lap_letter) {
  XrkWriter writer;
  writer.begin_container()
      .channel({.number = 1, .short_name = "RPM", .long_name = "RPM", .period_us = 100'000})
      .channel({.number = 2, .short_name = "WatT", .long_name = "Water Temp", .period_us = 1'000'000, .width_code = 1})
      .channel({.number = 3, .short_name = "LatAcc", .long_name = "Lateral Acc", .period_us = 50'000, .flags = 1})
      .channel({.number = 4, .short_name = "VBAT", .long_name = "Battery", .period_us = 1'000'000, .width_code = 4,
                .unit = "mV"})
      .chunk("TRK", testkit::xrk_track_payload("Lonato", std::pair{45.0, 10.0}))
      .text("TMD", "03/07/2024")
      .text("TMT", "2:05 PM")
      .text("RCR", "Ada")
      .text("NDV", "Kart")
      .chunk("SRC", testkit::xrk_device_payload(0xabcd))
      .end_container();
  // Half-float bit patterns for 1.0, 1.125, -1.0 and the smallest value above zero.
  const std::vector<std::int64_t> half{0x3C00, 0x3C80, 0xBC00, 0x0001};
  // Times are in milliseconds, one round for each second. The width given with a sample matches
  // its channel's width code: 1 byte for the water temperature and 4 for the battery.
  for (std::uint32_t s = 1; s <= 6; ++s) {
    writer.sample(1, s * 1000, 9000 + s).samples(3, s * 1000, half).sample(2, s * 1000, 70, 1).sample(4, s * 1000, 12'800, 4);
    // Subtracting 2.5 makes the sum a double, so it may go below zero although s is unsigned. The
    // longitude is 9.9999 at s = 2 and 10.0001 at s = 3, so the drive crosses the track payload's
    // 10.0 between these fixes.
    writer.gps({.logger_ms = s * 1000, .lat = 45.0, .lon = 10.0 + (s - 2.5) * 0.0002, .speed_kmh = 50.0,
                .heading_deg = 90.0, .time_of_week_ms = 1000 * s, .week = 2300, .gps_time_field = s});
  }
  // Each lap gives its duration and then its end: the first ends at 4000, and 4000 + 1500 = 5500
  // is the end of the second, so the laps join without a gap.
  writer.lap(2000, 4000, lap_letter).lap(1500, 5500);
  return writer;
}

// A car logger's recording: float32, half-float and integer channels in group records out of time
// order, "GPS1" fixes, text chunks twice, and a broken group and record among them.
Bytes grouped_recording() {
  XrkWriter writer;
  writer.begin_container();
  testkit::xrk_car_channels(writer);
  writer.group(103, std::vector<std::uint16_t>{20, 99}).text("VEH", "").text("VTY", "Practice").end_container();
  // Engine, temperature and GPS records share each time, and the times themselves are out of
  // order, so a reader cannot rely on file order.
  for (std::uint32_t ms : {200u, 0u, 100u, 300u}) {
    Bytes engine;
    testkit::put_f32(engine, 4000.0f + static_cast<float>(ms));
    testkit::put_f32(engine, 50.0f);
    writer.group_record(testkit::kXrkEngineGroup, ms, engine);
    Bytes temps;
    // 0x5500 read as a half float is 80.0. The value after it counts hundreds of milliseconds, so
    // it runs 2, 0, 1, 3 along with the times.
    testkit::put_u16(temps, 0x5500);
    testkit::put_int(temps, ms / 100, 2);
    writer.group_record(testkit::kXrkTemperatureGroup, ms, temps);
    writer.gps1({.logger_ms = ms, .lat = 45.0, .lon = 10.0 + ms * 1e-6, .speed_kmh = 90.0, .heading_deg = 90.0,
                 .time_of_week_ms = 1000 + ms, .week = 2300, .gps_time_field = 1000 + ms});
  }
  Bytes two(8, 0);
  writer.group_record(103, 150, two).group_record(104, 150, two).raw(Bytes{'(', 'G', 0x96, 0, 0, 0, 0x65, 0, 1, 2});
  // VEH and VTY come a second time with other texts than in the container, where VEH was empty.
  return writer.text("VEH", "GT3 Cup", false).text("CMP", "Club Cup").text("VTY", "Q1").lap(200, 250).bytes();
}

TEST(FuzzSeeds, DISABLED_Write) {
  const Bytes session = recording('W').bytes();
  write_seed("xrk_parser", "session.xrk", session);
  write_seed("xrk_parser", "session_without_w.xrk", recording('L').bytes());
  // The cut at the end takes away part of the session's tail, while the channel definitions at the
  // front stay whole.
  write_seed("xrk_parser", "truncated.xrk", Bytes(session.begin(), session.end() - 150));
  write_seed("xrk_parser", "header_only.xrk",
             XrkWriter().begin_container().text("TRK", "Lonato").text("RCR", "Ada").end_container().bytes());
  // Definitions and two joined laps, but not one sample: 125'000 + 59'500 = 184'500.
  write_seed("xrk_parser", "laps_without_rows.xrk",
             XrkWriter()
                 .begin_container()
                 .channel({.number = 1, .short_name = "RPM", .long_name = "RPM", .period_us = 100'000})
                 .end_container()
                 .lap(60'000, 125'000)
                 .lap(59'500, 184'500)
                 .bytes());
  XrkWriter nested;
  // Four containers are the deepest nesting the chunk walk accepts; a fifth is refused.
  for (int i = 0; i < 4; ++i) nested.begin_container();
  nested.channel({.number = 1, .short_name = "A", .long_name = "A", .period_us = 20'000, .width_code = 8});
  // 1 << 40 does not fit in 32 bits, so this channel needs its full eight-byte width.
  const std::vector<std::int64_t> wide{1, -1, 1LL << 40};
  // The junk holds "(S" and "<h", the marks at which a reader would look for a sample record or a
  // chunk header, and a good sample follows it.
  write_seed("xrk_parser", "nested.xrk", nested.end_container().end_container().end_container().end_container()
                                             .samples(1, 0, wide, 8).raw("(S junk <h junk").sample(1, 100, 5, 8)
                                             .bytes());
  write_seed("xrk_parser", "groups.xrk", grouped_recording());
  Bytes damaged = testkit::xrk_chunk("LAP", testkit::xrk_lap_payload(1000, 2000));
  damaged.back() = '!';
  // The damaged lap comes after a whole session and before a good text chunk, so a reader has
  // something to find once it gets past the damage.
  write_seed("xrk_parser", "damaged_candidate.xrk", recording('L').raw(damaged).text("PDLT", "after").bytes());

  const Bytes small = recording('W').bytes();
  const Bytes packed = testkit::zlib_compress(small);
  write_seed("xrz_inflate", "session.xrz", packed);
  // Three bytes after the end of the compressed stream, which itself stays complete.
  Bytes trailing = packed;
  trailing.insert(trailing.end(), {1, 2, 3});
  write_seed("xrz_inflate", "trailing.xrz", trailing);
  // A zlib stream ends with a four-byte checksum, so losing ten bytes removes it along with the
  // end of the data.
  write_seed("xrz_inflate", "truncated.xrz", Bytes(packed.begin(), packed.end() - 10));
  write_seed("xrz_inflate", "tiny.xrz", testkit::zlib_compress(Bytes{'<', 'h', 'C'}));
  // The same session uncompressed, so the input has a real recording's content but no zlib header.
  write_seed("xrz_inflate", "not_zlib.xrz", small);

  const Bytes stnc = testkit::xrk_chunk("STNC", Bytes{1, 2, 3, 4});
  const Bytes stcp = testkit::xrk_chunk("STCP", Bytes(40, 0xFF));
  Bytes both{7};  // the first byte picks where the stream splits its input
  both.insert(both.end(), stnc.begin(), stnc.end());
  both.insert(both.end(), stcp.begin(), stcp.end());
  write_seed("mychron_frame", "two_frames", both);
  // This first byte, too, picks the split and is not part of the frame.
  Bytes empty{3};
  const Bytes empty_frame = testkit::xrk_chunk("STCP", {});
  empty.insert(empty.end(), empty_frame.begin(), empty_frame.end());
  write_seed("mychron_frame", "empty_payload", empty);
  Bytes bad = both;
  // The byte before the closing '>' belongs to the checksum of the second frame. Flipping one bit
  // there leaves the first frame whole and the second complete in length.
  bad[bad.size() - 2] ^= 1;
  write_seed("mychron_frame", "bad_checksum", bad);
  // Five bytes fewer end the input inside the second frame's eight-byte footer, after its whole
  // payload.
  write_seed("mychron_frame", "partial", Bytes(both.begin(), both.end() - 5));
}

}  // namespace
