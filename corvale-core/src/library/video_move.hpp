#pragma once

// The move of the library's video folder to another place, and the settling of a move that ended
// half-way. A move is a small state machine kept on the disk and in the settings, so that it can
// end at any moment (a stop, a failed file, a power cut) without losing a video:
//
//   recorded   the setting `video_move` holds {from, to, phase "copying"}; nothing touched yet
//   copying    the marker ".corvale-move.json" in the new folder lists the files the move carries;
//              copies grow beside it as "<name>.corvale-part" and take their final names when
//              complete and flushed
//   committed  one transaction points the chapter rows and `video_dir` at the new folder and sets
//              the record's phase to "committed"
//   finished   the old files are gone, then the marker, then the record
//
// A move that never committed is undone by removing its copies (the old folder is never touched
// before the commit); a committed one is finished by removing the old files whose counterparts
// exist in the new folder with the same size. Both steps work from what was stored and may be
// repeated after any interruption.
//
// Paths are compared by component after resolving them through their nearest existing ancestor.
// Symbolic links inside the video folder are never followed: the plan lists them and leaves them
// behind. File changes go through the development build's file rule (file_rule.hpp). The library
// reads and writes run on the caller's connection in its library step; everything else runs on the
// caller's thread and keeps no state.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/json.hpp"
#include "base/runtime/sync.hpp"
#include "library/video_folder.hpp"
#include "library_state.hpp"

namespace corvale_core::library {

using db::LibraryError;

// Names the move reserves in the folders it works in.
inline constexpr std::string_view kMoveMarkerName = ".corvale-move.json";
inline constexpr std::string_view kLinkProbeName = ".corvale-link-probe";
inline constexpr std::string_view kAliasProbePrefix = ".corvale-alias-probe-";
inline constexpr std::string_view kPartFileSuffix = ".corvale-part";
inline constexpr std::string_view kVideoStagingName = ".staging";
inline constexpr std::string_view kVideoSubfolderName = "Corvale Videos";

// Copies go in steps of this size (inside the kernel where the two volumes allow it, else through
// one buffer of this size) and hashes read through that buffer; the stop flag is tested before
// every step.
inline constexpr std::size_t kVideoMoveChunkBytes = 8 * 1024 * 1024;

// ---- Library reads and writes -------------------------------------------------------------------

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

// Stores the record (compact JSON, "from", "to", "phase") under `video_move`, replacing any other.
std::expected<void, LibraryError> store_video_move_record(db::Connection& connection, const MoveRecord& record);

// Deletes the record; the number of rows deleted (0 when there was none).
std::expected<std::int64_t, LibraryError> clear_video_move_record(db::Connection& connection);

// Stores the folder's text as the setting `video_dir`, replacing any value.
std::expected<void, LibraryError> store_video_dir_setting(db::Connection& connection,
                                                          const std::filesystem::path& folder);

// ---- Paths --------------------------------------------------------------------------------------

// The path resolved through its nearest existing ancestor, the missing names appended; the path as
// given when nothing of it resolves or a missing name is not a plain name.
std::filesystem::path canonical_or_given_path(const std::filesystem::path& path);
// Whether the two name one folder, compared by component in their canonical-or-given forms.
bool paths_same_after_normalising(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether `path` lies in `folder` (a folder lies in itself), in canonical-or-given forms.
bool path_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// Names that systems, file managers and thumbnailers leave in folders; they never count.
bool is_system_leftover_name(std::string_view name);
bool is_alias_probe_name(std::string_view name);

// The partial copy of a file: its name with ".corvale-part" appended, in the same folder.
std::filesystem::path part_file_path(const std::filesystem::path& file);

// ---- Choosing the video folder ------------------------------------------------------------------

// The folder that a picked folder stands for: the folder itself when it is (or could start as) a
// video folder, a subfolder of it that holds the recordings, or its "Corvale Videos".
std::filesystem::path resolve_video_folder_choice(const std::filesystem::path& picked,
                                                  std::span<const std::string> recording_ids);

// ---- The plan -----------------------------------------------------------------------------------

struct ChapterReference {
  std::string recording_id;
  std::string file_hash;  // SHA-256 in hex as the library recorded it

  friend bool operator==(const ChapterReference&, const ChapterReference&) = default;
};

// One file the move carries; it goes to the same relative path under the new folder.
struct PlannedFile {
  std::filesystem::path relative_path;
  bool already_at_target = false;  // the new folder holds an identical file: no copy, the old stays
  std::optional<ChapterReference> chapter;
  std::uint64_t size = 0;

  friend bool operator==(const PlannedFile&, const PlannedFile&) = default;
};

struct MovePlan {
  std::filesystem::path old_folder;
  std::filesystem::path new_folder;
  std::vector<PlannedFile> files;                     // by relative path, then size
  std::vector<std::string> outside_chapters;          // chapter paths outside the old folder
  std::vector<std::string> missing_chapters;          // chapter paths in it whose file is gone
  std::vector<std::filesystem::path> links;           // symbolic links met, not followed
  std::vector<std::filesystem::path> top_entries;     // top-level entries the walk took
  std::uint64_t bytes_to_copy = 0;
  std::uint64_t recording_count = 0;
  std::uint64_t chapter_file_count = 0;
  std::uint64_t other_file_count = 0;
};

// What a move of `old_folder` into `new_folder` carries: the top-level entries named like a
// recording or passed through by a chapter path, with everything below them. Refuses when one
// folder lies in the other, when a chapter file is reached only through a link, or when the new
// folder holds something else at a planned path. With `honour_marker`, the files that the new
// folder's marker lists are copied again even when they look complete. Changes nothing.
std::expected<MovePlan, VideoMoveError> plan_video_move_files(std::span<const ChapterPathRow> chapters,
                                                              std::span<const std::string> recording_ids,
                                                              const std::filesystem::path& old_folder,
                                                              const std::filesystem::path& new_folder,
                                                              bool honour_marker);

// Whether the plan's files can be hard-linked into the new folder (the two share a volume); tried
// with a short-lived probe link in the nearest existing folder of the new folder.
bool probe_move_hard_link(const MovePlan& plan);

// Whether the record has this phase and names `folder` as its new folder.
bool move_record_matches(const MoveRecord& record, std::string_view phase, const std::filesystem::path& folder);

// The folder's marker; none when it is missing, unreadable or not a marker.
std::optional<MoveMarker> read_move_marker(const std::filesystem::path& folder);
std::optional<std::filesystem::path> read_move_marker_origin(const std::filesystem::path& folder);

// SHA-256 of the file as 64 lower-case hex digits; `progress` gets each read's byte count. Stops
// with `stopped` before a read when the flag is set.
std::expected<std::string, VideoMoveError> hash_video_file(const std::filesystem::path& file,
                                                           const runtime::StopFlag& stop,
                                                           const std::function<void(std::uint64_t)>& progress = {});

// ---- The run ------------------------------------------------------------------------------------

// One progress report of a run.
struct VideoMoveProgress {
  std::string phase = "finished";  // "copying" or "checking" during a run
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t check_done = 0;
  std::uint64_t check_total = 0;

  friend bool operator==(const VideoMoveProgress&, const VideoMoveProgress&) = default;
};

constexpr auto json_record(json::For<VideoMoveProgress>) {
  using R = VideoMoveProgress;
  using json::field;
  return json::record<R>("VideoMoveProgress", field("phase", &R::phase), field("bytes_done", &R::bytes_done),
                         field("bytes_total", &R::bytes_total), field("files_done", &R::files_done),
                         field("files_total", &R::files_total), field("check_done", &R::check_done),
                         field("check_total", &R::check_total));
}

using VideoMoveProgressSink = std::function<void(const VideoMoveProgress&)>;

// What a run made in the new folder, until the move commits or the copies are removed again.
struct MoveCopies {
  std::filesystem::path marker;
  std::vector<std::filesystem::path> copied_files;     // in the order made
  std::vector<std::filesystem::path> created_folders;  // a parent before its children
};

// Writes the marker, makes sure the new folder is not the old one under another path, copies (or,
// unless `copy_only`, hard-links) every planned file the new folder does not hold yet, each into its
// part file, checks each copy by size and, where the library knows its hash, by content read back
// from the copy; copies and checks run on two threads of the run's own, and the checks go on while
// the new folder's volume is flushed. Then, with every copy on the disk and checked, gives every
// part file its final name, flushes again, and checks the files already there. Progress goes to
// `progress` on the calling thread only. On any error, a stop included, removes what it made first.
std::expected<MoveCopies, VideoMoveError> run_video_folder_move(const MovePlan& plan, bool copy_only,
                                                                const runtime::StopFlag& stop,
                                                                const VideoMoveProgressSink& progress);

// Removes the copies, their part files and the folders made for them (when empty), then the marker
// when every copy went. Whether every copy went.
bool remove_move_copies(MoveCopies copies);

struct RemovalFailure {
  std::filesystem::path path;
  std::string reason;

  friend bool operator==(const RemovalFailure&, const RemovalFailure&) = default;
};

struct OldFileRemoval {
  std::vector<RemovalFailure> failures;
  std::uint64_t removed = 0;

  friend bool operator==(const OldFileRemoval&, const OldFileRemoval&) = default;
};

// After the commit: removes the old files (those already at the target stay as duplicates), the
// old staging folder, the old marker and the old folders left empty; then, when nothing failed,
// the new folder's marker.
OldFileRemoval remove_old_video_files(const MovePlan& plan);

// Each named top-level folder of the old folder that holds nothing but leftovers goes.
void remove_emptied_old_folders(const std::filesystem::path& old_folder, std::span<const std::filesystem::path> names);

// Removes the folder's ".staging" with its content; a failure is appended to `failures`.
void remove_old_staging_folder(const std::filesystem::path& folder, std::vector<RemovalFailure>& failures);

// Removes the folder, and its subfolders, when they hold nothing but system leftovers and probes.
bool remove_folder_if_only_leftovers(const std::filesystem::path& folder);

// ---- The commit ---------------------------------------------------------------------------------

struct VideoMoveCommit {
  std::filesystem::path old_folder;
  std::filesystem::path new_folder;
  std::vector<std::filesystem::path> moved_files;  // relative to the old folder
  std::filesystem::path video_dir;                 // the new `video_dir` setting
  MoveRecord record;                               // with phase "committed"
};

// In one transaction: points each chapter under the old folder whose file moved at its new path,
// stores `video_dir` and the record. A chapter under the old folder that did not move while its
// file exists fails with `file_added`; then nothing changes. The number of rows repointed.
std::expected<std::uint64_t, VideoMoveError> commit_video_move_paths(db::Connection& connection,
                                                                     const VideoMoveCommit& commit);

// ---- Interrupted moves --------------------------------------------------------------------------

// A move that never committed, into `folder`: removes the copies its marker lists (those a chapter
// row names stay), their part files and emptied folders, then the marker. The copies removed.
std::uint64_t settle_interrupted_video_move(const std::filesystem::path& folder,
                                            std::span<const ChapterPathRow> chapters);

// A committed move from `old_folder` into `new_folder`: removes each old file the marker lists
// whose counterpart exists in the new folder with the same size (unless a chapter row names it),
// then the staging folder, the emptied old folders and, after a clean pass, the marker. None when
// there is nothing it may finish (no marker, another origin, the old folder unreachable).
std::optional<OldFileRemoval> finish_committed_video_move(const std::filesystem::path& new_folder,
                                                          const std::filesystem::path& old_folder,
                                                          std::span<const ChapterPathRow> chapters);

// ---- Marker files ---------------------------------------------------------------------------------

// The marker's file texts that are plain relative paths, in the marker's order: at least one
// component, no root, no leading ".", no "..", no drive prefix and no backslash (a marker written
// elsewhere must never reach outside the folder). A "." inside a path and repeated slashes are
// dropped, so "a/./b.mp4" gives "a/b.mp4". Other texts are left out without a message.
std::vector<std::filesystem::path> collect_video_move_files(std::span<const std::string> files);

// The relative paths, as UTF-8 text, of the planned files that the move copies (not already at the
// target), in order. Bytes that are not UTF-8 become U+FFFD.
std::vector<std::string> marker_file_texts(std::span<const PlannedFile> files);

// The relative paths of the planned files already at the target, in order, borrowed from them.
std::vector<std::reference_wrapper<const std::filesystem::path>> paths_already_in_place(
    std::span<const PlannedFile> files);

// One entry of a listed folder.
struct FolderEntry {
  std::filesystem::path path;
  bool real_folder = false;  // a directory that is not a symbolic link

  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

using CountFolderFiles = std::function<std::optional<std::size_t>(const FolderEntry&)>;

// The real folders among the entries, in order, each with the count that `count` gives it; a
// folder for which `count` gives nothing is left out.
std::vector<std::pair<FolderEntry, std::size_t>> folders_with_counted_files(
    std::span<const FolderEntry> entries, const CountFolderFiles& count);

}  // namespace corvale_core::library
