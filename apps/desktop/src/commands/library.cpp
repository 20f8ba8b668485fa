/*
 * Answers the library's facts and session list, names a session's pilot, and passes imports on.
 * The bodies that query the database here do so inside with_library_lock, which gives two levels
 * of result: a failed lock outside, and the body's own answer inside, returned as it is. The
 * import instead hands the whole LibraryConnection on without locking it here. build_library_info
 * takes a bare connection, since the library folder change also calls it while it holds the lock.
 */
#include "commands/library.hpp"

#include <utility>

#include "base/text.hpp"
#include "commands/library_folder.hpp"
#include "library/dashboard.hpp"
#include "library/file_rule.hpp"
#include "library/session_list.hpp"
#include "library/settings.hpp"
#include "platform/disk.hpp"
#include "seam/answer.hpp"

namespace corvale_desktop::commands {

namespace {

namespace fs = std::filesystem;
namespace core = corvale_core;
namespace db = corvale_core::db;

std::string system_text(std::error_code error) { return error.message(); }

}  // namespace

namespace {

// The installed build's video folder that a development build reads from: the setting, when it holds
// an absolute path; never in the installed build.
std::optional<std::string> shared_video_dir_setting(db::Connection& connection) {
  if (!core::library::file_rule_in_force()) return std::nullopt;
  FolderSettings settings;
  // A failed read of the setting counts as an unset one, so it hides the shared folder instead of
  // failing the whole library information.
  settings.get = [&](std::string_view key) { return core::library::get_setting(connection, key).value_or(std::nullopt); };
  auto folder = read_folder_setting(settings, "shared_video_dir");
  if (!folder) return std::nullopt;
  return folder->string();
}

}  // namespace

// Gathers database counts, path states and disk space into one answer. A failed count ends it with
// an error, while an unreachable library folder is an ordinary answer with `reachable` false.
Result<LibraryInfo> build_library_info(db::Connection& connection, const LibraryPathsSnapshot& paths) {
  LibraryInfo info;
  // Deleted sessions keep their row with `deleted_at` set, so the count has to leave them out.
  auto count = connection.query_row("SELECT count(*) FROM sessions WHERE deleted_at IS NULL", {},
                                    [](const db::Row& row) { return row.int64(0); });
  if (!count) return std::unexpected(count.error().message());
  info.session_count = *count;
  auto tracks = core::library::count_tracks_driven(connection);
  if (!tracks) return std::unexpected(tracks.error().cause());
  info.track_count = *tracks;
  std::error_code ec;
  // A folder nobody chose counts as reachable without a look at the disk, even before it exists; a
  // chosen one must be a directory right now, so an unplugged drive gives false.
  info.reachable = !paths.library_dir_chosen || fs::is_directory(paths.library_dir, ec);
  const VideoFolderStatus video = resolve_video_folder_status(paths);
  if (info.reachable) {
    // The folder may not exist yet, so the space is read at its nearest existing ancestor, and at
    // the temporary folder when that fails. The byte fields are filled only in this branch.
    auto space = platform::free_disk_space(platform::nearest_existing_ancestor(paths.library_dir));
    if (!space) space = platform::free_disk_space(fs::temp_directory_path(ec));
    if (!space) return std::unexpected(system_text(space.error()));
    info.free_bytes = space->free_bytes;
    info.total_bytes = space->total_bytes;
    info.floor_bytes = 20'000'000'000;
  }
  info.database_path = paths.database.string();
  info.library_dir = paths.library_dir.string();
  info.video_dir = video.folder.string();
  info.video_volume_name = video.volume_name;
  info.video_on_boot_volume = video.on_boot_volume;
  info.video_reachable = video.reachable;
  info.shared_video_dir = shared_video_dir_setting(connection);
  return info;
}

Result<std::vector<ImportFileResult>> run_import_paths(const std::shared_ptr<LibraryConnection>& library,
                                                       const std::shared_ptr<LibraryPaths>& paths,
                                                       const std::vector<std::string>& files,
                                                       const std::optional<std::string>& driver_name) {
  return import_logger_files(*library, *paths, files, driver_name);
}

Result<LibraryInfo> run_library_info(const std::shared_ptr<LibraryConnection>& library,
                                     const std::shared_ptr<LibraryPaths>& paths) {
  // The snapshot is taken inside the lock because a folder change replaces the paths under that
  // same lock; the paths and the counts therefore belong to the same state.
  auto info = core::library::with_library_lock(
      *library, [&](db::Connection& c) { return build_library_info(c, paths->snapshot()); });
  if (!info) return std::unexpected(std::string(seam::kLibraryLock));
  return std::move(*info);
}

Result<std::vector<core::library::SessionPickerItem>> run_list_sessions(
    const std::shared_ptr<LibraryConnection>& library) {
  auto listed = core::library::with_library_lock(
      *library, [](db::Connection& c) -> Result<std::vector<core::library::SessionPickerItem>> {
        auto items = core::library::list_sessions_with_videos(c);
        if (!items) return std::unexpected(items.error().to_string());
        return std::move(*items);
      });
  if (!listed) return std::unexpected(std::string(seam::kLibraryLock));
  return std::move(*listed);
}

Result<void> run_set_session_pilot(const std::shared_ptr<LibraryConnection>& library, const std::string& session_id,
                                   const std::string& driver_name) {
  auto done = core::library::with_library_lock(*library, [&](db::Connection& c) -> Result<void> {
    const std::string name(core::trim_white_space(driver_name));
    // Tested after trimming: "  Ana " is stored as "Ana", and a name of spaces alone is refused
    // before the database is touched.
    if (name.empty()) return std::unexpected(std::string("the driver name is empty"));
    auto changed = c.execute(
        "UPDATE sessions SET pilot = ?1, pilot_source = 'mapping' WHERE id = ?2 AND deleted_at IS NULL",
        {name, session_id});
    if (!changed) return std::unexpected(changed.error().message());
    // No changed row means that the id is unknown or that its session is deleted, as the statement
    // matches live sessions only.
    if (*changed == 0) return std::unexpected(std::string("no such session"));
    return {};
  });
  if (!done) return std::unexpected(std::string(seam::kLibraryLock));
  return std::move(*done);
}

void add_library_commands(CommandTable& table) {
  table.add("import_paths", Runs::task, run_import_paths, state<LibraryConnection>("lib"),
            state<LibraryPaths>("paths"), texts("files"), optional_text("driverName"));
  table.add("library_info", Runs::task, run_library_info, state<LibraryConnection>("lib"),
            state<LibraryPaths>("paths"));
  // The body of this command belongs to the folder change; its readers follow the order of that
  // body's parameters.
  table.add("set_library_dir", Runs::task, run_set_library_dir, state<LibraryConnection>("lib"),
            state<LibraryPaths>("paths"), state<MediaRoots>("roots"), state<LibraryActivity>("activity"),
            state<BuildIdentity>("variant"), text("path"));
  table.add("list_sessions", Runs::task, run_list_sessions, state<LibraryConnection>("lib"));
  table.add("set_session_pilot", Runs::task, run_set_session_pilot, state<LibraryConnection>("lib"),
            text("sessionId"), text("driverName"));
}

}  // namespace corvale_desktop::commands
