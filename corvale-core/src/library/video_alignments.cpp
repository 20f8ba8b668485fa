/*
 * Works on values already in memory: how far a recording's chapters reach, and the peak ratio held
 * in a reliability's JSON.
 */
#include "library/video_alignments.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvale_core::library {

double recording_length_s(const Recording& recording, std::span<const RecordingChapter> chapters) {
  if (chapters.empty()) return recording.duration_s;
  double length = 0.0;
  for (const RecordingChapter& chapter : chapters) {
    // The furthest end, not the sum of durations: chapters at 0 + 600 and 610 + 300 give 910, gap
    // included, in whatever order they come.
    const double end = chapter.offset_s + chapter.duration_s;
    if (!std::isnan(end)) length = std::max(length, end);
  }
  return length;
}

std::optional<double> motion_peak_ratio_value(const json::JsonValue& reliability) {
  const json::JsonObject* top = reliability.as_object();
  // Each lookup passes a null on, so a missing key or a value of another kind ends at the one
  // check of ratio.
  const json::JsonValue* motion = top ? top->find("motion") : nullptr;
  const json::JsonObject* facts = motion ? motion->as_object() : nullptr;
  const json::JsonValue* ratio = facts ? facts->find("peak_ratio") : nullptr;
  if (!ratio) return std::nullopt;
  if (const std::string* text = ratio->as_string()) {
    if (*text == "unbounded") return std::numeric_limits<double>::infinity();
    return std::nullopt;
  }
  if (!ratio->is_number()) return std::nullopt;
  const auto value = ratio->as_f64();
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace corvale_core::library
