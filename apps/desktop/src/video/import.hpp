#pragma once

// Importing recordings from a camera card into the library's video folder. For each recording of
// the picked card files: when the plan marks it as probably held, its card files are hashed and
// the recording decided by content first; then its files are staged with every copy hashed,
// decided again on the copies' hashes and committed under the library lock (the chapter files
// moved into the recording's folder by rename, then the rows written in one transaction; the files
// this commit placed are removed again when the rows cannot be written); its camera is offered the
// import's driver and it is linked to the chosen sessions. The library lock is never held while
// card files are read or copied; a stop request ends the recording under way at the next 8 MiB
// piece.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "answers/messages.hpp"
#include "answers/result.hpp"
#include "answers/video.hpp"
#include "context/library_files.hpp"
#include "library/connection.hpp"
#include "library/video.hpp"
#include "video/card_inputs.hpp"
#include "video/staging.hpp"

namespace corvale_desktop {
struct VideoImportControl;
struct LibraryActivity;
}  // namespace corvale_desktop

namespace corvale_desktop::video {

using corvale_core::library::LibraryConnection;
using corvale_core::library::RecordingChapter;
using answers::VideoImportOutcome;
using answers::VideoImportResult;

// The free bytes every video copy leaves on the drive of the video folder.
inline constexpr std::uint64_t kVideoFloorBytes = 20'000'000'000;

using answers::kLibraryNotAvailable;
inline constexpr std::string_view kPartlyKnown =
    "Some of these files are already in the library. Remove that recording, then import all of its files together.";
inline constexpr std::string_view kSpreadOverRecordings =
    "These files belong to more than one recording in the library. Nothing was changed.";
inline constexpr std::string_view kAddedWhileCopying = "This recording was added while the copy ran.";
inline constexpr std::string_view kDriverNotSaved = "The driver could not be saved for this camera.";
inline constexpr std::string_view kFolderUnreadable = "The recording's folder could not be read. Nothing was changed.";

// ---- The decision by content ----

struct Refused {
  std::string reason;
};
struct AlreadyHere {
  std::string recording_id;
};
struct Reattach {
  std::string recording_id;
  std::vector<RecordingChapter> rows;  // one per hash, in hash order
};
struct Fresh {
  std::string recording_id;  // new
};
using RecordingDecision = std::variant<Refused, AlreadyHere, Reattach, Fresh>;

// What the library makes of a recording whose files have these hashes (lock held by the caller).
std::expected<RecordingDecision, std::string> check_recording_groups(corvale_core::db::Connection& c,
                                                                     const std::vector<std::string>& hashes);

VideoImportResult failed_import_result(std::string_view key, std::string error);

// The driver offered to the camera from the recording's day on, the end of the recording logged,
// and its result (lock held). A driver that cannot be stored is reported in `error` only.
VideoImportResult finish_video_import(corvale_core::db::Connection& c, const CardRecording& recording,
                                      const CardFacts& facts, const std::optional<std::string>& driver_name,
                                      const std::string& recording_id, VideoImportOutcome outcome);

// The result of a Refused or AlreadyHere decision (lock held).
VideoImportResult decide_recording_outcome(corvale_core::db::Connection& c, const RecordingDecision& decision,
                                           const CardRecording& recording, const CardFacts& facts,
                                           const std::optional<std::string>& driver_name);

// A staged recording made part of the library (lock held). The staging folder is removed on every
// path past the creation of the recording's folder; Refused and AlreadyHere leave it to the caller.
VideoImportResult commit_imported_recording(corvale_core::db::Connection& c, const RecordingDecision& decision,
                                            StagedRecording& staged, const CardRecording& recording,
                                            const CardFacts& facts, const std::optional<std::string>& driver_name,
                                            const std::filesystem::path& video_folder, const StopFlag& stop);

// RFC 3339 in UTC, a fraction only when there is one; none without a time.
std::optional<std::string> format_recorded_at(const std::optional<corvale_core::DateTime>& time);

// One manual alignment without sync points per session that has none with the recording yet; the
// sessions newly linked. Takes the library lock itself.
std::expected<std::vector<std::string>, std::string> link_recording_to_sessions(
    const LibraryConnection& library, const std::string& recording_id, const std::vector<std::string>& session_ids);

// ---- The plan ----

std::expected<answers::VideoImportPlan, std::string> build_video_import_plan(
    corvale_core::db::Connection& c, const std::vector<std::string>& paths, const std::filesystem::path& video_folder,
    const FreeSpaceQuery& free_space);

// "18.6 GiB"-style size texts of the floor sentences.
std::string floor_text(std::uint64_t free_bytes, std::uint64_t needed, std::uint64_t floor);

// ---- The run ----

// Emits progress to the page: "done" at once, any other phase at most once per 100 ms unless it
// completes its pass.
class ProgressThrottle {
 public:
  bool admit(const answers::VideoImportProgress& payload, std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

using SessionLinks = std::map<std::string, std::vector<std::string>>;

// One result per card recording in key order, or the error of the whole run. A whole-run error
// that comes after recordings were committed still answers them: the results so far, then each
// recording not reached as "failed" with the run's error.
std::expected<std::vector<VideoImportResult>, std::string> run_video_import(
    const LibraryConnection& library, const std::vector<std::string>& paths,
    const std::optional<std::string>& driver_name, const SessionLinks& links, const std::filesystem::path& video_folder,
    const StopFlag& stop, const ProgressSink& progress,
    const FreeSpaceQuery& free_space = system_free_space());

// Clears what imports cut short (the process killed) left in the video folder outside ".staging":
// a folder named like a recording id that no stored recording has, and, in a stored recording's
// folder, a file named like one of its chapters that no chapter row points to. Run at start, before
// any import; failures are logged. The number of entries removed.
std::uint64_t clear_interrupted_imports(const LibraryConnection& library, const std::filesystem::path& video_folder);

// Sets the stop flag of a running import or replace.
void request_video_import_stop(VideoImportControl& control);

}  // namespace corvale_desktop::video
