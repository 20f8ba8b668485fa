/*
 * Moves the library to another folder together with its session files, or only points it there
 * when the old folder is gone. change_library_folder first claims the right to write, then settles
 * whether a development build may use the folder, then takes the library lock and runs
 * change_under_lock. There the refusals come first, next the stored settings and files, and only
 * then the shared in-memory paths, so a failure before that point leaves those paths at the old
 * folder. Recordings inside the old library folder are covered by pinning their folder as the
 * video folder.
 */
#include "commands/library_folder.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/private_files.hpp"
#include "library/file_rule.hpp"
#include "library/relocate.hpp"
#include "library/video_move.hpp"

namespace corvale_desktop::commands {

namespace {

namespace fs = std::filesystem;
namespace core = corvale_core;
namespace db = corvale_core::db;
namespace log = corvale_core::log;

constexpr std::string_view kLibraryFolderLogTarget = "corvale_desktop::commands::library";

// Sessions whose upload failed are tried again after the folder changed.
std::expected<void, std::string> reset_failed_uploads(db::Connection& connection) {
  auto reset = connection.execute("UPDATE sessions SET sync_state = 'pending' WHERE sync_state = 'failed'");
  if (!reset) return std::unexpected(reset.error().message());
  return {};
}

// The development build's checks of the new folder and its registration as an own folder: the
// folder newly registered, if any.
std::expected<std::optional<fs::path>, std::string> confine_to_own_folders(const BuildIdentity& variant,
                                                                           const fs::path& current,
                                                                           const fs::path& new_dir) {
  if (variant.kind != BuildKind::development) return std::nullopt;
  if (auto refused = refuse_installed_build_folder(variant.dev_folders, current, new_dir); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  // The refusal above comes first, so a refused folder is not registered. A folder the build may
  // already change gives none, which leaves the guard in change_library_folder nothing to
  // withdraw.
  if (core::library::may_change_file(new_dir)) return std::nullopt;
  return core::library::add_own_folder(new_dir);
}

bool same_folder_on_disk(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (!fs::is_directory(a, ec)) return false;
  // Canonical paths resolve links and dots, so two spellings of one folder compare equal. Both
  // folders must exist; an error counts as different.
  const fs::path ra = fs::canonical(a, ec);
  if (ec) return false;
  const fs::path rb = fs::canonical(b, ec);
  return !ec && ra == rb;
}

// The bytes of the entries directly inside the folder; 0 when it cannot be listed.
std::uint64_t size_of_entries(const fs::path& folder) {
  std::error_code ec;
  std::uint64_t total = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_error;
    // Only regular files count; a subfolder adds 0 whatever it holds, and an entry whose size
    // cannot be read is left out.
    const auto size = it->is_regular_file(size_error) ? it->file_size(size_error) : 0;
    if (!size_error) total += size;
  }
  return ec ? 0 : total;
}

bool holds_visible_subfolder(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    // Links are passed over even when they lead to a folder. With `.cache` and `day1` inside,
    // `.cache` is skipped and `day1` answers true; a missing folder answers false.
    if (it->is_symlink(kind) || !it->is_directory(kind)) continue;
    if (!it->path().filename().string().starts_with('.')) return true;
  }
  return false;
}

LibraryPathsSnapshot moved_paths(const LibraryPathsSnapshot& old, const fs::path& new_dir,
                                 const std::optional<fs::path>& pinned) {
  LibraryPathsSnapshot moved = old;
  moved.library_dir = new_dir;
  moved.sessions_dir = new_dir / kSessionsFolder;
  moved.library_dir_chosen = true;
  // A video folder that is already set wins over the pin; with neither, it stays unset.
  if (!moved.video_dir) moved.video_dir = pinned;
  return moved;
}

// Stores the new folder when the old one is gone and nothing can be moved.
std::expected<void, std::string> switch_without_moving(db::Connection& c, const fs::path& new_dir,
                                                      const std::optional<fs::path>& pinned) {
  // The pin is written first, so when it fails the library folder setting has not been touched.
  if (pinned) {
    if (auto stored = core::library::pin_video_dir_setting(c, *pinned); !stored) {
      return std::unexpected(stored.error().to_string());
    }
  }
  if (auto stored = core::library::store_library_dir_settings(c, new_dir); !stored) {
    return std::unexpected(stored.error().to_string());
  }
  return {};
}

// The refusal when the new folder's drive would keep less than the reserve after the copy.
std::optional<std::string> refuse_for_room(const fs::path& old_sessions, const fs::path& new_sessions,
                                           const FreeSpaceQuery& free_space) {
  const std::uint64_t needed = size_of_entries(old_sessions);
  auto free = free_space(new_sessions);
  if (!free) return free.error().message();
  // The sum is held at the largest value instead of wrapping round: a wrapped sum would be small
  // and let a full drive pass. Free space exactly equal to the sum is enough.
  const std::uint64_t wanted = needed > std::numeric_limits<std::uint64_t>::max() - kImportReserveBytes
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : needed + kImportReserveBytes;
  if (*free >= wanted) return std::nullopt;
  return "the new folder has " + format_size_mib_gib(*free) + " free and the session files need " +
         format_size_mib_gib(needed) + "; keep at least 1 GiB free";
}

// The change under the library lock, from the full-path test on.
Result<LibraryFolderChange> change_under_lock(db::Connection& c, const LibraryFolderStates& states,
                                              const fs::path& new_dir, OwnFolderGuard& own) {
  if (!new_dir.is_absolute()) {
    log::warn(kLibraryFolderLogTarget, "refused a library folder change: not a full path",
              {{"new_dir", new_dir}});
    return std::unexpected(std::string("choose a folder by its full path"));
  }
  const LibraryPathsSnapshot paths = states.paths.snapshot();
  const fs::path video_dir = paths.video_dir_in_use();
  // Normalised first so that dots cannot hide the nesting: `/v/a/../rec/lib` becomes `/v/rec/lib`,
  // which lies in `/v/rec`.
  if (core::library::path_lies_in(new_dir.lexically_normal(), video_dir.lexically_normal())) {
    log::warn(kLibraryFolderLogTarget, "refused a library folder change: inside the video folder",
              {{"new_dir", new_dir}, {"video_dir", video_dir}});
    return std::unexpected(std::string("The library folder cannot be inside the video folder."));
  }
  const fs::path new_sessions = new_dir / kSessionsFolder;
  // Creating the sessions folder doubles as the test that the place can be reached, and it must
  // come before the folder comparison and the free space query below, which both look at the new
  // folder on disk.
  std::error_code ec = core::private_files::create_private_folders(new_sessions);
  if (ec) {
    log::warn(kLibraryFolderLogTarget, "refused a library folder change: the new folder is not reachable",
              {{"old_dir", paths.library_dir}, {"new_dir", new_dir}, {"error", ec.message()}});
    return std::unexpected("cannot create " + new_sessions.string() + ": " + ec.message());
  }
  // Run only once the new folder is settled: it keeps the own-folder registration that the guard
  // would otherwise withdraw, and admits the folder as a media root.
  const auto complete = [&] {
    own.complete();
    allow_media_root(states.roots, new_dir);
  };
  const auto info_now = [&]() { return build_library_info(c, states.paths.snapshot()); };

  if (same_folder_on_disk(paths.library_dir, new_dir)) {
    log::info(kLibraryFolderLogTarget, "the library folder did not change",
              {{"old_dir", paths.library_dir}, {"new_dir", new_dir}, {"moved", std::uint64_t{0}}});
    complete();
    // No path was replaced, so the first snapshot is still right. The count is 0 here, whereas the
    // branch for a missing old folder answers none.
    auto info = build_library_info(c, paths);
    if (!info) return std::unexpected(std::move(info.error()));
    return LibraryFolderChange{std::move(*info), 0};
  }
  // Worked out before anything moves, since it looks in the old library folder.
  auto pinned = video_folder_to_pin(c, paths);
  if (!pinned) return std::unexpected(pinned.error().to_string());

  // Only a chosen folder takes this branch; a default one that does not exist yet goes on to the
  // ordinary move.
  if (paths.library_dir_chosen && !fs::is_directory(paths.library_dir, ec)) {
    if (auto switched = switch_without_moving(c, new_dir, *pinned); !switched) {
      return std::unexpected(std::move(switched.error()));
    }
    states.paths.replace(moved_paths(paths, new_dir, *pinned));
    complete();
    log::info(kLibraryFolderLogTarget,
              "the library folder changed; the old folder was not reachable, so nothing moved",
              {{"old_dir", paths.library_dir}, {"new_dir", new_dir}});
    auto info = info_now();
    if (!info) return std::unexpected(std::move(info.error()));
    return LibraryFolderChange{std::move(*info), std::nullopt};
  }

  if (auto reason = refuse_for_room(paths.sessions_dir, new_sessions, states.free_space)) {
    log::warn(kLibraryFolderLogTarget, "refused a library folder change: not enough free space",
              {{"old_dir", paths.library_dir}, {"new_dir", new_dir}, {"reason", *reason}});
    return std::unexpected(std::move(*reason));
  }
  // This branch stores no folder setting itself: the pin and the new folder go in with the move.
  auto moved = core::library::rewrite_session_file_paths(c, paths.sessions_dir, new_sessions, *pinned, new_dir);
  if (!moved) {
    const std::string error = moved.error().to_string();
    log::warn(kLibraryFolderLogTarget, "refused a library folder change: the files could not be moved",
              {{"old_dir", paths.library_dir}, {"new_dir", new_dir}, {"error", error}});
    return std::unexpected("the files could not be moved: " + error);
  }
  // Replaced only after the move succeeded; info_now then reads these new paths.
  states.paths.replace(moved_paths(paths, new_dir, *pinned));
  complete();
  log::info(kLibraryFolderLogTarget, "the library folder changed",
            {{"old_dir", paths.library_dir}, {"new_dir", new_dir}, {"moved", *moved}});
  if (auto reset = cloud::reset_failed_uploads(c); !reset) return std::unexpected(std::move(reset.error()));
  auto info = info_now();
  if (!info) return std::unexpected(std::move(info.error()));
  return LibraryFolderChange{std::move(*info), *moved};
}

}  // namespace

// Answers the recordings folder under the current library when it is in use, and none when a video
// folder is already set or nothing is found. One chapter whose stored path lies under that folder
// is enough; failing that, a visible subfolder on disk counts, which covers recordings the
// database does not list.
std::expected<std::optional<fs::path>, db::LibraryError> video_folder_to_pin(db::Connection& connection,
                                                                             const LibraryPathsSnapshot& paths) {
  if (paths.video_dir) return std::nullopt;
  const fs::path recordings = paths.library_dir / kRecordingsFolder;
  auto chapters = core::library::list_chapter_library_paths(connection);
  if (!chapters) return std::unexpected(std::move(chapters.error()));
  for (const core::library::ChapterPathRow& chapter : *chapters) {
    if (core::library::path_lies_in(fs::path(chapter.library_path), recordings)) return recordings;
  }
  if (holds_visible_subfolder(recordings)) return recordings;
  return std::nullopt;
}

Result<LibraryFolderChange> change_library_folder(const LibraryFolderStates& states, const std::string& new_dir) {
  // `writing` stays in scope until the function returns, so it spans the registration and the
  // whole change under the lock.
  auto writing = begin_video_write(states.activity);
  if (!writing) return std::unexpected(std::move(writing.error()));
  const fs::path folder(new_dir);
  auto registered = confine_to_own_folders(states.variant, states.paths.snapshot().library_dir, folder);
  if (!registered) return std::unexpected(std::move(registered.error()));
  OwnFolderGuard own(std::move(*registered));  // withdrawn again unless the change completes
  auto changed = core::library::with_library_lock(
      states.library, [&](db::Connection& c) { return change_under_lock(c, states, folder, own); });
  if (!changed) return std::unexpected(std::string("library lock"));
  return std::move(*changed);
}

// Unpacks the shared pointers for change_library_folder; all five must be set, since each is
// dereferenced.
Result<LibraryFolderChange> run_set_library_dir(const std::shared_ptr<LibraryConnection>& library,
                                                const std::shared_ptr<LibraryPaths>& paths,
                                                const std::shared_ptr<MediaRoots>& roots,
                                                const std::shared_ptr<LibraryActivity>& activity,
                                                const std::shared_ptr<BuildIdentity>& variant, const std::string& path) {
  return change_library_folder({*library, *paths, *roots, *activity, *variant}, path);
}

}  // namespace corvale_desktop::commands
