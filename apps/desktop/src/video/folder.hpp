#pragma once

// The video folder in use: whether it can be reached, and the refusal of a write while it cannot.

#include <optional>
#include <string>

#include "context/paths.hpp"

namespace corvale_desktop::video {

// Whether the video folder in use can be reached: a chosen one must exist; without one, a chosen
// library folder must exist, and the default library folder always counts.
bool video_folder_reachable(const LibraryPathsSnapshot& paths);

// Nothing, or "The video folder {} is not reachable. Connect the drive or choose another video
// folder." (with a WARN log).
std::optional<std::string> require_video_folder_for_write(const LibraryPathsSnapshot& paths);

}  // namespace corvale_desktop::video
