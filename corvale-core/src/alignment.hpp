#pragma once

// Sync points of a recording with a session: pairs of a session time and the video position that
// shows the same moment. Checks a list of them, maps a video position to session time, finds the
// stretch of the session that a recording covers and grades how much of the racing laps it covers.
// Pure functions.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "landmarks.hpp"

namespace corvale_core::alignment {

// A stretch of session time in seconds: a recording's coverage or one racing lap.
struct TimeSpan {
  double start = 0.0;
  double end = 0.0;

  bool operator==(const TimeSpan&) const = default;
};

// How much of a session's racing laps a recording covers; the numbers are the stored values.
enum class Coverage { None = 0, Partial = 1, Full = 2 };

// "none", "partial" or "full".
std::string_view to_text(Coverage coverage);

// Accepts a list whose times are all finite and strictly increase in both the video and the
// session (an empty list and a single point included); otherwise the lower-case refusal.
std::expected<void, std::string> validate_sync_points(std::span<const Anchor> points);

// The session time of a video position: a pure offset with one point, otherwise the line through
// the two points around the position (the first or last two outside them). None without points.
std::optional<double> video_to_session_time(std::span<const Anchor> points, double video_s);

// The session time that the recording's used part [video_start_s, video_end_s] covers, clipped to
// [0, session_end_s]; none without points or when nothing of the session is left.
std::optional<TimeSpan> session_span_of_video(std::span<const Anchor> points, double video_start_s,
                                              double video_end_s, double session_end_s);

// Full when every lap lies inside the span, partial when some lap overlaps it, none otherwise (and
// without a span or laps).
Coverage racing_lap_coverage(const std::optional<TimeSpan>& span, std::span<const TimeSpan> laps);

}  // namespace corvale_core::alignment
