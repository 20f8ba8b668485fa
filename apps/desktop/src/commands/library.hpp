#pragma once

// The library commands: importing logger files the user picked (`import_paths`) and the import of
// a file a download has written to disk, the library information and the check that the library
// folder is reachable, the session picker list, and naming the pilot of a session. The per-file import steps read the file,
// test for a live session of the same content, keep a copy in the sessions folder and hand the
// bytes to the library import; a file that fails never stops the next one.
//
// `import_paths` parses a file, packs its telemetry and writes it to a part file before it takes the
// library lock, and holds the lock only for the duplicate tests and for placing the stored copy
// with the store, so that a large file does not keep the local API waiting; the session stored is
// the same as when it is parsed under the lock. The stored copy is decided on (kept, or written from
// the part file) in the same lock hold that stores the session, so the trash purge, which removes
// only files no session names, never removes it in between.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/db/connection.hpp"
#include "base/json/json.hpp"
#include "commands/dispatcher.hpp"
#include "library/connection.hpp"
#include "library/session_list.hpp"
#include "library/file_rule.hpp"
#include "paths.hpp"

namespace corvale_desktop::commands {

using corvale_core::library::LibraryConnection;

// The result of one file of an import; every member is written, an absent value as null.
struct ImportFileResult {
  std::string path;
  std::string outcome;  // "imported", "duplicate" or "failed"
  std::optional<std::string> session_id;
  std::uint64_t lap_count = 0;
  std::optional<std::string> error;
  std::optional<std::string> device_id;

  friend bool operator==(const ImportFileResult&, const ImportFileResult&) = default;
};

constexpr auto json_record(json::For<ImportFileResult>) {
  using R = ImportFileResult;
  using json::field;
  return json::record<R>("ImportFileResult", field("path", &R::path), field("outcome", &R::outcome),
                         field("session_id", &R::session_id), field("lap_count", &R::lap_count),
                         field("error", &R::error), field("device_id", &R::device_id));
}

// The bytes an import leaves free on the drive of the sessions folder.
inline constexpr std::uint64_t kImportReserveBytes = 1'073'741'824;

// The free bytes of the volume that holds an existing folder.
using FreeSpaceQuery = std::function<std::expected<std::uint64_t, std::error_code>(const std::filesystem::path&)>;

// The query of the real disks (statvfs).
FreeSpaceQuery system_free_space();

// "1.5 MiB" below 1 GiB, "5.5 GiB" from there on: one decimal, a tie to the even digit.
std::string format_size_mib_gib(std::uint64_t bytes);

// Nothing when a copy of `size` bytes into `folder` (which may not exist yet) leaves the 1 GiB
// reserve free, else the refusal sentence (or the system's text when the space cannot be read).
std::optional<std::string> check_free_space_for_copy(const std::filesystem::path& folder, std::uint64_t size,
                                                     const FreeSpaceQuery& query);

// Nothing when no library folder is set or the set one is an existing folder, else the refusal.
std::optional<std::string> ensure_library_folder_reachable(const LibraryPathsSnapshot& paths);

// Writes the bytes into a new part file of the sessions folder (created 0700 when missing) and
// flushes it to the disk; its path. The part file is private to the user (0600) and created
// exclusively under a name of its own, the hash's first 12 digits, "_", 32 random hex digits and
// ".part", so that nothing at that name (a link above all) is ever written through.
std::expected<std::filesystem::path, corvale_core::library::FileError> write_part_copy(
    const std::filesystem::path& sessions_dir, std::string_view hash, std::span<const std::uint8_t> bytes);

// Removes a part file; a failure is dropped.
void discard_part_copy(const std::filesystem::path& part);

// Run in the lock hold that stores the session: the part file takes the stored name, replacing
// another file there, and the stored path is noted as being placed until `settle_import_copy`; a
// copy of the same bytes already there is kept as it is and the part file goes. A symbolic link at
// the stored path is refused (the part file goes). Each change is under the development build's
// file rule.
std::expected<void, corvale_core::library::FileError> place_stored_copy(corvale_core::db::Connection& connection,
                                                                        const std::filesystem::path& part,
                                                                        const std::filesystem::path& stored_path,
                                                                        std::span<const std::uint8_t> bytes);

// Takes the stored path off the note of copies being placed, once its session is stored (or not);
// a failure is logged.
void settle_import_copy(corvale_core::db::Connection& connection, const std::filesystem::path& stored_path);

// Whether a name in the sessions folder is an import's part file: 12 lower-case hex digits, "_",
// anything, ".part".
bool is_import_part_name(std::string_view name);

// Clears what imports cut short (the process killed) left in the sessions folder: each stored copy
// noted as being placed that no session names, and the part files no session names, each a regular
// file found without following a link and allowed by the development build's file rule. Failures
// are logged; the number of files cleared.
std::uint64_t clear_import_leftovers(corvale_core::db::Connection& connection,
                                     const std::filesystem::path& sessions_dir);

// Removes a stored copy that no session names and that lies in the sessions folder; a missing
// file counts as removed. A failure is logged, never returned.
void remove_import_copy(corvale_core::db::Connection& connection, const std::filesystem::path& stored_path,
                        const std::filesystem::path& sessions_dir);

// The body of `import_paths`: one result per file, in order, or the refusal of the whole command.
Result<std::vector<ImportFileResult>> import_logger_files(const LibraryConnection& library, const LibraryPaths& paths,
                                                          const std::vector<std::string>& files,
                                                          const std::optional<std::string>& driver_name,
                                                          const FreeSpaceQuery& free_space = system_free_space());

// The import of a file a download wrote to disk, with the library lock held by the caller. Never
// an error: every failure is a "failed" result.
ImportFileResult import_downloaded_file(corvale_core::db::Connection& connection,
                                        const std::filesystem::path& sessions_dir, const std::filesystem::path& file,
                                        const std::optional<std::string>& driver_name, const FreeSpaceQuery& free_space);

// The answer of `library_info`.
struct LibraryInfo {
  std::string database_path;
  std::string library_dir;
  std::int64_t session_count = 0;
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t floor_bytes = 0;
  std::uint64_t reserve_bytes = kImportReserveBytes;
  bool reachable = false;
  std::string video_dir;
  std::optional<std::string> video_volume_name;
  bool video_on_boot_volume = false;
  bool video_reachable = false;
  std::optional<std::string> shared_video_dir;

  friend bool operator==(const LibraryInfo&, const LibraryInfo&) = default;
};

constexpr auto json_record(json::For<LibraryInfo>) {
  using R = LibraryInfo;
  using json::field;
  return json::record<R>(
      "LibraryInfo", field("database_path", &R::database_path), field("library_dir", &R::library_dir),
      field("session_count", &R::session_count), field("free_bytes", &R::free_bytes),
      field("total_bytes", &R::total_bytes), field("floor_bytes", &R::floor_bytes),
      field("reserve_bytes", &R::reserve_bytes), field("reachable", &R::reachable), field("video_dir", &R::video_dir),
      field("video_volume_name", &R::video_volume_name), field("video_on_boot_volume", &R::video_on_boot_volume),
      field("video_reachable", &R::video_reachable), field("shared_video_dir", &R::shared_video_dir));
}

// The video folder in use with its reachability and volume facts.
struct VideoFolderStatus {
  std::filesystem::path folder;
  bool reachable = false;
  std::optional<std::string> volume_name;
  bool on_boot_volume = false;
};
VideoFolderStatus resolve_video_folder_status(const LibraryPathsSnapshot& paths);

Result<LibraryInfo> build_library_info(corvale_core::db::Connection& connection, const LibraryPathsSnapshot& paths);

// Command bodies.
Result<std::vector<ImportFileResult>> run_import_paths(const std::shared_ptr<LibraryConnection>& library,
                                                       const std::shared_ptr<LibraryPaths>& paths,
                                                       const std::vector<std::string>& files,
                                                       const std::optional<std::string>& driver_name);
Result<LibraryInfo> run_library_info(const std::shared_ptr<LibraryConnection>& library,
                                     const std::shared_ptr<LibraryPaths>& paths);
Result<std::vector<corvale_core::library::SessionPickerItem>> run_list_sessions(
    const std::shared_ptr<LibraryConnection>& library);
Result<void> run_set_session_pilot(const std::shared_ptr<LibraryConnection>& library, const std::string& session_id,
                                   const std::string& driver_name);

// Registers import_paths, library_info, set_library_dir, list_sessions and set_session_pilot.
void add_library_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
