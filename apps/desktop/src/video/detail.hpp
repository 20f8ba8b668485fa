#pragma once

// The recording detail: the one answer from which the recording's screen is drawn (chapters to
// play, the played part, its alignments, the sessions it may belong to and its camera's driver).
// Every command that changes an alignment or a trim answers it after the change. The caller holds
// the library lock; the detail reads only.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "answers/video.hpp"
#include "base/db/connection.hpp"
#include "library/video.hpp"

namespace corvale_desktop::video {

inline constexpr std::string_view kNoSuchRecording = "no such recording";

// The recording's row; "no such recording", or the library error's text.
std::expected<corvale_core::library::Recording, std::string> require_recording(corvale_core::db::Connection& c,
                                                                               std::string_view recording_id);

// The day of a recording: its `recorded_at` (RFC 3339), else now, in this computer's time zone.
std::chrono::year_month_day recording_local_date(const std::optional<std::string>& recorded_at);

std::expected<answers::RecordingDetail, std::string> build_recording_detail(corvale_core::db::Connection& c,
                                                                             std::string_view recording_id);

}  // namespace corvale_desktop::video
