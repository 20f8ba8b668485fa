#include "commands/library.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "commands/library_folder.hpp"
#include "library/file_rule.hpp"
#include "library/import/import.hpp"
#include "library/import/store.hpp"
#include "library/session_list.hpp"
#include "platform/disk.hpp"
#include "seam/answer.hpp"

namespace corvale_desktop::commands {

namespace {

namespace fs = std::filesystem;
namespace core = corvale_core;
namespace db = corvale_core::db;
namespace import = corvale_core::library::import;
namespace log = corvale_core::log;
using corvale_core::library::FileError;

constexpr std::string_view kLibraryCommandsLogTarget = "corvale_desktop::commands::library";

std::string system_text(std::error_code error) { return error.message(); }

// A file read whole, with the name it is imported under and its hash.
struct LoadedFile {
  std::string path_text;
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::string hash;
};

ImportFileResult failed(const std::string& path, std::string error) {
  return {path, "failed", std::nullopt, 0, std::move(error), std::nullopt};
}

ImportFileResult duplicate(const std::string& path, const core::Uuid& session_id) {
  return {path, "duplicate", core::to_string(session_id), 0, std::nullopt, std::nullopt};
}

// The last normal component of the path, or "upload".
std::string import_file_name(const fs::path& file) {
  const fs::path name = file.filename();
  if (name.empty() || name == "." || name == "..") return "upload";
  return name.string();
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  std::vector<std::uint8_t> bytes;
  if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (got == 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

std::expected<LoadedFile, ImportFileResult> load_file(const fs::path& file) {
  LoadedFile loaded{file.string(), import_file_name(file), {}, {}};
  auto bytes = read_whole_file(file);
  if (!bytes) return std::unexpected(failed(loaded.path_text, system_text(bytes.error())));
  loaded.bytes = std::move(*bytes);
  loaded.hash = import::hash_file_sha256_hex(loaded.bytes);
  return loaded;
}

fs::path stored_path_of(const fs::path& sessions_dir, const LoadedFile& file) {
  return sessions_dir / (file.hash.substr(0, 12) + "_" + file.name);
}

// The duplicate result when a live session holds the same content.
std::optional<ImportFileResult> duplicate_of(db::Connection& connection, const LoadedFile& file) {
  auto found = import::find_live_session_by_file_hash(connection, file.hash);
  if (!found) return failed(file.path_text, found.error().to_string());
  if (*found) return duplicate(file.path_text, **found);
  return std::nullopt;
}

std::optional<std::string> query_session_device_id(db::Connection& connection, const core::Uuid& session_id) {
  auto id = connection.query_row("SELECT device_id FROM sessions WHERE id = ?1", {core::to_string(session_id)},
                                 [](const db::Row& row) { return row.opt_text(0); });
  if (!id) return std::nullopt;
  return std::move(*id);
}

import::ImportRequest request_of(const LoadedFile& file, const fs::path& stored,
                                 const std::optional<std::string>& driver_name) {
  return {file.name, stored, driver_name, std::nullopt};
}

// Why the copy of the file may not be written into the sessions folder: the development build's
// file rule, or the free-space reserve.
std::optional<std::string> refuse_copy(const fs::path& sessions_dir, const LoadedFile& file,
                                       const FreeSpaceQuery& free_space) {
  if (auto allowed = core::library::check_file_change_rule(sessions_dir); !allowed) return std::move(allowed.error());
  return check_free_space_for_copy(sessions_dir, file.bytes.size(), free_space);
}

using ImportStep = std::function<std::expected<import::ImportOutcome, import::ImportError>()>;

// Writes the stored copy of the file into the sessions folder; the failed result when it cannot.
std::optional<ImportFileResult> keep_copy(const fs::path& sessions_dir, const LoadedFile& file) {
  const fs::path stored = stored_path_of(sessions_dir, file);
  fs::path part = stored;
  part += ".part";
  if (auto written = write_stored_copy(sessions_dir, part, stored, file.bytes, file.hash); !written) {
    return failed(file.path_text, written.error().message);
  }
  return std::nullopt;
}

// Runs the import of a file whose copy is kept and turns its answer into the file's result; the
// copy goes again when no session was stored from it.
ImportFileResult store_copied_file(db::Connection& connection, const fs::path& sessions_dir, const LoadedFile& file,
                                   const ImportStep& run_import) {
  const fs::path stored = stored_path_of(sessions_dir, file);
  auto outcome = run_import();
  if (!outcome) {
    remove_import_copy(connection, stored, sessions_dir);
    return failed(file.path_text, import::user_message_for_import_error(outcome.error()));
  }
  if (outcome->kind == import::ImportOutcome::Kind::duplicate) {
    remove_import_copy(connection, stored, sessions_dir);
    return duplicate(file.path_text, outcome->session_id);
  }
  return {file.path_text, "imported", core::to_string(outcome->session_id), outcome->lap_count, std::nullopt,
          query_session_device_id(connection, outcome->session_id)};
}

// One picked file: read, hashed, parsed and copied into the sessions folder without the library
// lock; the lock is held for the duplicate test and again for the store (a duplicate found then
// takes the copy away again).
ImportFileResult import_picked_file(const LibraryConnection& library, const fs::path& sessions_dir,
                                    const fs::path& path, const std::optional<std::string>& driver_name,
                                    const FreeSpaceQuery& free_space) {
  auto file = load_file(path);
  if (!file) return std::move(file.error());
  auto known = core::library::with_library_lock(library, [&](db::Connection& c) { return duplicate_of(c, *file); });
  if (!known) return failed(file->path_text, std::string(seam::kLibraryNotAvailable));
  if (*known) return std::move(**known);
  if (auto refusal = refuse_copy(sessions_dir, *file, free_space)) return failed(file->path_text, std::move(*refusal));
  const fs::path stored = stored_path_of(sessions_dir, *file);
  auto read = import::read_import_file(file->bytes, request_of(*file, stored, driver_name));
  if (!read) return failed(file->path_text, import::user_message_for_import_error(read.error()));
  if (auto not_kept = keep_copy(sessions_dir, *file)) return std::move(*not_kept);
  auto result = core::library::with_library_lock(library, [&](db::Connection& c) {
    if (auto again = duplicate_of(c, *file)) {
      remove_import_copy(c, stored, sessions_dir);
      return std::move(*again);
    }
    return store_copied_file(c, sessions_dir, *file,
                             [&] { return import::store_read_import(c, std::move(*read), file->hash); });
  });
  if (!result) return failed(file->path_text, std::string(seam::kLibraryNotAvailable));
  return std::move(*result);
}

void log_result(const ImportFileResult& result) {
  if (result.outcome == "imported") {
    log::info(kLibraryCommandsLogTarget, "import finished",
              {{"path", result.path},
               {"session_id", result.session_id.value_or("")},
               {"lap_count", result.lap_count}});
  } else if (result.outcome == "duplicate") {
    log::info(kLibraryCommandsLogTarget, "the file was already in the library",
              {{"path", result.path}, {"session_id", result.session_id.value_or("")}});
  } else {
    log::warn(kLibraryCommandsLogTarget, "import failed",
              {{"path", result.path}, {"error", result.error.value_or("")}});
  }
}

bool inside_folder(const fs::path& file, const fs::path& folder) {
  const fs::path f = file.lexically_normal();
  const fs::path d = folder.lexically_normal();
  auto fi = f.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++fi) {
    if (di->empty()) continue;  // a trailing separator
    if (fi == f.end() || *fi != *di) return false;
  }
  return fi != f.end();
}

}  // namespace

FreeSpaceQuery system_free_space() {
  return [](const fs::path& folder) -> std::expected<std::uint64_t, std::error_code> {
    auto space = platform::free_disk_space(folder);
    if (!space) return std::unexpected(space.error());
    return space->free_bytes;
  };
}

std::string format_size_mib_gib(std::uint64_t bytes) {
  constexpr std::uint64_t kGiB = 1'073'741'824;
  if (bytes < kGiB) return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / 1'048'576.0);
  return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

std::optional<std::string> check_free_space_for_copy(const fs::path& folder, std::uint64_t size,
                                                     const FreeSpaceQuery& query) {
  auto free = query(platform::nearest_existing_ancestor(folder));
  if (!free) return system_text(free.error());
  const std::uint64_t needed =
      size > std::numeric_limits<std::uint64_t>::max() - kImportReserveBytes ? std::numeric_limits<std::uint64_t>::max()
                                                                             : size + kImportReserveBytes;
  if (*free >= needed) return std::nullopt;
  return "the volume has " + format_size_mib_gib(*free) + " free; importing this " + format_size_mib_gib(size) +
         " file would leave less than the 1 GiB reserve";
}

std::optional<std::string> ensure_library_folder_reachable(const LibraryPathsSnapshot& paths) {
  if (!paths.library_dir_chosen) return std::nullopt;
  std::error_code ec;
  if (fs::is_directory(paths.library_dir, ec)) return std::nullopt;
  log::warn(kLibraryCommandsLogTarget, "the library folder is not reachable",
            {{"library_dir", paths.library_dir}});
  return "The library folder " + paths.library_dir.string() +
         " is not reachable. Connect the drive or choose another folder.";
}

std::expected<void, FileError> write_stored_copy(const fs::path& sessions_dir, const fs::path& part_path,
                                                const fs::path& stored_path, std::span<const std::uint8_t> bytes,
                                                std::string_view hash) {
  std::error_code ec;
  fs::create_directories(sessions_dir, ec);
  if (ec) return std::unexpected(FileError::from(ec));
  if (fs::exists(stored_path, ec)) {
    // A copy left by an earlier import of the same bytes is kept; any other file there is replaced.
    auto existing = core::sha256_file_hex(stored_path);
    if (existing && *existing == hash) return {};
  }
  auto written = core::library::guarded_write_file(part_path, bytes);
  if (written) written = core::library::guarded_rename(part_path, stored_path);
  if (!written) (void)core::library::guarded_remove_file(part_path);
  return written;
}

void remove_import_copy(db::Connection& connection, const fs::path& stored_path, const fs::path& sessions_dir) {
  if (!inside_folder(stored_path, sessions_dir)) return;
  auto named = connection.exists("SELECT 1 FROM sessions WHERE file_path = ?1", {stored_path.string()});
  if (!named) {
    log::warn(kLibraryCommandsLogTarget, "could not remove an import's copy",
              {{"error", named.error().message()}, {"file", stored_path}});
    return;
  }
  if (*named) return;
  auto removed = core::library::guarded_remove_file(stored_path);
  if (!removed && removed.error().code != std::errc::no_such_file_or_directory) {
    log::warn(kLibraryCommandsLogTarget, "could not remove an import's copy",
              {{"error", removed.error().message}, {"file", stored_path}});
  }
}

Result<std::vector<ImportFileResult>> import_logger_files(const LibraryConnection& library, const LibraryPaths& paths,
                                                          const std::vector<std::string>& files,
                                                          const std::optional<std::string>& driver_name,
                                                          const FreeSpaceQuery& free_space) {
  const LibraryPathsSnapshot snapshot = paths.snapshot();
  if (auto refusal = ensure_library_folder_reachable(snapshot)) return std::unexpected(std::move(*refusal));
  if (auto allowed = core::library::check_file_change_rule(snapshot.sessions_dir); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  std::vector<ImportFileResult> results;
  results.reserve(files.size());
  for (const std::string& file : files) {
    results.push_back(import_picked_file(library, snapshot.sessions_dir, file, driver_name, free_space));
    log_result(results.back());
  }
  return results;
}

ImportFileResult import_downloaded_file(db::Connection& connection, const fs::path& sessions_dir, const fs::path& path,
                                        const std::optional<std::string>& driver_name,
                                        const FreeSpaceQuery& free_space) {
  auto file = load_file(path);
  if (!file) return std::move(file.error());
  if (auto known = duplicate_of(connection, *file)) return std::move(*known);
  if (auto refusal = refuse_copy(sessions_dir, *file, free_space)) return failed(file->path_text, std::move(*refusal));
  if (auto not_kept = keep_copy(sessions_dir, *file)) return std::move(*not_kept);
  const fs::path stored = stored_path_of(sessions_dir, *file);
  return store_copied_file(connection, sessions_dir, *file, [&] {
    return import::import_session_file(connection, file->bytes, file->hash, request_of(*file, stored, driver_name));
  });
}

VideoFolderStatus resolve_video_folder_status(const LibraryPathsSnapshot& paths) {
  VideoFolderStatus status;
  status.folder = paths.video_dir_in_use();
  std::error_code ec;
  if (paths.video_dir) {
    status.reachable = fs::is_directory(*paths.video_dir, ec);
  } else {
    status.reachable = !paths.library_dir_chosen || fs::is_directory(paths.library_dir, ec);
  }
  const fs::path base = status.reachable ? platform::nearest_existing_ancestor(status.folder) : status.folder;
  status.volume_name = platform::volume_name_from_path(base);
  status.on_boot_volume = status.reachable && platform::on_system_volume(base);
  return status;
}

Result<LibraryInfo> build_library_info(db::Connection& connection, const LibraryPathsSnapshot& paths) {
  LibraryInfo info;
  auto count = connection.query_row("SELECT count(*) FROM sessions WHERE deleted_at IS NULL", {},
                                    [](const db::Row& row) { return row.int64(0); });
  if (!count) return std::unexpected(count.error().message());
  info.session_count = *count;
  std::error_code ec;
  info.reachable = !paths.library_dir_chosen || fs::is_directory(paths.library_dir, ec);
  const VideoFolderStatus video = resolve_video_folder_status(paths);
  if (info.reachable) {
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
    if (name.empty()) return std::unexpected(std::string("the driver name is empty"));
    auto changed = c.execute(
        "UPDATE sessions SET pilot = ?1, pilot_source = 'mapping' WHERE id = ?2 AND deleted_at IS NULL",
        {name, session_id});
    if (!changed) return std::unexpected(changed.error().message());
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
  table.add("set_library_dir", Runs::task, run_set_library_dir, state<LibraryConnection>("lib"),
            state<LibraryPaths>("paths"), state<MediaRoots>("roots"), state<LibraryActivity>("activity"),
            state<BuildIdentity>("variant"), text("path"));
  table.add("list_sessions", Runs::task, run_list_sessions, state<LibraryConnection>("lib"));
  table.add("set_session_pilot", Runs::task, run_set_session_pilot, state<LibraryConnection>("lib"),
            text("sessionId"), text("driverName"));
}

}  // namespace corvale_desktop::commands
