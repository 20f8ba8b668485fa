/*
 * Builds the player's answer for a session's confirmed recording. The checks run from the session
 * to the video, its chapter files and its sync points, and each has its own refusal, so the answer
 * is put together only from a complete set. Each sync point then becomes an anchor that carries
 * the recording time, the session time and, when the session has a GPS start, the clock time.
 */
#include "seam/session_video.hpp"

#include <cmath>

#include "alignment.hpp"
#include "answers/video.hpp"
#include "library/read.hpp"
#include "library/video.hpp"

namespace corvale_desktop::seam {

namespace json = corvale_core::json;
namespace library = corvale_core::library;

std::expected<json::JsonValue, std::monostate> session_video_anchor(std::string_view session_id,
                                                                    const std::optional<corvale_core::DateTime>& start,
                                                                    const VideoSyncPoint& point) {
  // Stays JSON null when there is no start; the anchor is still built, so a session without a GPS
  // time can play its video.
  json::JsonValue utc;
  if (start) {
    // Seconds to whole nanoseconds; a point too far away to add leaves the range of dates.
    const double nanos = std::round(point.elapsed_s * 1e9);
    // The bound lies just under the largest 64-bit integer (about 9.22e18), so the cast below is
    // defined; NaN and infinity are refused here too. An elapsed_s of 1.5 becomes 1500000000 and
    // passes.
    if (!std::isfinite(nanos) || std::fabs(nanos) > 9.2e18) return std::unexpected(std::monostate{});
    auto at = corvale_core::add_nanoseconds(*start, std::chrono::nanoseconds(static_cast<std::int64_t>(nanos)));
    if (!at) return std::unexpected(std::monostate{});
    auto text = corvale_core::format_rfc3339(*at);
    if (!text) return std::unexpected(std::monostate{});
    utc = std::move(*text);
  }
  return json::JsonValue(json::JsonObject({{"session_id", json::JsonValue(session_id)},
                                           {"elapsed_s", point.elapsed_s},
                                           {"video_s", point.video_s},
                                           {"utc", std::move(utc)}}));
}

SeamAnswer answer_session_video(corvale_core::db::Connection& connection, std::string_view session_id) {
  // Read first so that a session that is not live is refused before its video is looked up; both
  // cases answer with the same text.
  auto live = library::read_session_metadata(connection, session_id);
  if (!live) return answer_library_failure(live.error());
  if (!*live) return answer_error(404, kNotOnThisComputer);
  auto video = library::read_confirmed_session_video(connection, session_id);
  if (!video) return answer_library_failure(video.error());
  if (!*video) return answer_error(404, kNotOnThisComputer);
  const library::SessionVideo& found = **video;

  std::vector<answers::ChapterFile> files;
  for (const library::RecordingChapter& chapter : found.chapters) {
    // All chapters or none: one missing file empties the list, so two present files out of three
    // still end in the refusal below rather than in a recording with a gap. A recording with no
    // chapters ends there too.
    if (!chapter.on_disk || !chapter.library_path) {
      files.clear();
      break;
    }
    files.push_back({*chapter.library_path, chapter});
  }
  if (files.empty()) {
    return answer_error_with_reason(404, "The video of this session is not on this computer.", "not_on_computer");
  }
  const auto& points = found.alignment.anchors;
  // Checked before any anchor is built, so the page never gets anchors from a list that failed the
  // check.
  if (!corvale_core::alignment::validate_sync_points(points)) {
    return answer_error_with_reason(409, "The sync points of this video are not in order. Set them again with Edit video.",
                                    "sync_points_out_of_order");
  }
  auto start = library::read_session_gps_start_utc(connection, session_id);
  if (!start) return answer_library_failure(start.error());
  // One start instant serves every anchor, so their clock times differ by exactly their elapsed
  // times, to the nanosecond.
  const std::optional<corvale_core::DateTime> start_utc = *start ? (*start)->utc : std::nullopt;

  json::JsonArray anchors;
  for (const corvale_core::Anchor& point : points) {
    auto anchor = session_video_anchor(session_id, start_utc, {point.elapsed_s, point.video_s});
    // One point whose time cannot be written fails the whole answer; it is not dropped from the
    // list.
    if (!anchor) return answer_error(500, kOperationFailed);
    anchors.push_back(std::move(*anchor));
  }
  json::JsonArray chapters = answers::chapter_media_entries(files);
  // Copied out before the chapter list is moved into the answer below. The front element is there
  // to read because an empty file list was already refused.
  const json::JsonValue first_url = *chapters.front().as_object()->find("url");
  const library::Recording& recording = found.recording;
  return answer_json(200, json::JsonObject({{"anchors", std::move(anchors)},
                                            {"local_chapters", std::move(chapters)},
                                            {"local_frame_rate", recording.frame_rate},
                                            {"local_height", recording.height},
                                            {"local_recording_id", recording.id},
                                            {"local_width", recording.width},
                                            {"scope", "session"},
                                            {"video_id", ""},
                                            {"video_url", first_url}}));
}

}  // namespace corvale_desktop::seam
