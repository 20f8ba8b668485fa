#pragma once

// What a GoPro camera writes on its card, turned into recordings: the camera model named by its
// firmware text, the chapter and file number in a camera file's name, and the grouping of a
// card's video files into recordings of chapters in order. Pure functions that never fail.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvale_core::camera_card {

// The model's display name from the first three bytes of the firmware text ("camera" when the
// text is not one of the known models).
std::string_view gopro_model_name(std::string_view firmware);

// The facts of a camera file name: GXccnnnn, GHccnnnn, GPccnnnn or GOPRnnnn with ".MP4".
struct CardFileName {
  char name_letter = 'X';     // 'X', 'H' or 'P'
  std::uint32_t chapter = 1;  // from 1
  std::uint32_t file_number = 0;

  bool operator==(const CardFileName&) const = default;
};

// The name facts, or none for a name outside the camera's naming. Letter case does not matter.
std::optional<CardFileName> parse_card_file_name(std::string_view file_name);

// One video file found on a card.
struct CardFile {
  std::filesystem::path path;
  std::string file_name;
  std::optional<std::string> camera_serial;
  std::uint64_t size_bytes = 0;
  double duration_s = 0.0;
  std::optional<CardFileName> name;

  bool operator==(const CardFile&) const = default;
};

// The card files of one recording, in chapter order.
struct CardRecording {
  std::string key;  // camera serial (or "-") "/" file number (or the whole file name)
  std::vector<CardFile> files;
  std::vector<double> chapter_offsets_s;  // start of each chapter within the recording
  std::optional<std::string> camera_serial;
  std::optional<std::uint32_t> file_number;
  double duration_s = 0.0;
  std::uint64_t size_bytes = 0;
  bool complete = true;  // starts at chapter 1 and no file was left out

  bool operator==(const CardRecording&) const = default;
};

// One recording per camera and file number, ordered by key. A file that breaks the chapter
// sequence is left out of its recording, along with every later chapter, and the recording is
// then marked incomplete.
std::vector<CardRecording> group_card_files(std::vector<CardFile> files);

}  // namespace corvale_core::camera_card
