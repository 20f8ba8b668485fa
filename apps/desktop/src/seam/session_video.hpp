#pragma once

// GET /sessions/{id}/video: the session's confirmed recording as the player needs it (its chapters'
// media URLs, size and frame rate) with its anchors: one entry per sync point, with the session's id
// and the wall-clock time of the point, so that the front end can place the point on the session's
// timeline and on the clock.

#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "base/db/connection.hpp"
#include "base/json/value.hpp"
#include "base/time_text.hpp"
#include "seam/answer.hpp"

namespace corvale_desktop::seam {

struct VideoSyncPoint {
  double elapsed_s = 0.0;  // seconds from the session's start
  double video_s = 0.0;    // seconds into the recording
};

// {"elapsed_s", "session_id", "utc", "video_s"}: "utc" is the start instant plus elapsed_s, written
// in the start's offset (null without a start). Fails when that time cannot be written; the route
// then answers 500.
std::expected<corvale_core::json::JsonValue, std::monostate> session_video_anchor(
    std::string_view session_id, const std::optional<corvale_core::DateTime>& start, const VideoSyncPoint& point);

// 404 "Not available on this computer" for a session that is not live or has no confirmed video;
// 404 with the reason "not_on_computer" when a chapter file is not here; 409 with the reason
// "sync_points_out_of_order" for sync points that do not move forward; else 200 with the video.
SeamAnswer answer_session_video(corvale_core::db::Connection& connection, std::string_view session_id);

}  // namespace corvale_desktop::seam
