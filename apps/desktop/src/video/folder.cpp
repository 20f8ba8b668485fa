/*
 * Decides whether the video folder in use can be reached and words the refusal of a write when it
 * cannot. The error-code form of `is_directory` makes a missing or unreadable path count as
 * unreachable instead of throwing. Nothing is remembered between calls, so a drive connected later
 * is seen at the next one.
 */
#include "video/folder.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "base/log.hpp"
#include "base/text.hpp"

namespace corvale_desktop::video {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "corvale_desktop::commands::video_folder";

}  // namespace

bool video_folder_reachable(const LibraryPathsSnapshot& paths) {
  std::error_code ec;
  if (paths.video_dir) return fs::is_directory(*paths.video_dir, ec);
  if (paths.library_dir_chosen) return fs::is_directory(paths.library_dir, ec);
  return true;
}

std::optional<std::string> require_video_folder_for_write(const LibraryPathsSnapshot& paths) {
  if (video_folder_reachable(paths)) return std::nullopt;
  const fs::path folder = paths.video_dir_in_use();
  corvale_core::log::warn(kLogTarget, "the video folder is not reachable", {{"video_dir", folder}});
  return fmt::format("The video folder {} is not reachable. Connect the drive or choose another video folder.",
                     corvale_core::utf8_lossy(folder.native()));
}

}  // namespace corvale_desktop::video
