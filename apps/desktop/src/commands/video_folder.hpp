#pragma once

// The video folder: which folder is in use and whether it can be reached, the guard that keeps
// writes of the library's video files and a move of the whole folder apart, and the commands that
// plan a move, run it, tell whether one runs and stop it (plan_video_move, set_video_dir,
// video_move_running, cancel_video_move). A move copies on the blocking pool, reports
// "video-move-progress" events to the page, switches the library over in one transaction and only
// then removes the old files; a move cut short is settled before the next move into the same
// folder, and a committed one is finished at the next start (library/video_move.hpp holds the
// steps and the states they pass through).
//
// Also the answers of the library-folder command (set_library_dir) and of the move's last event.
// Answers are written with json::to_json, members in the order below; every member is written, an
// absent value as null.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "commands/dispatcher.hpp"
#include "context/library_files.hpp"
#include "context/paths.hpp"
#include "context/states.hpp"
#include "context/status.hpp"
#include "library/connection.hpp"
#include "library/video_move.hpp"
#include "video/folder.hpp"

namespace corvale_desktop::commands {

namespace json = corvale_core::json;

// ---- Answers ------------------------------------------------------------------------------------

// The answer of set_library_dir: the library information after the change, written whole as
// library_info answers it, and the number of session files the change moved.
template <class LibraryInfo>
struct LibraryDirChange {
  LibraryInfo info;
  std::optional<std::uint64_t> moved;

  friend bool operator==(const LibraryDirChange&, const LibraryDirChange&) = default;
};

template <class LibraryInfo>
constexpr auto json_record(json::For<LibraryDirChange<LibraryInfo>>) {
  using R = LibraryDirChange<LibraryInfo>;
  return json::record<R>("LibraryDirChange", json::field("info", &R::info), json::field("moved", &R::moved));
}

// What a video-folder move does: the chosen folder is the video folder already ("same"), the
// setting changes and nothing moves because the old folder is not reachable ("switch"), or the
// videos move ("move").
enum class VideoMoveKind : std::uint8_t { same, switch_folder, move };

// "same", "switch" or "move".
std::string_view to_text(VideoMoveKind kind);

// The answer of plan_video_move.
struct VideoMovePlan {
  VideoMoveKind kind = VideoMoveKind::same;
  std::string from;
  std::string target;
  std::uint64_t videos = 0;
  std::uint64_t files = 0;
  std::uint64_t total_bytes = 0;
  bool same_drive = false;  // the files can be hard-linked into the new folder

  friend bool operator==(const VideoMovePlan&, const VideoMovePlan&) = default;
};

constexpr auto json_record(json::For<VideoMovePlan>) {
  using R = VideoMovePlan;
  using json::field;
  return json::record<R>("VideoMovePlan", field("kind", &R::kind), field("from", &R::from),
                         field("target", &R::target), field("videos", &R::videos), field("files", &R::files),
                         field("total_bytes", &R::total_bytes), field("same_drive", &R::same_drive));
}

// The answer of set_video_dir.
struct VideoMoveOutcome {
  LibraryInfo info;  // read after the change
  VideoMoveKind kind = VideoMoveKind::same;
  std::uint64_t videos = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

constexpr auto json_record(json::For<VideoMoveOutcome>) {
  using R = VideoMoveOutcome;
  using json::field;
  return json::record<R>("VideoMoveOutcome", field("info", &R::info), field("kind", &R::kind),
                         field("videos", &R::videos), field("files", &R::files), field("bytes", &R::bytes));
}

// What a finished video-folder move did.
struct VideoMoveSummary {
  VideoMoveKind kind = VideoMoveKind::same;
  std::uint64_t videos = 0;  // recordings concerned
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::string video_dir;  // the video folder in use after the move

  friend bool operator==(const VideoMoveSummary&, const VideoMoveSummary&) = default;
};

constexpr auto json_record(json::For<VideoMoveSummary>) {
  using R = VideoMoveSummary;
  using json::field;
  return json::record<R>("VideoMoveSummary", field("kind", &R::kind), field("videos", &R::videos),
                         field("files", &R::files), field("bytes", &R::bytes), field("video_dir", &R::video_dir));
}

// The members that close the last "video-move-progress" event, after the counters that every
// progress event carries.
struct VideoMoveEnd {
  std::optional<VideoMoveSummary> result;  // none when the move did not finish
  std::optional<std::string> error;        // why the move failed; none when it did not fail

  friend bool operator==(const VideoMoveEnd&, const VideoMoveEnd&) = default;
};

constexpr auto json_record(json::For<VideoMoveEnd>) {
  using R = VideoMoveEnd;
  return json::record<R>("VideoMoveEnd", json::field("result", &R::result), json::field("error", &R::error));
}

// The last "video-move-progress" event of a move: the last counters with phase "finished", then
// how it ended.
struct VideoMoveClosing {
  corvale_core::library::VideoMoveProgress progress;
  VideoMoveEnd end;
};

constexpr auto json_record(json::For<VideoMoveClosing>) {
  using R = VideoMoveClosing;
  return json::record<R>("VideoMoveClosing", json::field("progress", &R::progress).inlined(),
                         json::field("end", &R::end).inlined());
}

// ---- The activity guard and the video folder ------------------------------------------------------

inline constexpr std::string_view kVideoWritesRunning =
    "A video import or another change to the library's files is running. Try again when it has finished.";

// Held by the one running move; while it lives every write of the library's files is refused.
class VideoMoveGuard {
 public:
  explicit VideoMoveGuard(LibraryActivity& activity) : activity_(&activity) {}
  VideoMoveGuard(VideoMoveGuard&& other) noexcept : activity_(std::exchange(other.activity_, nullptr)) {}
  VideoMoveGuard& operator=(VideoMoveGuard&&) = delete;
  VideoMoveGuard(const VideoMoveGuard&) = delete;
  VideoMoveGuard& operator=(const VideoMoveGuard&) = delete;
  ~VideoMoveGuard();

 private:
  LibraryActivity* activity_;
};

// Marks the move as running, or refuses while another move or any write runs.
std::expected<VideoMoveGuard, std::string> mark_video_move_running(LibraryActivity& activity);

// Whether a move runs.
bool video_move_running(LibraryActivity& activity);

// ---- Progress -----------------------------------------------------------------------------------

// Sends one event to every window of the page; failures are dropped.
using VideoMoveEventSink = std::function<void(std::string_view event, std::string payload_json)>;

// The progress events of one move: at most one per 100 ms, apart from the first, the first report
// of each file's check and the reports that complete the copy or a check. Keeps the latest report
// for the closing event.
class VideoMoveProgressEmitter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit VideoMoveProgressEmitter(VideoMoveEventSink sink, Clock now = std::chrono::steady_clock::now)
      : sink_(std::move(sink)), now_(std::move(now)) {}

  void report(const corvale_core::library::VideoMoveProgress& progress);
  // The closing event: the latest counters with phase "finished", the summary or the sentence.
  void close(const VideoMoveEnd& end);

 private:
  void send(const corvale_core::library::VideoMoveProgress& progress);

  VideoMoveEventSink sink_;
  Clock now_;
  corvale_core::library::VideoMoveProgress latest_;
  std::optional<std::chrono::steady_clock::time_point> last_sent_;
};

// ---- The commands -------------------------------------------------------------------------------

// The points a move reaches, for a watcher of its progress through the states it stores.
enum class VideoMoveStep { recorded, copy_report, committed, old_files_removed };

// What the video-folder commands work with. The free space, the blocking pool and the watcher are
// the real ones unless a test gives its own.
struct VideoFolderStates {
  corvale_core::library::LibraryConnection& library;
  LibraryPaths& paths;
  MediaRoots& roots;
  LibraryActivity& activity;
  VideoMoveControl& control;
  const BuildIdentity& variant;
  VideoMoveEventSink emit = {};
  FreeSpaceQuery free_space = system_free_space();
  std::function<void(std::function<void()>)> run_blocking = {};  // default: the runtime's blocking pool
  std::function<void(VideoMoveStep)> on_step = {};
};

// The body of plan_video_move: what a move to the picked folder would do, or the refusal.
Result<VideoMovePlan> plan_video_folder_move(const VideoFolderStates& states, const std::string& picked);

// The body of set_video_dir: makes the picked folder the video folder, moving the videos into it;
// ends every call after the build's folder guards with one closing "video-move-progress" event.
Result<VideoMoveOutcome> move_video_folder(const VideoFolderStates& states, const std::string& picked);

// The body of cancel_video_move.
void request_video_move_stop(VideoMoveControl& control);

// Before a move into `new_folder`: removes the leftovers of an earlier copy into it, or finishes an
// earlier committed move into it; the refusal when that move's old folder is out of reach.
std::optional<std::string> settle_earlier_video_move(corvale_core::library::LibraryConnection& library,
                                                     const std::filesystem::path& new_folder);

// At start, with the video folder in use reachable: finishes a committed move into it whose old
// files were not all removed. Everything it meets is logged.
void resume_interrupted_video_move(corvale_core::library::LibraryConnection& library,
                                   const std::filesystem::path& video_folder);

// The user's sentence for a move error.
std::string video_move_stopped_error(const corvale_core::library::VideoMoveError& error,
                                     const std::filesystem::path& old_folder, const std::filesystem::path& new_folder);

// Registers plan_video_move, set_video_dir, video_move_running and cancel_video_move.
void add_video_folder_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
