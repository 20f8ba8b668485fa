#pragma once

// The application states created at start, one instance each, handed to commands by type for the
// life of the process. Each guards its own content (a lock or an atomic flag).

#include "base/json/record.hpp"
#include "base/runtime/sync.hpp"

#include <chrono>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvale_desktop {

// The folders the "media" scheme may serve.
class MediaRoots {
 public:
  // Adds a folder, canonical when it can be made so, else as given.
  void allow(const std::filesystem::path& folder);
  std::vector<std::filesystem::path> snapshot() const;
  // Whether an existing file's canonical path lies inside one of the roots.
  bool covers(const std::filesystem::path& canonical_file) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> roots_;
};

void allow_media_root(MediaRoots& roots, const std::filesystem::path& folder);

// Stop controls: a flag set by a cancel command and tested by the long task at its safe points.
struct DownloadControl {
  corvale_core::runtime::StopFlag stop;
};
struct VideoImportControl {
  corvale_core::runtime::StopFlag stop;
};
struct VideoMoveControl {
  corvale_core::runtime::StopFlag stop;
};
struct CloudDownloadControl {
  std::chrono::seconds duration{30};
  corvale_core::runtime::OneHolderLock job;  // one cloud download job at a time
  corvale_core::runtime::StopFlag stop;
};

// Running writes to the library's files and a running video-folder move; each refuses the other.
struct LibraryActivity {
  std::mutex mutex;
  std::uint32_t writes = 0;
  bool video_move = false;
};

// One counted write of the library's files; the count goes down again when the guard goes.
class VideoWriteGuard {
 public:
  explicit VideoWriteGuard(LibraryActivity& activity) : activity_(&activity) {}
  VideoWriteGuard(VideoWriteGuard&& other) noexcept : activity_(std::exchange(other.activity_, nullptr)) {}
  VideoWriteGuard& operator=(VideoWriteGuard&&) = delete;
  VideoWriteGuard(const VideoWriteGuard&) = delete;
  VideoWriteGuard& operator=(const VideoWriteGuard&) = delete;
  ~VideoWriteGuard();

 private:
  LibraryActivity* activity_;
};

inline constexpr std::string_view kVideosMoving =
    "The videos are moving to another folder. Try again when the move has finished.";

// Counts a write of the library's files, or refuses (with an INFO log) while the videos move.
std::expected<VideoWriteGuard, std::string> begin_video_write(LibraryActivity& activity);

struct HistoryInputFlags {
  bool native_steps = false;
  bool log_input = false;
};
// The answer of `history_input_config`.
constexpr auto json_record(corvale_core::json::For<HistoryInputFlags>) {
  namespace json = corvale_core::json;
  return json::record<HistoryInputFlags>("HistoryInputFlags", json::field("native_steps", &HistoryInputFlags::native_steps),
                                         json::field("log_input", &HistoryInputFlags::log_input));
}

struct HistoryInputState {
  std::mutex mutex;
  HistoryInputFlags flags;
};

// The orthophoto year chosen on the command line, if any.
struct MapImagery {
  std::optional<std::uint16_t> pnoa_year;
};
// The answer of `map_imagery`: the year, or null.
constexpr auto json_record(corvale_core::json::For<MapImagery>) {
  namespace json = corvale_core::json;
  return json::record<MapImagery>("MapImagery", json::field("pnoa_year", &MapImagery::pnoa_year));
}

}  // namespace corvale_desktop
