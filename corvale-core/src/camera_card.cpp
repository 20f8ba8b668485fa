/*
 * Sorts the video files of a card into recordings using only their names, serials and sizes. Names
 * are parsed first, by a separate call whose result the caller stores in each CardFile; grouping
 * reads that stored result and never parses a name itself. Files then meet under a text key in an
 * ordered map, are sorted by chapter, and are taken until the sequence breaks. The model lookup
 * stands apart and shares no state with the rest.
 */
#include "camera_card.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "base/text.hpp"

namespace corvale_core::camera_card {

namespace {

struct Model {
  std::string_view prefix;
  std::string_view name;
};

constexpr std::array<Model, 8> kModels{{
    {"H24", "HERO13 Black"},
    {"H23", "HERO12 Black"},
    {"H22", "HERO10 or HERO11 Black"},
    {"H21", "HERO9 Black"},
    {"HD8", "HERO8 Black"},
    {"HD7", "HERO7"},
    {"HD6", "HERO6 Black"},
    {"HD5", "HERO5"},
}};

// Empty text gives 0 and overflow is not checked; callers pass two or four characters, so the
// value stays within 9999.
std::optional<std::uint32_t> digits_value(std::string_view text) {
  std::uint32_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// A file without a parsed name counts as chapter 1, so alone under its key it forms a complete
// recording.
std::uint32_t chapter_of(const CardFile& file) { return file.name ? file.name->chapter : 1; }

}  // namespace

std::string_view gopro_model_name(std::string_view firmware) {
  // Three bytes that split a character can never equal an ASCII prefix, so a byte comparison
  // gives "camera" for them as well.
  for (const Model& model : kModels) {
    if (firmware.starts_with(model.prefix)) return model.name;
  }
  return "camera";
}

std::optional<CardFileName> parse_card_file_name(std::string_view file_name) {
  std::string name(file_name);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Exactly 12 characters, 8 of stem and 4 of extension, keep the fixed cuts below in range.
  if (name.size() != 12 || !name.ends_with(".MP4")) return std::nullopt;
  if (std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return std::nullopt;
  const std::string_view stem = std::string_view(name).substr(0, 8);
  if (stem.starts_with("GOPR")) {
    const auto number = digits_value(stem.substr(4));
    if (!number) return std::nullopt;
    return CardFileName{'P', 1, *number};
  }
  char letter = 0;
  if (stem.starts_with("GX")) letter = 'X';
  if (stem.starts_with("GH")) letter = 'H';
  if (stem.starts_with("GP")) letter = 'P';
  const auto chapter = digits_value(stem.substr(2, 2));
  const auto number = digits_value(stem.substr(4));
  if (letter == 0 || !chapter || !number) return std::nullopt;
  // A "GP" name continues the "GOPR" file, which is its first chapter.
  const std::uint32_t chapter_number = *chapter + (letter == 'P' ? 1 : 0);
  // GP010034 becomes chapter 2 of file 34 and GP00 chapter 1, but GX00 stays 0 and is refused.
  if (chapter_number == 0) return std::nullopt;
  return CardFileName{letter, chapter_number, *number};
}

std::vector<CardRecording> group_card_files(std::vector<CardFile> files) {
  std::map<std::string, std::vector<CardFile>> by_key;
  for (CardFile& file : files) {
    std::string key = file.camera_serial.value_or("-") + "/";
    key += file.name ? std::to_string(file.name->file_number) : file.file_name;
    by_key[std::move(key)].push_back(std::move(file));
  }

  std::vector<CardRecording> recordings;
  recordings.reserve(by_key.size());
  for (auto& [key, group] : by_key) {
    // Stable, so of two files with the same chapter the one given first is kept and the second
    // ends the sequence.
    std::ranges::stable_sort(group, {}, chapter_of);
    CardRecording recording{.key = key};
    const std::uint32_t first = chapter_of(group.front());
    recording.complete = first == 1;
    for (std::size_t i = 0; i < group.size(); ++i) {
      // Chapters 1, 2, 4 keep two files: at index 2, 4 differs from 1 + 2.
      if (chapter_of(group[i]) != first + i) {
        recording.complete = false;
        break;
      }
      recording.chapter_offsets_s.push_back(recording.duration_s);
      recording.duration_s += group[i].duration_s;
      recording.size_bytes += group[i].size_bytes;
      recording.files.push_back(std::move(group[i]));
    }
    // The first file always matches its own chapter, so the list is not empty here.
    recording.camera_serial = recording.files.front().camera_serial;
    if (recording.files.front().name) recording.file_number = recording.files.front().name->file_number;
    recordings.push_back(std::move(recording));
  }
  return recordings;
}

}  // namespace corvale_core::camera_card
