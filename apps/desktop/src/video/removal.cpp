#include "video/removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/log.hpp"
#include "context/library_files.hpp"
#include "library/file_rule.hpp"
#include "library/journal/journal.hpp"
#include "library/trash.hpp"
#include "library/video.hpp"
#include "library/video_move.hpp"
#include "library/video_pictures.hpp"
#include "video/folder.hpp"
#include "video/import.hpp"
#include "video/listings.hpp"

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

// The folders a removal's note may name paths in, resolved and opened without following a link at
// their end: the video folder, and the pictures folder while it is usable. None for a folder that
// does not resolve or open (not there), or that may not be judged against.
struct NoteRoot {
  fs::path path;
  lib::OpenFile folder;
};

std::optional<NoteRoot> note_root(const fs::path& folder) {
  std::error_code ec;
  fs::path resolved = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  auto opened = lib::open_folder_no_follow(nullptr, resolved);
  if (!opened) return std::nullopt;
  return NoteRoot{std::move(resolved), std::move(*opened)};
}

// A file on the disk by its device and inode.
using FileKey = std::pair<dev_t, ino_t>;

FileKey key_of(const struct stat& facts) { return {facts.st_dev, facts.st_ino}; }

// What a finish judges the note by: its roots, and the chapter files the library names (each path
// where it lies and where a link there leads), so that a noted file that is one of them stays
// whatever its spelling.
struct NoteJudge {
  std::optional<NoteRoot> videos;
  std::optional<NoteRoot> pictures;
  std::set<FileKey> named;
};

std::expected<std::set<FileKey>, lib::LibraryError> named_chapter_files(db::Connection& c) {
  auto chapters = lib::list_chapter_library_paths(c);
  if (!chapters) return std::unexpected(std::move(chapters.error()));
  std::set<FileKey> named;
  for (const lib::ChapterPathRow& chapter : *chapters) {
    struct stat facts {};
    if (::lstat(chapter.library_path.c_str(), &facts) == 0) named.insert(key_of(facts));
    if (::stat(chapter.library_path.c_str(), &facts) == 0) named.insert(key_of(facts));
  }
  return named;
}

std::expected<NoteJudge, lib::LibraryError> note_judge(db::Connection& c, const std::optional<fs::path>& video_folder,
                                                       const std::optional<fs::path>& pictures_folder) {
  auto named = named_chapter_files(c);
  if (!named) return std::unexpected(std::move(named.error()));
  return NoteJudge{video_folder ? note_root(*video_folder) : std::nullopt,
                   pictures_folder ? note_root(*pictures_folder) : std::nullopt, std::move(*named)};
}

bool has_parent_step(const fs::path& path) {
  return std::ranges::any_of(path, [](const fs::path& name) { return name == ".."; });
}

// A name a removal writes as the last of a path: a folder entry's name, never "." or "..".
bool is_entry_name(const fs::path& name) {
  const std::string& text = name.native();
  return !text.empty() && text != "." && text != ".." && text.size() <= NAME_MAX;
}

// Where the path's last name stands once every folder above it is resolved (the last name itself
// is not followed, so that a link is judged where it lies); none for a relative path, one with a
// "..", one whose last name is no entry name, or one whose folders do not resolve.
std::optional<fs::path> resolved_place(const fs::path& path) {
  if (!path.is_absolute() || has_parent_step(path) || !is_entry_name(path.filename())) return std::nullopt;
  auto parent = lib::resolve_through_existing_ancestor(path.parent_path());
  if (!parent) return std::nullopt;
  return *parent / path.filename();
}

// A noted path of the video folder in the shapes a removal writes, where it stands: a recording's
// own folder right in the video folder, or a file right in one.
struct VideoPlace {
  fs::path place;
  std::string recording;
  std::optional<std::string> file;
};

std::optional<VideoPlace> video_place(const fs::path& path, const fs::path& videos) {
  const auto place = resolved_place(path);
  if (!place) return std::nullopt;
  const fs::path folder = place->parent_path();
  if (lib::same_path(folder, videos)) {
    if (!lib::is_picture_recording_id(place->filename().string())) return std::nullopt;
    return VideoPlace{*place, place->filename().string(), std::nullopt};
  }
  if (!lib::same_path(folder.parent_path(), videos) || !lib::is_picture_recording_id(folder.filename().string())) {
    return std::nullopt;
  }
  return VideoPlace{*place, folder.filename().string(), place->filename().string()};
}

// A pictures folder that a removal may take: a recording's own folder, right in the pictures folder
// and no link, of a recording that the library no longer holds.
std::expected<bool, lib::LibraryError> may_take_pictures_folder(db::Connection& c, const fs::path& folder,
                                                               const fs::path& pictures) {
  const auto place = resolved_place(folder);
  const std::string id = folder.filename().string();
  if (!place || !lib::same_path(place->parent_path(), pictures) || !lib::is_picture_recording_id(id)) return false;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(*place, ec))) return false;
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

bool is_gone(const lib::FileError& error) { return error.code == std::errc::no_such_file_or_directory; }

// A folder that a check resolved and that is no folder when it is opened (swapped for a link, say)
// is refused; one that is not there any more leaves nothing to do.
Taken unopened(const lib::FileError& error) {
  if (is_gone(error)) return Taken::done;
  if (error.code == std::errc::too_many_symbolic_link_levels || error.code == std::errc::not_a_directory) {
    return Taken::refused;
  }
  return Taken::failed;
}

Taken remove_noted_pictures(db::Connection& c, const std::string& noted, const std::optional<NoteRoot>& pictures,
                            std::set<fs::path>& touched) {
  if (!pictures) return Taken::failed;  // judged once the pictures folder can be used
  const fs::path folder(noted.substr(0, noted.size() - 1));
  auto allowed = may_take_pictures_folder(c, folder, pictures->path);
  if (!allowed) return Taken::failed;
  if (!*allowed) return Taken::refused;
  const std::string id = folder.filename().string();
  auto removed = lib::guarded_remove_at(pictures->folder, id, pictures->path / id, lib::RemoveAt::tree);
  if (!removed && !is_gone(removed.error())) {
    log::warn(kVideoLogTarget, "the pictures of a forgotten video were not removed",
              {{"folder", folder.string()}, {"error", removed.error().message}});
    return Taken::failed;
  }
  touched.insert(pictures->path);
  return Taken::done;
}

// A recording's own folder: its frame cache goes, then the folder itself when nothing else is left
// in it.
Taken remove_recording_folder(const NoteRoot& videos, const VideoPlace& at, std::set<fs::path>& touched) {
  auto folder = lib::open_folder_no_follow(&videos.folder, at.recording);
  if (!folder) return unopened(folder.error());
  (void)lib::guarded_remove_at(*folder, "frames", at.place / "frames", lib::RemoveAt::tree);
  touched.insert(at.place);
  if (lib::guarded_remove_at(videos.folder, at.recording, at.place, lib::RemoveAt::empty_folder)) {
    touched.insert(videos.path);
  }
  return Taken::done;
}

// A file right in a recording's folder, unless a chapter names the same file; a folder there, or a
// link that leads out of the video folder, is refused.
Taken remove_recording_file(const NoteJudge& judge, const VideoPlace& at, const std::string& noted,
                            std::set<fs::path>& touched) {
  auto folder = lib::open_folder_no_follow(&judge.videos->folder, at.recording);
  if (!folder) return unopened(folder.error());
  struct stat facts {};
  if (::fstatat(folder->fd(), at.file->c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Taken::done : Taken::failed;
  }
  if (S_ISDIR(facts.st_mode)) return Taken::refused;
  if (S_ISLNK(facts.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(at.place, ec);
    if (ec || !lib::path_lies_in(target, judge.videos->path) || lib::same_path(target, judge.videos->path)) {
      return Taken::refused;
    }
  }
  if (judge.named.contains(key_of(facts))) return Taken::done;  // the same file imported again
  if (auto removed = lib::guarded_remove_at(*folder, *at.file, at.place); !removed && !is_gone(removed.error())) {
    log::warn(kVideoLogTarget, "a file of a removed video could not be removed",
              {{"file", noted}, {"error", removed.error().message}});
    return Taken::failed;
  }
  touched.insert(at.place.parent_path());
  return Taken::done;
}

Taken remove_noted_video_path(const NoteJudge& judge, const std::string& noted, std::set<fs::path>& touched) {
  if (!judge.videos) return Taken::failed;
  const auto at = video_place(fs::path(noted), judge.videos->path);
  if (!at) return Taken::refused;
  return at->file ? remove_recording_file(judge, *at, noted, touched) : remove_recording_folder(*judge.videos, *at, touched);
}

// Removes one noted path: a forgotten recording's pictures folder with its pictures (noted with a
// closing "/"), else a path of the video folder: a chapter file unless a chapter names the same
// file, or a recording's folder. The note lives in the library file, which other programs can
// write: a path that is none of these is refused. Every removal goes through folders opened
// without following links, as the judgement resolved them. The folders whose entries changed go
// into `touched`.
Taken remove_noted_path(db::Connection& c, const std::string& noted, const NoteJudge& judge,
                        std::set<fs::path>& touched) {
  const Taken taken = is_pictures_note(noted) ? remove_noted_pictures(c, noted, judge.pictures, touched)
                                              : remove_noted_video_path(judge, noted, touched);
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
// noted for the next start. Without a video folder to judge against, every path of it stays.
void remove_noted_paths(db::Connection& c, const std::vector<std::string>& paths,
                        const std::optional<fs::path>& video_folder, const std::optional<fs::path>& pictures_folder) {
  auto judge = note_judge(c, video_folder, pictures_folder);
  if (!judge) {
    log::warn(kVideoLogTarget, "the note of a removed video's files could not be judged",
              {{"error", judge.error().to_string()}});
    return;
  }
  std::set<fs::path> touched;
  std::vector<std::string> done;
  for (const std::string& path : paths) {
    if (remove_noted_path(c, path, *judge, touched) != Taken::failed) done.push_back(path);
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
    remove_noted_paths(c, pictures, video_folder, pictures_folder);
    log::info(kVideoLogTarget, "record of a recording without files removed", {{"recording", recording_id}});
    return std::nullopt;
  }
  const fs::path recording_folder = video_folder / std::string(recording_id);
  if (auto refused = refuse_removal(*chapters, recording_folder)) return std::unexpected(std::move(*refused));
  auto paths = paths_to_remove(*chapters, own_folder ? std::optional(recording_folder) : std::nullopt);
  paths.insert(paths.end(), pictures.begin(), pictures.end());
  if (auto failed = commit_removal(c, recording_id, *chapters, forget, paths)) return std::unexpected(std::move(*failed));
  remove_noted_paths(c, paths, video_folder, pictures_folder);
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

namespace {

bool is_home_folder(const fs::path& folder, const std::optional<fs::path>& home) {
  if (lib::same_path(folder.parent_path(), "/home")) return true;
  std::error_code ec;
  return home && lib::same_path(folder, fs::weakly_canonical(*home, ec));
}

// The video folder setting as the start may judge a note against it: never one that holds the
// library folder or the library file, a home folder or a root, whatever another program wrote.
std::optional<fs::path> video_folder_for_note(const RemovalNoteFolders& folders) {
  std::error_code ec;
  const fs::path videos = fs::weakly_canonical(folders.videos, ec);
  if (ec) return std::nullopt;
  if (lib::path_inside_folder(folders.library, videos) || lib::path_inside_folder(folders.database, videos) ||
      is_home_folder(videos, folders.home) || videos == videos.root_path()) {
    log::warn(kVideoLogTarget, "The video folder cannot hold the library folder.",
              {{"video_dir", folders.videos.string()}, {"library_dir", folders.library.string()}});
    return std::nullopt;
  }
  return folders.videos;
}

}  // namespace

void finish_interrupted_removals(const LibraryConnection& library, const RemovalNoteFolders& folders,
                                 const VideoPicturesFolder& pictures) {
  const std::optional<fs::path> pictures_folder = pictures.usable ? std::optional(pictures.path) : std::nullopt;
  const std::optional<fs::path> video_folder = video_folder_for_note(folders);
  auto finished = lib::with_library_lock(library, [&](db::Connection& c) {
    auto noted = lib::read_file_note(c, kRemovalNoteKey);
    if (!noted) {
      log::warn(kVideoLogTarget, "the note of a removed video's files does not read",
                {{"error", noted.error().to_string()}});
      return;
    }
    if (noted->empty()) return;
    log::info(kVideoLogTarget, "finishing the removal of videos cut short", {{"paths", noted->size()}});
    remove_noted_paths(c, *noted, video_folder, pictures_folder);
  });
  if (!finished) log::warn(kVideoLogTarget, "the removal of videos cut short could not be finished");
}

}  // namespace corvale_desktop::video
