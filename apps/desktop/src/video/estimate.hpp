#pragma once

// The alignment estimate: proposes the sync points of one recording and one session from the
// telemetry the camera wrote into each chapter file and the session's GPS and motion data, without
// storing anything. The library is read under its lock; the chapter files are read and the
// estimate is worked out after the lock is released. The command runs all of it on the blocking
// pool, never on the command's task.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "answers/video.hpp"
#include "base/db/connection.hpp"
#include "library/connection.hpp"
#include "video_sync/estimate.hpp"

namespace corvale_desktop::video {

inline constexpr std::string_view kFilesNotHere = "The video files are not on this computer.";
inline constexpr std::string_view kSessionNotInLibrary = "This session is not in the library.";

// A chapter file on this computer and where it starts in the recording.
struct EstimateFile {
  std::filesystem::path path;
  double offset_s = 0.0;
};

struct EstimateInputs {
  std::vector<EstimateFile> files;  // in chapter order
  corvale_core::video_sync::SessionSyncInput session;
  double duration_s = 0.0;  // the recording's length
  double frame_rate = 0.0;
};

// What the library gives for one estimate (lock held by the caller).
std::expected<EstimateInputs, std::string> gather_estimate_inputs(corvale_core::db::Connection& c,
                                                                  std::string_view recording_id,
                                                                  std::string_view session_id);

// The chapters' telemetry on the recording's time line, within one budget for the whole recording;
// the first file that fails gives its path, ": " and the reader's text.
std::expected<corvale_core::video_sync::VideoTelemetry, std::string> read_video_telemetry(const EstimateInputs& inputs);

// Reads the files and runs the sync estimate; reads no library.
std::expected<answers::AlignmentEstimate, std::string> run_alignment_estimate(const EstimateInputs& inputs);

// The whole command: the inputs under the library lock, then the files and the estimate without it.
std::expected<answers::AlignmentEstimate, std::string> estimate_recording_alignment(
    const corvale_core::library::LibraryConnection& library, std::string_view recording_id,
    std::string_view session_id);

}  // namespace corvale_desktop::video
