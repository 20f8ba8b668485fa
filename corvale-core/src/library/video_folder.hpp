#pragma once

// What the choice and the move of the video folder report: the failures of a move and of a video
// file that cannot be used, each with its sentence, and the count of wanted subfolders under a
// picked folder.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/db/error.hpp"

namespace corvale_core::library {

// Why a move of the video folder failed.
struct VideoMoveError {
  enum class Kind {
    nested,        // the new folder lies inside the video folder or holds it
    target_holds,  // the new folder already holds a file of the move (path)
    link_inside,   // the video folder holds a link (path)
    stopped,       // the move was cancelled
    copy_differs,  // a copy differs from its source (path)
    file_added,    // a file appeared in the video folder during the move (path)
    file_system,   // a file operation failed (path, the system's error text)
    library,       // a library error (its text)
  };
  Kind kind = Kind::stopped;
  std::filesystem::path path;
  std::string detail;

  static VideoMoveError from_library(const db::LibraryError& error) {
    return {Kind::library, {}, error.to_string()};
  }
};

// "the new folder is inside the video folder or holds it", "the new folder already holds {path}",
// "the video folder holds a link: {path}", "the move was stopped", "the copy of {path} does not
// match the original", "a file was added to the video folder during the move: {path}",
// "{path}: {error}", or the library error's text.
std::string to_string(const VideoMoveError& error);

// Why a video file cannot be used.
struct VideoFileError {
  enum class Kind {
    unreadable,      // detail: the system's error text
    not_mp4,         // detail: the reason
    no_video_track,
  };
  Kind kind = Kind::unreadable;
  std::string detail;
};

// "could not read the file: {error}", "not an MP4 file: {reason}", "the file has no video track".
std::string to_string(const VideoFileError& error);

// The subfolders of folder/child whose names are wanted, symbolic links and files not counted; the
// child's name with the count when it is above zero. A folder or entry that cannot be read counts
// nothing.
std::optional<std::pair<std::string, std::size_t>> count_named_subfolders(const std::filesystem::path& folder,
                                                                         const std::string& child,
                                                                         const std::set<std::string>& names);

}  // namespace corvale_core::library
