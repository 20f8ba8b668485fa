#pragma once

// The frame cache of a recording: single frames that the page cut from the video at a given time
// and encoded as JPEG, kept as <video folder>/<recording id>/frames/<t>.jpg, t being the frame's
// time in whole milliseconds. The page asks which times are cached (`frame_urls`) and saves the
// others (`save_frame`). A development build also reads, but never writes, the frame caches of
// the installed build's shared video folder.
//
// A frame lands by rename like a picture (video/pictures.hpp): written to a temporary file of its
// own beside the final name and renamed over it; a failed save leaves no temporary file and the
// frame that stood before untouched. No library row records a frame.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "answers/result.hpp"
#include "context/paths.hpp"
#include "context/states.hpp"
#include "context/status.hpp"

namespace corvale_desktop::video {

// <video folder>/<recording id>/frames.
std::filesystem::path frames_folder_path(const std::filesystem::path& video_folder, std::string_view recording_id);

// Stores one frame and answers its media URL, or "not a recording id", or the file rule's or the
// system's text of a failed file step. Frames have no size limit and are never tested as JPEG.
std::expected<std::string, std::string> store_cached_frame(const std::filesystem::path& video_folder,
                                                           std::string_view recording_id, std::uint64_t t_ms,
                                                           std::span<const std::uint8_t> bytes);

// For each time in order: the media URL of its frame in the video folder, else in the shared video
// folder, else none. The caller has tested the recording id.
std::vector<std::optional<std::string>> frame_urls_for_times(
    const std::filesystem::path& video_folder, const std::optional<std::filesystem::path>& shared_video_folder,
    std::string_view recording_id, std::span<const std::uint64_t> times_ms);

// `save_frame`: a counted write of the library's files, refused while the videos move or while the
// library folder or the video folder cannot be reached.
answers::Result<std::string> run_save_frame(std::shared_ptr<LibraryPaths> paths,
                                             std::shared_ptr<LibraryActivity> activity, std::string recording_id,
                                             std::uint64_t t_ms, std::vector<std::uint8_t> jpeg);

// `frame_urls`: takes no lock and tests no folder; a missing folder or file answers null.
answers::Result<std::vector<std::optional<std::string>>> run_frame_urls(std::shared_ptr<LibraryPaths> paths,
                                                                         std::shared_ptr<BuildIdentity> variant,
                                                                         std::string recording_id,
                                                                         std::vector<std::uint64_t> times_ms);

}  // namespace corvale_desktop::video
