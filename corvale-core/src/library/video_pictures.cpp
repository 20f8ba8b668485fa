/*
 * Narrows ids and frame names to a small ASCII form and reduces a recording's alignments to one
 * start time per session. The id checks build on each other: the session check runs the recording
 * check first, and check_picture_ids reports the first id that fails. Start times come from the
 * alignment list, each entry cut down to its earliest sync point.
 */
#include "library/video_pictures.hpp"

#include <algorithm>
#include <charconv>

#include "base/numeric.hpp"
#include "library/video.hpp"

namespace corvale_core::library {

namespace {

// Plain ranges keep the answer independent of the locale; dots, slashes and bytes above 127 fail.
bool is_id_character(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
}

char ascii_lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

}  // namespace

bool is_picture_recording_id(std::string_view recording_id) {
  return !recording_id.empty() && std::all_of(recording_id.begin(), recording_id.end(), is_id_character);
}

bool is_picture_session_id(std::string_view session_id) {
  if (!is_picture_recording_id(session_id)) return false;
  // Only a is lowered, so kBeginningPicture must stay lower case. Length counts too: "BEGINNING"
  // is refused, "beginnings" passes.
  return !std::equal(session_id.begin(), session_id.end(), kBeginningPicture.begin(), kBeginningPicture.end(),
                     [](char a, char b) { return ascii_lower(a) == b; });
}

std::optional<std::string> check_picture_ids(std::string_view recording_id,
                                             const std::optional<std::string>& session_id) {
  if (!is_picture_recording_id(recording_id)) return "not a recording id";
  if (session_id && !is_picture_session_id(*session_id)) return "not a session id";
  return std::nullopt;
}

std::optional<std::uint64_t> parse_frame_stem(std::string_view stem) {
  if (stem.starts_with('+')) stem.remove_prefix(1);
  // A lone "+" is empty by now, and all_of alone would accept it.
  if (stem.empty() || !std::all_of(stem.begin(), stem.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(stem.data(), stem.data() + stem.size(), value);
  // A number too large for 64 bits fails here, such as 18446744073709551616.
  if (error != std::errc() || end != stem.data() + stem.size()) return std::nullopt;
  return value;
}

std::optional<double> earliest_anchor_video_s(std::span<const Anchor> anchors) {
  const Anchor* earliest = nullptr;
  for (const Anchor& anchor : anchors) {
    if (!earliest || numeric::total_order_less(anchor.elapsed_s, earliest->elapsed_s)) earliest = &anchor;
  }
  if (!earliest) return std::nullopt;
  return earliest->video_s;
}

std::expected<std::map<std::string, double, std::less<>>, LibraryError> alignment_start_times(
    db::Connection& c, std::string_view recording_id) {
  auto alignments = list_recording_alignments(c, recording_id);
  if (!alignments) return std::unexpected(std::move(alignments.error()));
  std::map<std::string, double, std::less<>> starts;
  for (const Alignment& alignment : *alignments) {
    // Assignment lets a later entry for the same session replace an earlier one, so the list order
    // matters.
    if (auto start = earliest_anchor_video_s(alignment.anchors)) starts[alignment.session_id] = *start;
  }
  return starts;
}

}  // namespace corvale_core::library
