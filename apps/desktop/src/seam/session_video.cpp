#include "seam/session_video.hpp"

#include <cmath>

namespace corvale_desktop::seam {

namespace json = corvale_core::json;

std::expected<json::JsonValue, std::monostate> session_video_anchor(std::string_view session_id,
                                                                    const std::optional<corvale_core::DateTime>& start,
                                                                    const VideoSyncPoint& point) {
  json::JsonValue utc;
  if (start) {
    // Seconds to whole nanoseconds; a point too far away to add leaves the range of dates.
    const double nanos = std::round(point.elapsed_s * 1e9);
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

}  // namespace corvale_desktop::seam
