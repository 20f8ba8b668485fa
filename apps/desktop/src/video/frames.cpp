/*
 * Keeps single video frames as files named by their time and answers media URLs for the ones that
 * exist. A save takes the write guard, checks the folders and puts the bytes in place through a
 * part file; a lookup only tests whether the file for each time is there. Both build the path with
 * the same helper, so a frame is found only under the exact millisecond it was saved with.
 */
#include "video/frames.hpp"

#include "context/library_files.hpp"
#include "library/file_rule.hpp"
#include "library/video_pictures.hpp"
#include "video/folder.hpp"
#include "video/media.hpp"
#include "video/pictures.hpp"

namespace corvale_desktop::video {

namespace fs = std::filesystem;
namespace lib = corvale_core::library;

namespace {

// The name is the plain decimal time, so 12500 gives `12500.jpg`. A request for 12501 misses it,
// as no nearest frame is looked for.
fs::path frame_path(const fs::path& video_folder, std::string_view recording_id, std::uint64_t t_ms) {
  return frames_folder_path(video_folder, recording_id) / (std::to_string(t_ms) + ".jpg");
}

// `fs::status` follows links, so a link whose target is gone counts as missing. The error code
// keeps a failed lookup from throwing.
bool exists_here(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

}  // namespace

fs::path frames_folder_path(const fs::path& video_folder, std::string_view recording_id) {
  return video_folder / std::string(recording_id) / "frames";
}

std::expected<std::string, std::string> store_cached_frame(const fs::path& video_folder, std::string_view recording_id,
                                                           std::uint64_t t_ms, std::span<const std::uint8_t> bytes) {
  // The id becomes a folder name, so it is tested before a path is built from it or a folder is
  // made.
  if (!lib::is_picture_recording_id(recording_id)) return std::unexpected(std::string("not a recording id"));
  const fs::path folder = frames_folder_path(video_folder, recording_id);
  if (auto created = lib::guarded_create_folders(folder); !created) {
    return std::unexpected(std::move(created.error().message));
  }
  const fs::path final_path = frame_path(video_folder, recording_id, t_ms);
  // The part file lies in the folder of the final name because a rename replaces a file in one
  // step only within one file system.
  if (auto placed = write_into_place(unique_part_path(folder, std::to_string(t_ms)), final_path, bytes); !placed) {
    return std::unexpected(placed.error());
  }
  return media_url_for_path(final_path);
}

std::vector<std::optional<std::string>> frame_urls_for_times(const fs::path& video_folder,
                                                             const std::optional<fs::path>& shared_video_folder,
                                                             std::string_view recording_id,
                                                             std::span<const std::uint64_t> times_ms) {
  std::vector<std::optional<std::string>> urls;
  urls.reserve(times_ms.size());
  for (const std::uint64_t t : times_ms) {
    std::optional<std::string> url;
    if (const fs::path own = frame_path(video_folder, recording_id, t); exists_here(own)) {
      url = media_url_for_path(own);
    } else if (shared_video_folder) {
      if (const fs::path shared = frame_path(*shared_video_folder, recording_id, t); exists_here(shared)) {
        url = media_url_for_path(shared);
      }
    }
    // Pushed for a missing frame too, so that the answer has one entry per time and the caller can
    // pair them by index.
    urls.push_back(std::move(url));
  }
  return urls;
}

answers::Result<std::string> run_save_frame(std::shared_ptr<LibraryPaths> paths,
                                             std::shared_ptr<LibraryActivity> activity, std::string recording_id,
                                             std::uint64_t t_ms, std::vector<std::uint8_t> jpeg) {
  // Taken before the paths are read and held until the return, so that a move of the videos cannot
  // change the folder between the snapshot and the write.
  auto guard = begin_video_write(*activity);
  if (!guard) return std::unexpected(std::move(guard.error()));
  const LibraryPathsSnapshot snapshot = paths->snapshot();
  if (auto refused = ensure_library_folder_reachable(snapshot)) return std::unexpected(std::move(*refused));
  if (auto refused = video::require_video_folder_for_write(snapshot)) return std::unexpected(std::move(*refused));
  return store_cached_frame(snapshot.video_dir_in_use(), recording_id, t_ms, jpeg);
}

answers::Result<std::vector<std::optional<std::string>>> run_frame_urls(std::shared_ptr<LibraryPaths> paths,
                                                                         std::shared_ptr<BuildIdentity> variant,
                                                                         std::string recording_id,
                                                                         std::vector<std::uint64_t> times_ms) {
  const fs::path video_folder = paths->snapshot().video_dir_in_use();
  const std::optional<fs::path> shared =
      variant->dev_folders ? variant->dev_folders->shared_video_dir : std::optional<fs::path>();
  if (!lib::is_picture_recording_id(recording_id)) return std::unexpected(std::string("not a recording id"));
  return frame_urls_for_times(video_folder, shared, recording_id, times_ms);
}

}  // namespace corvale_desktop::video
