/*
 * Checks how camera card files are named, recognised and gathered into recordings. Tables of cases
 * feed firmware strings and file names to the parsers, while card_file runs parse_card_file_name
 * to build the input of group_card_files, so a wrong name parse also shows up in the grouping
 * tests. No file is opened: paths, sizes and durations exist in memory only.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera_card.hpp"
#include "testkit/mp4_writer.hpp"

namespace corvale_core::camera_card {
namespace {

TEST(CameraModels, ByTheFirstThreeBytesOfTheFirmware) {
  // Matching is case-sensitive, and an unknown or too short prefix gives "camera". "H\xc3\xa4" is
  // three bytes but only two characters.
  const std::pair<const char*, const char*> cases[] = {
      {"H24.01.01.10.00", "HERO13 Black"},
      {"H23.01.01.10.00", "HERO12 Black"},
      {"H22.01.01.10.00", "HERO10 or HERO11 Black"},
      {"H21.01.01.10.00", "HERO9 Black"},
      {"HD8.01.02.51.00", "HERO8 Black"},
      {"HD7.01.01.90.00", "HERO7"},
      {"HD6.01.02.01.00", "HERO6 Black"},
      {"HD5.02.02.00.00", "HERO5"},
      {"HD9.01.01.60.00", "camera"},
      {"h24.01", "camera"},
      {"H2", "camera"},
      {"", "camera"},
      {"H\xc3\xa4", "camera"},
  };
  for (const auto& [firmware, model] : cases) EXPECT_EQ(gopro_model_name(firmware), model) << firmware;
}

TEST(CardFileNames, ChapterAndFileNumber) {
  using testkit::camera_file_name;
  // Kinds 'O' and 'P' both parse to kind 'P' so that their chapters join: 'O' is chapter 1, and
  // 'P' with 1 becomes chapter 2. An 'X' name gets no such shift, so its chapter 0 is refused.
  const std::pair<std::string, std::optional<CardFileName>> cases[] = {
      {camera_file_name('X', 1, 45), CardFileName{'X', 1, 45}},
      {"gh020123.mp4", CardFileName{'H', 2, 123}},
      {camera_file_name('O', 0, 45), CardFileName{'P', 1, 45}},
      {camera_file_name('P', 1, 45), CardFileName{'P', 2, 45}},
      {camera_file_name('P', 0, 45), CardFileName{'P', 1, 45}},
      {camera_file_name('X', 0, 45), std::nullopt},
      {"GX010045.MOV", std::nullopt},
      {"GX0100451.MP4", std::nullopt},
      {"GXAB0045.MP4", std::nullopt},
      {"GX01004\xc3\xa9.MP4", std::nullopt},
      {"GA010045.MP4", std::nullopt},
      {"GOPRa045.MP4", std::nullopt},
  };
  for (const auto& [name, facts] : cases) EXPECT_EQ(parse_card_file_name(name), facts) << name;
}

CardFile card_file(std::string name, std::optional<std::string> serial, double duration_s,
                   std::uint64_t size = 100) {
  // The name must be parsed, and the path built, before std::move takes the string. Braced
  // initializers run in order, so placing .file_name above .path would build the path from a
  // moved-from name.
  const auto facts = parse_card_file_name(name);
  return {.path = "/card/DCIM/100GOPRO/" + name,
          .file_name = std::move(name),
          .camera_serial = std::move(serial),
          .size_bytes = size,
          .duration_s = duration_s,
          .name = facts};
}

std::vector<std::string> names_of(const CardRecording& r) {
  std::vector<std::string> names;
  for (const CardFile& f : r.files) names.push_back(f.file_name);
  return names;
}

TEST(CardGrouping, RecordingsOfChaptersInOrder) {
  const auto recordings = group_card_files({
      card_file("GX020045.MP4", "cam1", 20.0, 2),
      card_file("GX010045.MP4", "cam1", 10.0, 1),
      card_file("GX030045.MP4", "cam1", 30.0, 3),
      card_file("GX010045.MP4", "cam2", 5.0),
      card_file("GOPR0046.MP4", "cam1", 7.0),
      card_file("GP010046.MP4", "cam1", 8.0),
      card_file("clip.mp4", std::nullopt, 3.0),
  });
  // The expected order is that of the keys. "-" takes the place of an absent serial, and the
  // serial keeps the two GX010045.MP4 files of cam1 and cam2 apart.
  ASSERT_EQ(recordings.size(), 4u);
  EXPECT_EQ(recordings[0].key, "-/clip.mp4");
  EXPECT_TRUE(recordings[0].complete);
  EXPECT_FALSE(recordings[0].file_number);

  const CardRecording& first = recordings[1];
  EXPECT_EQ(first.key, "cam1/45");
  EXPECT_EQ(names_of(first), (std::vector<std::string>{"GX010045.MP4", "GX020045.MP4", "GX030045.MP4"}));
  // Each offset is the sum of the durations before it: 0, 10, then 10 + 20 = 30. The last
  // chapter's 30 s bring the total to 60.
  EXPECT_EQ(first.chapter_offsets_s, (std::vector<double>{0.0, 10.0, 30.0}));
  EXPECT_EQ(first.duration_s, 60.0);
  EXPECT_EQ(first.size_bytes, 6u);
  EXPECT_EQ(first.camera_serial, "cam1");
  EXPECT_EQ(first.file_number, 45u);
  EXPECT_TRUE(first.complete);

  EXPECT_EQ(recordings[2].key, "cam1/46");
  EXPECT_EQ(names_of(recordings[2]), (std::vector<std::string>{"GOPR0046.MP4", "GP010046.MP4"}));
  EXPECT_TRUE(recordings[2].complete);
  EXPECT_EQ(recordings[3].key, "cam2/45");
}

TEST(CardGrouping, ABrokenChapterSequenceIsIncomplete) {
  struct Case {
    std::vector<CardFile> files;
    std::vector<std::string> kept;
  };
  // A gap ends the run, so chapters 1 and 3 keep only chapter 1. A lone chapter 2 is kept but
  // flagged, and two files of one name without a serial share a key, so one of them is dropped.
  const Case cases[] = {
      {{card_file("GX010045.MP4", "c", 1), card_file("GX030045.MP4", "c", 1)}, {"GX010045.MP4"}},
      {{card_file("GX020045.MP4", "c", 1)}, {"GX020045.MP4"}},
      {{card_file("clip.mp4", std::nullopt, 1), card_file("clip.mp4", std::nullopt, 1)}, {"clip.mp4"}},
  };
  for (const Case& c : cases) {
    const auto recordings = group_card_files(c.files);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(names_of(recordings[0]), c.kept);
    EXPECT_FALSE(recordings[0].complete);
    EXPECT_EQ(recordings[0].chapter_offsets_s.size(), c.kept.size());
  }
}

}  // namespace
}  // namespace corvale_core::camera_card
