#pragma once

// Steps of the video library: how long a recording and a session overlap, whether two driver
// names name the same person, the rows that list the candidates of a recording or a session in
// their order, and the turning of one camera's chapter files into a recording. Pure functions.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time_text.hpp"

namespace corvale_core::video_library {

// A span of time. A length counts only when it is finite and above 0; any other counts as 0.
struct TimeWindow {
  DateTime start;
  double length_s = 0.0;
};

// One recording or session that may overlap the reference.
struct OverlapItem {
  std::optional<DateTime> start;
  double length_s = 0.0;
  std::string label;                  // copied into the row
  std::optional<std::string> driver;  // the driver's name
  std::uint8_t carried = 0;           // set by the caller, copied into the row
};

// The recording or session that the items are compared with.
struct OverlapReference {
  DateTime start;
  double length_s = 0.0;
  std::optional<std::string> driver;
};

struct OverlapRow {
  std::optional<double> offset_s;  // item start − reference start; absent without an item start
  std::string label;
  double overlap_s = 0.0;  // rounded to whole milliseconds; 0 without an item start
  double length_s = 0.0;   // the item's length as it counts; 0 without an item start
  bool same_driver = false;
  std::uint8_t carried = 0;

  bool operator==(const OverlapRow&) const = default;
};

// Seconds during which both windows run, unrounded: 0 when they do not meet.
double overlap_seconds(const TimeWindow& item, const TimeWindow& reference);

// The maximal runs of non-white-space characters, each lower-cased by the Unicode rules.
std::vector<std::string> lower_case_words(std::string_view text);

// Whether both names are given and their first words agree, as many as the shorter name has (at
// least one): "Ana" matches "ANA LOPEZ"; "Ana Lopez" does not match "Ana Maria".
bool driver_names_match(const std::optional<std::string>& a, const std::optional<std::string>& b);

// One row per item, in item order.
std::vector<OverlapRow> overlap_rows(std::span<const OverlapItem> items, const OverlapReference& reference);

// The rows of `overlap_rows` in listing order: items with a start that overlap first, then items
// with a start that do not, then items without a start; among the first two the same driver
// first, then the larger overlap, then the start nearer the reference's. Equal rows keep item order.
std::vector<OverlapRow> sort_collected_overlaps(std::span<const OverlapItem> items,
                                                const OverlapReference& reference);

// One video file of a camera card, as the grouping reads it; `facts` rides along untouched.
template <typename Facts>
struct CameraFile {
  std::optional<std::uint32_t> chapter;  // none counts as chapter 1
  std::uint32_t series_number = 0;       // meaningful when there is a chapter
  std::optional<std::string> camera_id;
  std::uint64_t size_bytes = 0;
  double duration_s = 0.0;
  Facts facts{};
};

// The files of one group key that form one recording.
template <typename Facts>
struct RecordingGroup {
  std::string key;
  std::vector<CameraFile<Facts>> files;        // in chapter order, without the files that break it
  std::vector<double> chapter_offsets_s;       // start of each file within the recording
  std::optional<std::string> camera_id;        // of the first file
  std::optional<std::uint32_t> series_number;  // of the first file, when it has a chapter
  double duration_s = 0.0;
  std::uint64_t size_bytes = 0;
  bool complete = false;  // starts at chapter 1 and no file was left out
};

// The files sorted by chapter (stable); the run of consecutive chapters from the first file's
// forms the recording, and the first file that breaks it is left out with every later one.
template <typename Facts>
RecordingGroup<Facts> group_into_recording(std::string key, std::vector<CameraFile<Facts>> files) {
  const auto chapter_of = [](const CameraFile<Facts>& f) { return f.chapter.value_or(1); };
  std::ranges::stable_sort(files, std::less<>{}, chapter_of);

  RecordingGroup<Facts> group;
  group.key = std::move(key);
  const std::uint32_t first = files.empty() ? 1 : chapter_of(files.front());
  std::size_t joined = 0;
  while (joined < files.size() && chapter_of(files[joined]) == static_cast<std::uint64_t>(first) + joined)
    ++joined;
  group.complete = joined == files.size() && first == 1;
  files.erase(files.begin() + static_cast<std::ptrdiff_t>(joined), files.end());

  group.chapter_offsets_s.reserve(files.size());
  for (const CameraFile<Facts>& file : files) {
    group.chapter_offsets_s.push_back(group.duration_s);
    group.duration_s += file.duration_s;
    group.size_bytes += file.size_bytes;
  }
  if (!files.empty()) {
    group.camera_id = files.front().camera_id;
    if (files.front().chapter) group.series_number = files.front().series_number;
  }
  group.files = std::move(files);
  return group;
}

}  // namespace corvale_core::video_library
