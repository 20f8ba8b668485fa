#pragma once

// Changing a recording's alignments and trim: storing the sync points of a session (placed by hand
// or accepted from the estimate), confirming them as checked on this computer, removing the tie,
// and storing the played part. Every change is checked before its row is written and answers the
// recording detail as it stands afterwards. The operations here run with the library lock held by
// the caller; the command bodies (commands/recordings) take it.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "answers/video.hpp"
#include "base/db/connection.hpp"
#include "base/json/value.hpp"
#include "context/paths.hpp"
#include "landmarks.hpp"

namespace corvale_desktop::video {

inline constexpr std::string_view kMethodRequired = "The sync method is required.";
inline constexpr std::string_view kNeedsSyncPoint = "An alignment needs at least one sync point.";
inline constexpr std::string_view kUnknownMethod = "Unknown sync method.";
inline constexpr std::string_view kManualWithReliability = "A manual alignment cannot carry a reliability score.";
inline constexpr std::string_view kTrimOutside =
    "The trim must start at or after the beginning, end after it starts, and end at or before the end of the "
    "recording.";

// The stored sync points of the recording and session, replacing earlier ones and their
// confirmation; a motion alignment keeps its peak ratio as its confidence.
std::expected<answers::RecordingDetail, std::string> write_alignment(
    corvale_core::db::Connection& c, std::string_view recording_id, std::string_view session_id,
    std::span<const corvale_core::Anchor> anchors, std::string_view method,
    const std::optional<corvale_core::json::JsonValue>& reliability);

// Marks the alignment as checked by this computer (stamped again when it already was).
std::expected<answers::RecordingDetail, std::string> confirm_alignment_checked(corvale_core::db::Connection& c,
                                                                                std::string_view recording_id,
                                                                                std::string_view session_id);

// Removes the alignment of the pair, whether or not there was one; the trim stays.
std::expected<answers::RecordingDetail, std::string> unlink_recording_alignment(corvale_core::db::Connection& c,
                                                                                 std::string_view recording_id,
                                                                                 std::string_view session_id);

// Removes the stored start/finish picture of the recording and session (sync points stored or
// removed make it stale). Nothing is tried without a usable pictures folder; ids that cannot name
// a picture and failed removals are logged, never answered.
void drop_start_finish_picture(const VideoPicturesFolder& pictures, std::string_view recording_id,
                               std::string_view session_id);

// Stores the played part: from start ≥ 0 to an end after it, at most the recording's length (an
// end beyond it by up to a microsecond is stored as the length).
std::expected<answers::RecordingDetail, std::string> write_trim(corvale_core::db::Connection& c,
                                                                 std::string_view recording_id, double start_s,
                                                                 double end_s);

}  // namespace corvale_desktop::video
