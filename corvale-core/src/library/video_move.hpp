#pragma once

// The file lists of a video-folder move: the library's chapter paths and recording ids that a move
// plans from, the record of a running or interrupted move (setting `video_move`), the files that a
// move marker names, the texts that a new marker lists, the files already at the target, and the
// subfolders of a picked folder that hold files to count. The library reads run on the caller's
// connection in its library step; the rest are pure steps over the lists.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "library_state.hpp"

namespace corvale_core::library {

using db::LibraryError;

// A recording chapter stored in the library folder.
struct ChapterPathRow {
  std::string id;
  std::string recording_id;
  std::string library_path;
  std::string file_hash;

  friend bool operator==(const ChapterPathRow&, const ChapterPathRow&) = default;
};

// Every chapter that has a library path, by id.
std::expected<std::vector<ChapterPathRow>, LibraryError> list_chapter_library_paths(db::Connection& connection);

// The ids of all recordings, in order.
std::expected<std::vector<std::string>, LibraryError> list_recording_ids(db::Connection& connection);

// The move that was running when the program last stopped; none when no move is recorded, or when
// the stored text does not read as one.
std::expected<std::optional<MoveRecord>, LibraryError> read_video_move_record(db::Connection& connection);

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
