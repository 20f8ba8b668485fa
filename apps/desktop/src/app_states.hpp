#pragma once

// The application states created at start, one instance each, handed to commands by type for the
// life of the process. Each guards its own content (a lock or an atomic flag).

#include "base/runtime/sync.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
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

struct HistoryInputFlags {
  bool native_steps = false;
  bool log_input = false;
};

struct HistoryInputState {
  std::mutex mutex;
  HistoryInputFlags flags;
};

// The orthophoto year chosen on the command line, if any.
struct MapImagery {
  std::optional<std::uint16_t> pnoa_year;
};

}  // namespace corvale_desktop
