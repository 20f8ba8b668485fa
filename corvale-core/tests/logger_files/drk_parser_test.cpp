/*
 * Writes .drk files in memory with testkit::write_drk, reads them back with read_drk_file and
 * checks the engine speed, lap times, track name and date that come out. Most tests start from
 * one_channel and then change the header texts or patch the written bytes. Refusals are compared
 * by their full error text, so rewording a message breaks these tests.
 */
#include "drk_parser.hpp"

#include <gtest/gtest.h>

#include "testkit/drk_writer.hpp"

namespace corvale_core {
namespace {

using namespace std::chrono;
using testkit::DrkFile;

// Puts the samples under test in "RPM", between two channels that must not leak into the result.
// The later "rpm" holds raw 8, which would show up as 2 rpm if it replaced "RPM" or were added to
// it.
DrkFile one_channel(std::vector<std::uint16_t> samples, std::vector<std::uint32_t> laps,
                    float highest = 0.0F) {
  DrkFile file;
  file.channels = {{"Battery", {1, 2, 3}}, {"RPM", std::move(samples), highest}, {"rpm", {8, 8}}};
  file.lap_times_ms = std::move(laps);
  return file;
}

TEST(DrkReader, ReadsEngineSpeedLapsTrackAndDate) {
  // Four samples over two laps of one second: 2 samples per second.
  auto recording =
      read_drk_file(testkit::write_drk(one_channel({4, 0, 56008, 56004}, {1000, 1000}, 14000.0F)));
  ASSERT_TRUE(recording) << to_string(recording.error());
  EXPECT_EQ(recording->lap_times_ms, (std::vector<std::uint64_t>{1000, 1000}));
  EXPECT_EQ(recording->track_name, "TRACK");
  EXPECT_EQ(recording->session_date, 2021y / August / 5);
  // Raw 4 is 1 rpm; 0 is skipped; 56008 (14002 rpm) is past the highest valid value + 1; 56004 passes.
  using Samples = std::vector<std::pair<double, double>>;
  // Raw values are quarter rpm, so 56004 / 4 = 14001, exactly the highest valid value + 1. Skipped
  // samples still use up their time slot: the fourth one stays at 3 / 2 = 1.5 s.
  EXPECT_EQ(recording->rpm, (Samples{{0.0, 1.0}, {1.5, 14001.0}}));

  // Without laps the recording has no length, so no engine-speed samples.
  EXPECT_TRUE(read_drk_file(testkit::write_drk(one_channel({4, 8}, {})))->rpm.empty());
}

TEST(DrkReader, ReadsHeaderDatesAndFileNames) {
  struct Case {
    std::vector<std::string> texts;
    std::optional<CalendarDate> date;
    std::optional<std::string> track;
  };
  // Dates are day-month-year, so 05-13-21 has month 13 and is no date; nor is 30 February. A file
  // name gives a track only with a non-empty track part, an eight-digit date, a time and a further
  // part before the extension. Its date is not used as the session date, as the "Big Track" case
  // shows.
  const std::vector<Case> cases{
      {{"05-13-21 14:30:00", "05-08-21 14:30:00"},
       std::nullopt,
       std::nullopt},  // only the first date text counts
      {{"x 30-02-21 10:00:00"}, std::nullopt, std::nullopt},
      {{"TRACK_2021085_143000_KART.drk"}, std::nullopt, std::nullopt},
      {{"TRACK_20210805_143000.drk"}, std::nullopt, std::nullopt},
      {{"notes.txt", " Big Track_20210805_143000_A_B.XRZ "}, std::nullopt, "Big Track"},
      {{"_20210805_143000_A.drk"}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    DrkFile file = one_channel({4}, {1000});
    file.header_texts = c.texts;
    auto recording = read_drk_file(testkit::write_drk(file));
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->session_date, c.date) << c.texts[0];
    EXPECT_EQ(recording->track_name, c.track) << c.texts[0];
  }
  EXPECT_EQ(parse_drk_header_date("05-08-21 14:30:00"), 2021y / August / 5);
  // Outer spaces go and the extension matches in any letter case, but the name comes back with its
  // own spelling.
  EXPECT_EQ(find_embedded_file_name("  run.Drk "), "run.Drk");
  EXPECT_FALSE(find_embedded_file_name("run.drk.bak"));
}

TEST(DrkReader, FindsADateTextThatEndsTheHeader) {
  // The header area ends right after the date text when the first MMX follows it.
  std::vector<std::uint8_t> bytes{'R', 'D', 'X', 0x02};
  for (char c : std::string("05-08-21 14:30:00")) bytes.push_back(static_cast<std::uint8_t>(c));
  const auto rest = testkit::write_drk(one_channel({}, {}));
  const auto mmx = std::search(rest.begin(), rest.end(), std::begin("MMX"), std::end("MMX") - 1);
  // Copying starts at the first MMX, so the header written by write_drk is left out and the date
  // can come only from the text pushed above. No terminator is added after that text.
  bytes.insert(bytes.end(), mmx, rest.end());
  EXPECT_EQ(read_drk_file(bytes)->session_date, 2021y / August / 5);
}

TEST(DrkReader, RefusesWhatItCannotRead) {
  DrkFile many_channels;
  // One more than the limit of 1024 channels; many_laps below is likewise one over its limit of
  // 5000.
  many_channels.channels.resize(1025, {"c", {}});
  DrkFile many_laps = one_channel({}, std::vector<std::uint32_t>(5001, 1));
  std::vector<std::uint8_t> magic_only{'R', 'D', 'X', 0x02};
  std::vector<std::uint8_t> short_block = magic_only;
  short_block.insert(short_block.end(), {'M', 'M', 'X'});
  // The marker is there, but the whole file is shorter than one 1056-byte channel block, so it
  // counts as having none.
  short_block.resize(1000, 0);
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases{
      {{'R', 'D', 'X', 0x03}, "Invalid data format: not a .drk file: missing RDX\\x02 magic"},
      {{'R', 'D'}, "Invalid data format: not a .drk file: missing RDX\\x02 magic"},
      {magic_only, "Invalid data format: .drk file contains no MMX channel blocks"},
      {short_block, "Invalid data format: .drk file contains no MMX channel blocks"},
      {testkit::write_drk(many_channels),
       "file exceeds a parse limit: MAX_PARSE_CHANNELS is 1024, the file has at least 1025"},
      {testkit::write_drk(many_laps),
       "file exceeds a parse limit: MAX_PARSE_LAPS is 5000, the file has at least 5001"},
  };
  for (const auto& [bytes, error] : cases) {
    auto recording = read_drk_file(bytes);
    ASSERT_FALSE(recording) << error;
    EXPECT_EQ(to_string(recording.error()), error);
  }
  // Sample counts that claim more bytes than the file holds.
  DrkFile claims = one_channel({}, {1000});
  auto claimed = testkit::write_drk(claims);
  const auto mmx = std::search(claimed.begin(), claimed.end(), std::begin("MMX"), std::end("MMX") - 1);
  // "RPM" is the second channel, so one block of 1056 bytes is stepped over; its sample count lies
  // 104 bytes into the block.
  const auto count_at = static_cast<std::size_t>(mmx - claimed.begin()) + 1056 + 104;  // the "RPM" block
  // This is the top byte of a little-endian count that was 0. The channel now claims 0x7F000000,
  // over two thousand million samples, in a file of a few kilobytes.
  claimed[count_at + 3] = 0x7F;
  EXPECT_EQ(to_string(read_drk_file(claimed).error()),
            "Invalid data format: data_start underflows file size");
}

TEST(DrkReader, RefusesAnEngineSpeedChannelPastTheSampleLimit) {
  DrkFile file;
  // One sample over the limit. The lower-case name is taken as engine speed here, since there is
  // no "RPM" channel beside it.
  file.channels = {{"rpm", std::vector<std::uint16_t>(8'000'001, 4)}};
  file.lap_times_ms = {1000};
  EXPECT_EQ(to_string(read_drk_file(testkit::write_drk(file)).error()),
            "file exceeds a parse limit: MAX_PARSE_SAMPLES is 8000000, the file has at least 8000001");
}

}  // namespace
}  // namespace corvale_core
