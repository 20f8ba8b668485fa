#pragma once

// The session files of a library-folder change. The desktop's change plans the moves, copies the
// files into the new sessions folder, points the session rows at the copies in one transaction and
// only then removes the originals (or, when the transaction fails, the copies). Every file change
// goes through the development build's file rule.
//
// The new folder is flat: files from sub-folders of the current sessions folder land side by side.
// Two files of the same name therefore get targets kept apart ("lap.xrk", then "lap (2).xrk"), so
// that no copy replaces another and no original is removed without its copy.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::library {

using db::LibraryError;

struct SessionFileMove {
  std::filesystem::path from;  // the path stored in the session rows
  std::filesystem::path to;    // its path in the new sessions folder

  friend bool operator==(const SessionFileMove&, const SessionFileMove&) = default;
};

// The moves of the stored files that lie in `current_folder` (compared as stored, by component), in
// path order: one per stored path; a path that only sessions in the trash hold is moved only while
// its file exists. Refuses with "a file named {} already exists in the new folder" when a target
// already exists on the disk; nothing is written.
std::expected<std::vector<SessionFileMove>, LibraryError> plan_session_file_moves(
    db::Connection& connection, const std::filesystem::path& current_folder,
    const std::filesystem::path& new_folder);

// Copies each file to a part file beside its target ("name.part"), flushes it and renames it to the
// target. The targets created, in order; on a failure everything created (and the part file) is
// removed again and the failure is a file-kind error.
std::expected<std::vector<std::filesystem::path>, LibraryError> copy_session_files(
    std::span<const SessionFileMove> moves);

// Removes each path through the file rule; every failure is dropped.
void remove_files_quietly(std::span<const std::filesystem::path> paths);

// Moves the library's session files from `old_sessions` into `new_sessions` (created when
// missing): plans and copies them, then in one transaction points the session rows at the copies,
// stores the video folder to pin (unless a video folder is stored already), the new library folder
// and its sessions folder as settings, and only after the commit removes the originals. All or
// nothing: on a failure the copies go again and rows, settings and originals stay. The number of
// files moved.
std::expected<std::uint64_t, LibraryError> rewrite_session_file_paths(
    db::Connection& connection, const std::filesystem::path& old_sessions, const std::filesystem::path& new_sessions,
    const std::optional<std::filesystem::path>& pinned_video_dir, const std::filesystem::path& new_library_dir);

// Stores the video folder as the setting `video_dir` unless the setting has a value already.
std::expected<void, LibraryError> pin_video_dir_setting(db::Connection& connection,
                                                        const std::filesystem::path& video_dir);

// Stores the library folder as the setting `library_dir` and its "sessions" as `sessions_dir`.
std::expected<void, LibraryError> store_library_dir_settings(db::Connection& connection,
                                                             const std::filesystem::path& library_dir);

}  // namespace corvale_core::library
