#include "video/removal.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/log.hpp"
#include "context/library_files.hpp"
#include "library/file_rule.hpp"
#include "library/journal/journal.hpp"
#include "library/trash.hpp"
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

constexpr std::string_view kRemovalNoteKey = "video_removal_files";

// A forgotten recording's pictures folder stands on the note with a closing "/": the folder goes
// with every picture in it.
std::string pictures_note(const fs::path& pictures_folder, std::string_view recording_id) {
  return (pictures_folder / std::string(recording_id)).string() + "/";
}

bool is_pictures_note(std::string_view noted) { return noted.ends_with('/'); }

// The folders a removal's note may name paths in, resolved: the video folder, and the pictures
// folder while it is usable. None for a folder that does not resolve (not there).
struct NoteRoots {
  std::optional<fs::path> videos;
  std::optional<fs::path> pictures;
};

std::optional<fs::path> resolved_root(const fs::path& folder) {
  std::error_code ec;
  fs::path resolved = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  return resolved;
}

NoteRoots note_roots(const fs::path& video_folder, const std::optional<fs::path>& pictures_folder) {
  return {resolved_root(video_folder), pictures_folder ? resolved_root(*pictures_folder) : std::nullopt};
}

bool has_parent_step(const fs::path& path) {
  return std::ranges::any_of(path, [](const fs::path& name) { return name == ".."; });
}

// Where the path's last name stands once every folder above it is resolved (the last name itself
// is not followed, so that a link is judged where it lies); none for a relative path, one with a
// "..", or one whose folders do not resolve.
std::optional<fs::path> resolved_place(const fs::path& path) {
  if (!path.is_absolute() || has_parent_step(path) || path.filename().empty()) return std::nullopt;
  auto parent = lib::resolve_through_existing_ancestor(path.parent_path());
  if (!parent) return std::nullopt;
  return *parent / path.filename();
}

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

// A path of the video folder that a removal may take: it lies below the folder (never the folder
// itself) where it stands, and what it stands for does too (a link that leads out is refused). A
// folder is only ever a recording's own, right in the video folder.
bool may_take_video_path(const fs::path& path, const fs::path& videos) {
  const auto place = resolved_place(path);
  if (!place || !lib::path_lies_in(*place, videos) || lib::same_path(*place, videos)) return false;
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(*place, ec);
  if (ec || !lib::path_lies_in(target, videos) || lib::same_path(target, videos)) return false;
  if (!fs::is_directory(fs::symlink_status(*place, ec))) return true;
  return lib::same_path(place->parent_path(), videos) && lib::is_picture_recording_id(place->filename().string());
}

// A pictures folder that a removal may take: a recording's own folder, right in the pictures folder
// and no link, of a recording that the library no longer holds.
std::expected<bool, lib::LibraryError> may_take_pictures_folder(db::Connection& c, const fs::path& folder,
                                                               const fs::path& pictures) {
  const auto place = resolved_place(folder);
  const std::string id = folder.filename().string();
  if (!place || !lib::same_path(place->parent_path(), pictures) || !lib::is_picture_recording_id(id) ||
      is_link(*place)) {
    return false;
  }
  auto recording = lib::read_recording(c, id);
  if (!recording) return std::unexpected(std::move(recording.error()));
  return !recording->has_value();
}

// What a removal takes off the disk once its rows are committed: the chapter files, then the
// recording's own folder (its frame cache with it) when it has one.
std::vector<std::string> paths_to_remove(const std::vector<lib::RecordingChapter>& chapters,
                                         const std::optional<fs::path>& recording_folder) {
  std::vector<std::string> paths;
  for (const auto& chapter : chapters) {
    if (chapter.library_path && std::ranges::find(paths, *chapter.library_path) == paths.end()) {
      paths.push_back(*chapter.library_path);
    }
  }
  if (recording_folder) paths.push_back(recording_folder->string());
  return paths;
}

// In one savepoint: every chapter off the disk (or, with `forget`, the recording's rows gone) and
// the paths to remove on the removal note, so that a process ended before the files go leaves
// them to the next start.
std::optional<std::string> commit_removal(db::Connection& c, std::string_view recording_id,
                                          const std::vector<lib::RecordingChapter>& chapters, bool forget,
                                          const std::vector<std::string>& paths) {
  const auto failed = [](const lib::LibraryError& error) { return lib::journal::library_error_display(error); };
  auto savepoint = db::Savepoint::begin(c, "video_removal");
  if (!savepoint) return failed(savepoint.error());
  if (forget) {
    if (auto deleted = lib::delete_recording(c, recording_id); !deleted) return failed(deleted.error());
  } else {
    for (const auto& chapter : chapters) {
      if (auto updated = lib::update_chapter_location(c, chapter.id, false, std::nullopt); !updated) {
        return failed(updated.error());
      }
    }
  }
  for (const std::string& path : paths) {
    if (auto noted = lib::add_to_file_note(c, kRemovalNoteKey, path); !noted) return failed(noted.error());
  }
  if (auto released = savepoint->release(); !released) return failed(released.error());
  return std::nullopt;
}

// What became of a noted path: removed (or not there), failed (it stays noted for the next start),
// or refused as no path a removal may name (it goes off the note, and the disk is left as it is).
enum class Taken { done, failed, refused };

Taken remove_noted_pictures(db::Connection& c, const std::string& noted, const std::optional<fs::path>& pictures,
                            std::set<fs::path>& touched) {
  if (!pictures) return Taken::failed;  // judged once the pictures folder can be used
  const fs::path folder(noted.substr(0, noted.size() - 1));
  auto allowed = may_take_pictures_folder(c, folder, *pictures);
  if (!allowed) return Taken::failed;
  if (!*allowed) return Taken::refused;
  if (auto removed = remove_pictures(folder.parent_path(), folder.filename().string(), std::nullopt); !removed) {
    log::warn(kVideoLogTarget, "the pictures of a forgotten video were not removed",
              {{"folder", folder.string()}, {"error", removed.error()}});
    return Taken::failed;
  }
  touched.insert(folder.parent_path());
  return Taken::done;
}

Taken remove_noted_video_path(db::Connection& c, const std::string& noted, const std::optional<fs::path>& videos,
                              std::set<fs::path>& touched) {
  if (!videos) return Taken::failed;
  const fs::path path(noted);
  if (!may_take_video_path(path, *videos)) return Taken::refused;
  struct stat facts {};
  if (::lstat(path.c_str(), &facts) != 0) return errno == ENOENT ? Taken::done : Taken::failed;
  if (S_ISDIR(facts.st_mode)) {
    (void)lib::guarded_remove_dir_all(path / "frames");
    touched.insert(path);
    if (lib::guarded_remove_dir(path)) touched.insert(path.parent_path());  // a folder with other files stays
    return Taken::done;
  }
  auto named = c.exists("SELECT 1 FROM recording_chapters WHERE library_path = ?1 LIMIT 1", {noted});
  if (!named) return Taken::failed;
  if (*named) return Taken::done;  // the same file imported again
  if (auto removed = lib::guarded_remove_file(path); !removed) {
    log::warn(kVideoLogTarget, "a file of a removed video could not be removed",
              {{"file", noted}, {"error", removed.error().message}});
    return Taken::failed;
  }
  touched.insert(path.parent_path());
  return Taken::done;
}

// Removes one noted path: a forgotten recording's pictures folder with its pictures (noted with a
// closing "/"), else a path of the video folder: a chapter file unless a chapter names it again, or
// a recording's folder, whose frame cache goes and then the folder itself when nothing else is left
// in it. The note lives in the library file, which other programs can write: a path that is none of
// these is refused. The folders whose entries changed go into `touched`.
Taken remove_noted_path(db::Connection& c, const std::string& noted, const NoteRoots& roots,
                        std::set<fs::path>& touched) {
  const Taken taken = is_pictures_note(noted) ? remove_noted_pictures(c, noted, roots.pictures, touched)
                                              : remove_noted_video_path(c, noted, roots.videos, touched);
  if (taken == Taken::refused) {
    log::warn(kVideoLogTarget,
              "a path on the note of removed videos is neither a forgotten recording's pictures folder nor a path "
              "of the video folder: it is not removed",
              {{"path", noted}});
  }
  return taken;
}

// Removes the noted paths, flushes every folder that changed, then takes the paths off the note,
// the refused ones with them. A path whose removal failed, or every path when a flush failed, stays
// noted for the next start.
void remove_noted_paths(db::Connection& c, const std::vector<std::string>& paths, const NoteRoots& roots) {
  std::set<fs::path> touched;
  std::vector<std::string> done;
  for (const std::string& path : paths) {
    if (remove_noted_path(c, path, roots, touched) != Taken::failed) done.push_back(path);
  }
  for (const fs::path& folder : touched) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) continue;  // removed itself
    if (auto failed = lib::sync_folder(folder)) {
      log::warn(kVideoLogTarget, "a folder of a removed video could not be flushed",
                {{"folder", folder.string()}, {"error", failed.message()}});
      return;
    }
  }
  if (auto dropped = lib::drop_from_file_note(c, kRemovalNoteKey, done); !dropped) {
    log::warn(kVideoLogTarget, "the note of a removed video's files could not be updated",
              {{"error", dropped.error().to_string()}});
  }
}

}  // namespace

answers::Result<std::optional<answers::RecordingEntry>> remove_recording_data(db::Connection& c,
                                                                                std::string_view recording_id,
                                                                                const fs::path& video_folder,
                                                                                bool forget,
                                                                                const std::optional<fs::path>& pictures_folder) {
  auto recording = lib::read_recording(c, recording_id);
  if (!recording) return std::unexpected(lib::journal::library_error_display(recording.error()));
  if (!*recording) return std::unexpected(std::string("no such recording"));
  auto chapters = lib::list_recording_chapters(c, recording_id);
  if (!chapters) return std::unexpected(lib::journal::library_error_display(chapters.error()));
  // An id that is no plain folder name names no folder of the video or the pictures folder: only
  // the chapter files, found by their own paths, are removed.
  const bool own_folder = lib::is_picture_recording_id(recording_id);
  // Forgetting takes the pictures too; they stand on the note with the files.
  std::vector<std::string> pictures;
  if (forget && own_folder && pictures_folder) pictures.push_back(pictures_note(*pictures_folder, recording_id));
  if (forget && !recording_holds_files(*chapters)) {
    if (auto failed = commit_removal(c, recording_id, *chapters, true, pictures)) return std::unexpected(std::move(*failed));
    remove_noted_paths(c, pictures, note_roots(video_folder, pictures_folder));
    log::info(kVideoLogTarget, "record of a recording without files removed", {{"recording", recording_id}});
    return std::nullopt;
  }
  const fs::path recording_folder = video_folder / std::string(recording_id);
  if (auto refused = refuse_removal(*chapters, recording_folder)) return std::unexpected(std::move(*refused));
  auto paths = paths_to_remove(*chapters, own_folder ? std::optional(recording_folder) : std::nullopt);
  paths.insert(paths.end(), pictures.begin(), pictures.end());
  if (auto failed = commit_removal(c, recording_id, *chapters, forget, paths)) return std::unexpected(std::move(*failed));
  remove_noted_paths(c, paths, note_roots(video_folder, pictures_folder));
  if (forget) {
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
    LibraryConnection& library, const std::string& recording_id, const fs::path& video_folder,
    const std::optional<fs::path>& pictures_folder) {
  using Outcome = std::optional<answers::Result<std::optional<answers::RecordingEntry>>>;
  auto looked = lib::with_library_lock(library, [&](db::Connection& c) -> Outcome {
    auto recording = lib::read_recording(c, recording_id);
    if (!recording) return std::unexpected(lib::journal::library_error_display(recording.error()));
    if (!*recording) return std::nullopt;
    auto chapters = lib::list_recording_chapters(c, recording_id);
    if (!chapters) return std::unexpected(lib::journal::library_error_display(chapters.error()));
    if (recording_holds_files(*chapters)) return std::nullopt;
    return remove_recording_data(c, recording_id, video_folder, true, pictures_folder);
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
  const std::optional<fs::path> pictures_folder = pictures->usable ? std::optional(pictures->path) : std::nullopt;
  std::optional<answers::Result<std::optional<answers::RecordingEntry>>> removed;
  if (forget) removed = forget_without_files(*library, recording_id, video_folder, pictures_folder);
  if (!removed) {
    if (auto refused = ensure_library_folder_reachable(snapshot)) return std::unexpected(std::move(*refused));
    if (auto refused = video::require_video_folder_for_write(snapshot)) return std::unexpected(std::move(*refused));
    auto locked = lib::with_library_lock(
        *library, [&](db::Connection& c) {
          return remove_recording_data(c, recording_id, video_folder, forget, pictures_folder);
        });
    if (!locked) return std::unexpected(std::string(kLibraryNotAvailable));
    removed = std::move(*locked);
  }
  return std::move(*removed);
}

void finish_interrupted_removals(const LibraryConnection& library, const fs::path& video_folder,
                                 const VideoPicturesFolder& pictures) {
  const std::optional<fs::path> pictures_folder = pictures.usable ? std::optional(pictures.path) : std::nullopt;
  auto finished = lib::with_library_lock(library, [&](db::Connection& c) {
    auto noted = lib::read_file_note(c, kRemovalNoteKey);
    if (!noted) {
      log::warn(kVideoLogTarget, "the note of a removed video's files does not read",
                {{"error", noted.error().to_string()}});
      return;
    }
    if (noted->empty()) return;
    log::info(kVideoLogTarget, "finishing the removal of videos cut short", {{"paths", noted->size()}});
    remove_noted_paths(c, *noted, note_roots(video_folder, pictures_folder));
  });
  if (!finished) log::warn(kVideoLogTarget, "the removal of videos cut short could not be finished");
}

}  // namespace corvale_desktop::video
