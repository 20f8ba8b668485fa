#pragma once

// The anchors of GET /sessions/{id}/video: one entry per sync point of the session's recording,
// with the session's id and the wall-clock time of the point, so that the front end can place the
// point on the session's timeline and on the clock.

#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "base/json/value.hpp"
#include "base/time_text.hpp"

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

}  // namespace corvale_desktop::seam
