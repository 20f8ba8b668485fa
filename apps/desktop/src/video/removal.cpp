#include "video/removal.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "context/library_files.hpp"
#include "library/file_rule.hpp"
#include "library/journal/journal.hpp"
#include "library/video.hpp"
#include "library/video_pictures.hpp"
#include "video/folder.hpp"
#include "video/import.hpp"
#include "video/listings.hpp"
#include "video/pictures.hpp"

namespace corvale_desktop::video {

namespace fs = std::filesystem;
namespace lib = corvale_core::library;
namespace db = corvale_core::db;
namespace log = corvale_core::log;

namespace {

bool holds_files(const lib::RecordingChapter& chapter) { return chapter.on_disk || chapter.library_path.has_value(); }

bool recording_holds_files(const std::vector<lib::RecordingChapter>& chapters) {
  return std::any_of(chapters.begin(), chapters.end(), holds_files);
}

// Every file change the removal will make, tested before the first one.
std::optional<std::string> refuse_removal(const std::vector<lib::RecordingChapter>& chapters,
                                          const fs::path& recording_folder) {
  for (const auto& chapter : chapters) {
    if (!chapter.library_path) continue;
    if (auto allowed = lib::check_file_change_rule(*chapter.library_path); !allowed) return allowed.error();
  }
  if (auto allowed = lib::check_file_change_rule(recording_folder); !allowed) return allowed.error();
  return std::nullopt;
}

// Removes the chapter files and clears each chapter's location; stops at the first library error.
std::optional<std::string> clear_chapters(db::Connection& c, const std::vector<lib::RecordingChapter>& chapters) {
  for (const auto& chapter : chapters) {
    if (chapter.library_path) (void)lib::guarded_remove_file(*chapter.library_path);
    if (auto updated = lib::update_chapter_location(c, chapter.id, false, std::nullopt); !updated) {
      return lib::journal::library_error_display(updated.error());
    }
  }
  return std::nullopt;
}

answers::Result<void> forget_rows(db::Connection& c, std::string_view recording_id) {
  if (auto deleted = lib::delete_recording(c, recording_id); !deleted) return std::unexpected(lib::journal::library_error_display(deleted.error()));
  return {};
}

}  // namespace

answers::Result<std::optional<answers::RecordingEntry>> remove_recording_data(db::Connection& c,
                                                                                std::string_view recording_id,
                                                                                const fs::path& video_folder,
                                                                                bool forget) {
  auto recording = lib::read_recording(c, recording_id);
  if (!recording) return std::unexpected(lib::journal::library_error_display(recording.error()));
  if (!*recording) return std::unexpected(std::string("no such recording"));
  auto chapters = lib::list_recording_chapters(c, recording_id);
  if (!chapters) return std::unexpected(lib::journal::library_error_display(chapters.error()));
  if (forget && !recording_holds_files(*chapters)) {
    if (auto forgotten = forget_rows(c, recording_id); !forgotten) return std::unexpected(forgotten.error());
    log::info(kVideoLogTarget, "record of a recording without files removed", {{"recording", recording_id}});
    return std::nullopt;
  }
  // An id that is no plain folder name names no folder of the video folder: only the chapter
  // files, found by their own paths, are removed.
  const bool own_folder = lib::is_picture_recording_id(recording_id);
  const fs::path recording_folder = video_folder / std::string(recording_id);
  if (auto refused = refuse_removal(*chapters, recording_folder)) return std::unexpected(std::move(*refused));
  if (auto failed = clear_chapters(c, *chapters)) return std::unexpected(std::move(*failed));
  if (own_folder) {
    (void)lib::guarded_remove_dir_all(recording_folder / "frames");
    (void)lib::guarded_remove_dir(recording_folder);
  }
  if (forget) {
    if (auto forgotten = forget_rows(c, recording_id); !forgotten) return std::unexpected(forgotten.error());
    log::info(kVideoLogTarget, "video bytes and record removed", {{"recording", recording_id}});
    return std::nullopt;
  }
  log::info(kVideoLogTarget, "video bytes removed, records kept", {{"recording", recording_id}});
  auto summary = build_recording_summary(c, **recording);
  if (!summary) return std::unexpected(std::move(summary.error()));
  return std::optional(std::move(*summary));
}

namespace {

// The first look of a forgetting removal: a recording without files is forgotten at once, without
// testing any folder. Nothing when the removal goes on through the folder tests.
std::optional<answers::Result<std::optional<answers::RecordingEntry>>> forget_without_files(
    LibraryConnection& library, const std::string& recording_id, const fs::path& video_folder) {
  using Outcome = std::optional<answers::Result<std::optional<answers::RecordingEntry>>>;
  auto looked = lib::with_library_lock(library, [&](db::Connection& c) -> Outcome {
    auto recording = lib::read_recording(c, recording_id);
    if (!recording) return std::unexpected(lib::journal::library_error_display(recording.error()));
    if (!*recording) return std::nullopt;
    auto chapters = lib::list_recording_chapters(c, recording_id);
    if (!chapters) return std::unexpected(lib::journal::library_error_display(chapters.error()));
    if (recording_holds_files(*chapters)) return std::nullopt;
    return remove_recording_data(c, recording_id, video_folder, true);
  });
  if (!looked) return std::unexpected(std::string(kLibraryNotAvailable));
  return std::move(*looked);
}

}  // namespace

answers::Result<std::optional<answers::RecordingEntry>> remove_recording_files(
    std::shared_ptr<VideoPicturesFolder> pictures, std::shared_ptr<LibraryConnection> library,
    std::shared_ptr<LibraryPaths> paths, std::shared_ptr<LibraryActivity> activity, std::string recording_id,
    bool forget) {
  auto guard = begin_video_write(*activity);
  if (!guard) return std::unexpected(std::move(guard.error()));
  const LibraryPathsSnapshot snapshot = paths->snapshot();
  const fs::path video_folder = snapshot.video_dir_in_use();
  std::optional<answers::Result<std::optional<answers::RecordingEntry>>> removed;
  if (forget) removed = forget_without_files(*library, recording_id, video_folder);
  if (!removed) {
    if (auto refused = ensure_library_folder_reachable(snapshot)) return std::unexpected(std::move(*refused));
    if (auto refused = video::require_video_folder_for_write(snapshot)) return std::unexpected(std::move(*refused));
    auto locked = lib::with_library_lock(
        *library, [&](db::Connection& c) { return remove_recording_data(c, recording_id, video_folder, forget); });
    if (!locked) return std::unexpected(std::string(kLibraryNotAvailable));
    removed = std::move(*locked);
  }
  if (*removed && forget && pictures->usable) {
    if (auto gone = remove_pictures(pictures->path, recording_id, std::nullopt); !gone) {
      log::warn(kVideoLogTarget, "the pictures of a forgotten video were not removed",
                {{"recording", recording_id}, {"error", gone.error()}});
    }
  }
  return std::move(*removed);
}

}  // namespace corvale_desktop::video
