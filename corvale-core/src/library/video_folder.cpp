/*
 * Words the failures of a folder move and of a video file, and counts wanted subfolders one level
 * below a child of the picked folder.
 */
#include "library/video_folder.hpp"

#include <system_error>

namespace corvale_core::library {

std::string to_string(const VideoMoveError& error) {
  using enum VideoMoveError::Kind;
  const std::string path = error.path.string();
  // Without a default label a compiler can warn about a kind that has no sentence; the return
  // after the switch serves values outside the enumerators.
  switch (error.kind) {
    case nested: return "the new folder is inside the video folder or holds it";
    case target_holds: return "the new folder already holds " + path;
    case link_inside: return "the video folder holds a link: " + path;
    case stopped: return "the move was stopped";
    case copy_differs: return "the copy of " + path + " does not match the original";
    case file_added: return "a file was added to the video folder during the move: " + path;
    case file_system: return path + ": " + error.detail;
    case library: return error.detail;
  }
  return error.detail;
}

std::string to_string(const VideoFileError& error) {
  using enum VideoFileError::Kind;
  switch (error.kind) {
    case unreadable: return "could not read the file: " + error.detail;
    case not_mp4: return "not an MP4 file: " + error.detail;
    case no_video_track: return "the file has no video track";
  }
  return error.detail;
}

std::optional<std::pair<std::string, std::size_t>> count_named_subfolders(const std::filesystem::path& folder,
                                                                         const std::string& child,
                                                                         const std::set<std::string>& names) {
  std::error_code error;
  // The error-code forms do not throw for a missing or unreadable folder: a failed open skips the
  // loop, and a failed increment ends it with the count so far.
  std::filesystem::directory_iterator entries(folder / child, error);
  std::size_t count = 0;
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const auto& entry = *entries;
    if (!names.contains(entry.path().filename().string())) continue;
    // Kept apart from the loop's error, so one unreadable entry is passed over without ending the
    // count. Links are tested first because is_directory follows them.
    std::error_code kind_error;
    if (entry.is_symlink(kind_error) || kind_error) continue;
    if (entry.is_directory(kind_error) && !kind_error) ++count;
  }
  if (count == 0) return std::nullopt;
  return std::pair{child, count};
}

}  // namespace corvale_core::library
