#pragma once

// The answers of the library-folder and video-folder commands: the change of the library folder,
// the plan of a video-folder move, and what a finished move did as the last "video-move-progress"
// event closes with. Written with json::to_json, members in the order below; every member is
// written, an absent value as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.hpp"

namespace corvale_desktop::commands {

namespace json = corvale_core::json;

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
  bool same_drive = false;  // the new folder lies on the drive of the current one

  friend bool operator==(const VideoMovePlan&, const VideoMovePlan&) = default;
};

constexpr auto json_record(json::For<VideoMovePlan>) {
  using R = VideoMovePlan;
  using json::field;
  return json::record<R>("VideoMovePlan", field("kind", &R::kind), field("from", &R::from),
                         field("target", &R::target), field("videos", &R::videos), field("files", &R::files),
                         field("total_bytes", &R::total_bytes), field("same_drive", &R::same_drive));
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
// progress event carries; the event's record takes them with .inlined().
struct VideoMoveEnd {
  std::optional<VideoMoveSummary> result;  // none when the move did not finish
  std::optional<std::string> error;        // why the move failed; none when it did not fail

  friend bool operator==(const VideoMoveEnd&, const VideoMoveEnd&) = default;
};

constexpr auto json_record(json::For<VideoMoveEnd>) {
  using R = VideoMoveEnd;
  return json::record<R>("VideoMoveEnd", json::field("result", &R::result), json::field("error", &R::error));
}

}  // namespace corvale_desktop::commands
