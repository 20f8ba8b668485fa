#pragma once

// Start/finish pictures: one JPEG still of a recording's beginning and one per linked session,
// kept as plain files in the pictures folder, <pictures folder>/<recording id>/<name>.jpg, <name>
// being the session's id or "beginning". The page cuts and encodes the stills and hands the bytes
// to `save_picture`; `video_pictures` lists the pictures of recordings and makes a missing
// session picture by copying the cached frame nearest the session's start in the video.
//
// Every file lands by rename: the bytes go to <name>.<random hex>.part beside the final name and
// are renamed over it, so the "media" scheme never serves half a picture and a failed write
// leaves the picture that stood before, and no temporary file, behind. Temporary files that a
// crash left are removed by the next write into the same folder once they are an hour old.

#include <chrono>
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
#include "answers/video.hpp"
#include "context/paths.hpp"
#include "context/status.hpp"
#include "library/connection.hpp"

namespace corvale_desktop::video {

using corvale_core::library::LibraryConnection;


// The largest picture stored, and the largest cached frame copied as a picture.
inline constexpr std::uint64_t kPictureByteLimit = 1'048'576;
inline constexpr std::string_view kPicturesNotAvailable = "The folder of the video pictures is not available.";
// Temporary files at least this old are left over from a crash.
inline constexpr std::chrono::seconds kStalePartAge{3600};

// ---- Writing a file into place ------------------------------------------------------------------

// <folder>/<name>.<32 lower-case hex digits of a new random UUID>.part: never the same twice.
std::filesystem::path unique_part_path(const std::filesystem::path& folder, std::string_view name);

// Writes the bytes to `part` and renames it over `final_path`, both under the development build's
// file rule. On a failure the part file is removed (a failed removal ignored) and the error's
// text answered; whatever stood at `final_path` is then untouched.
std::expected<void, std::string> write_into_place(const std::filesystem::path& part,
                                                  const std::filesystem::path& final_path,
                                                  std::span<const std::uint8_t> bytes);

// Removes the regular files named *.part in the folder whose last change lies kStalePartAge or
// more in the past (folders, links and files dated in the future stay). A folder that cannot be
// listed, an entry that cannot be read and a failed removal are passed over silently.
void prune_stale_part_files(const std::filesystem::path& folder);

// ---- Pictures -----------------------------------------------------------------------------------

// Stores one picture (the session's, or the beginning's without a session) and answers its media
// URL, or the refusal: the ids, the size ("the picture has {} bytes, more than 1048576"), the file
// rule, or the system's text of a failed file step. The caller has tested the recording and link.
std::expected<std::string, std::string> store_start_finish_picture(const std::filesystem::path& pictures_folder,
                                                                   std::string_view recording_id,
                                                                   const std::optional<std::string>& session_id,
                                                                   std::span<const std::uint8_t> bytes);

// The media URL of <pictures folder>/<recording id>/<name>.jpg when it is a regular file. The
// caller has tested both identifiers.
std::optional<std::string> picture_url_if_present(const std::filesystem::path& pictures_folder,
                                                  std::string_view recording_id, std::string_view name);

// Removes the session's picture, or without a session the recording's whole picture folder. What
// is not there counts as removed; any other failure answers its text.
std::expected<void, std::string> remove_pictures(const std::filesystem::path& pictures_folder,
                                                 std::string_view recording_id,
                                                 const std::optional<std::string>& session_id);

// `save_picture`: refuses while the pictures folder is not usable, then under the library lock
// tests that the recording is here with all its files on disk (and, with a session, linked to
// it) and stores the picture before the lock is released.
answers::Result<std::string> run_save_picture(std::shared_ptr<VideoPicturesFolder> pictures,
                                               std::shared_ptr<LibraryConnection> library,
                                               std::string recording_id, std::optional<std::string> session_id,
                                               std::vector<std::uint8_t> jpeg);

// ---- Listing ------------------------------------------------------------------------------------

// A recording of the listing and the sessions it shows a start of, each with the video time
// (seconds) of that start.
struct RecordingSessions {
  std::string recording_id;
  std::vector<std::pair<std::string, double>> sessions;  // in the order the listings show them
};

// Under the library lock: the recordings of `recording_ids` that are in the library, in the given
// order, each with its linked sessions that have a start in the video; or a library error's text.
answers::Result<std::vector<RecordingSessions>> collect_recording_sessions(corvale_core::db::Connection& c,
                                                                            std::span<const std::string> recording_ids);

// A cached frame copied into the pictures folder for a session, waiting to be renamed into place.
struct FrameCopy {
  std::size_t recording_index = 0;  // in the answer
  std::size_t session_index = 0;    // in that recording's sessions
  std::string recording_id;
  std::string session_id;
  double start_s = 0.0;                     // the start that chose the frame
  std::optional<std::filesystem::path> part;  // none when the copy failed
  std::filesystem::path final_path;
};

// Under the library lock: puts each copy in place unless its alignment's start changed since (the
// copy is then dropped) or a picture was saved there meanwhile (kept, the copy dropped), and fills
// in the session's URL in the answer.
void place_copied_frames(corvale_core::db::Connection& c, std::vector<answers::RecordingPictures>& answer,
                         std::span<const FrameCopy> copies);

// `video_pictures`: the beginning and session pictures of the recordings, in the order asked,
// leaving out ids that are not in the library.
answers::Result<std::vector<answers::RecordingPictures>> run_video_pictures(
    std::shared_ptr<VideoPicturesFolder> pictures, std::shared_ptr<LibraryConnection> library,
    std::shared_ptr<LibraryPaths> paths, std::shared_ptr<BuildIdentity> variant, std::vector<std::string> recording_ids);

}  // namespace corvale_desktop::video
