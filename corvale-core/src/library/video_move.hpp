#pragma once

// The file lists of a video-folder move: the files that a move marker names, the texts that a new
// marker lists, the files already at the target, and the subfolders of a picked folder that hold
// files to count. Pure steps over the lists that the move's planning and settling read.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvale_core::library {

// One file found under the old video folder.
struct VideoMovePlanEntry {
  std::filesystem::path relative_path;  // relative to the video folder
  bool already_in_place = false;        // the target already holds the file: no copy needed
};

// One entry of a listed folder.
struct FolderEntry {
  std::filesystem::path path;
  bool real_folder = false;  // a directory that is not a symbolic link

  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

// The marker's file texts that are plain relative paths, in the marker's order: at least one
// component, no root, no leading ".", no "..", no drive prefix and no backslash (a marker written
// elsewhere must never reach outside the folder). A "." inside a path and repeated slashes are
// dropped, so "a/./b.mp4" gives "a/b.mp4". Other texts are left out without a message.
std::vector<std::filesystem::path> collect_video_move_files(std::span<const std::string> files);

// The relative paths, as UTF-8 text, of the entries that the move copies (not already in place),
// in order. Bytes that are not UTF-8 become U+FFFD.
std::vector<std::string> marker_file_texts(std::span<const VideoMovePlanEntry> entries);

// The relative paths of the entries already in place, in order, borrowed from the entries.
std::vector<std::reference_wrapper<const std::filesystem::path>> paths_already_in_place(
    std::span<const VideoMovePlanEntry> entries);

using CountFolderFiles = std::function<std::optional<std::size_t>(const FolderEntry&)>;

// The real folders among the entries, in order, each with the count that `count` gives it; a
// folder for which `count` gives nothing is left out.
std::vector<std::pair<FolderEntry, std::size_t>> folders_with_counted_files(
    std::span<const FolderEntry> entries, const CountFolderFiles& count);

}  // namespace corvale_core::library
