#pragma once

// The library folder's files: importing logger files the user picked and the import of a file a
// download has written to disk, the free space an import leaves, the check that the library folder
// is reachable, and the video folder's facts. The per-file import steps read the file, test for a
// live session of the same content, keep a copy in the sessions folder and hand the bytes to the
// library import; a file that fails never stops the next one.
//
// An import parses a file, packs its telemetry and writes it to a part file before it takes the
// library lock, and holds the lock only for the duplicate tests and for placing the stored copy
// with the store, so that a large file does not keep the local API waiting; the session stored is
// the same as when it is parsed under the lock. The stored copy is decided on (kept, or written from
// the part file) in the same lock hold that stores the session, so the trash purge, which removes
// only files no session names, never removes it in between.
//
// A batch of picked files prepares the files after those being stored on threads of their own, and
// stores the files it finds prepared in one hold of the lock, each session in its own transaction.
//
// What reaches the disk, and in which order: the part file's bytes before it takes the stored name,
// and the stored name before the session that names it is committed (one flush of the sessions
// folder for the copies placed in one hold). A batch of picked files commits its sessions without a
// flush each and flushes the library's log once before it answers; the import of a downloaded file
// commits its session at the library's own flush setting.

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

#include "answers/library.hpp"
#include "answers/result.hpp"
#include "base/db/connection.hpp"
#include "base/json/json.hpp"
#include "context/paths.hpp"
#include "library/connection.hpp"
#include "library/file_rule.hpp"
#include "library/session_list.hpp"

namespace corvale_desktop {

using corvale_core::library::LibraryConnection;
using answers::ImportFileResult;

using answers::kImportReserveBytes;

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
// The same for bytes whose number is not known (a body sent without its length): nothing while
// the reserve is free, else the refusal, which says only what is known.
std::optional<std::string> check_free_space_for_unknown_size(const std::filesystem::path& folder,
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
// file rule. Whether the part file took the stored name: the caller then flushes the sessions
// folder before a session that names the copy is committed.
std::expected<bool, corvale_core::library::FileError> place_stored_copy(corvale_core::db::Connection& connection,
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

// The body of `import_paths`: one result per file, in order (a loose .drk+.rrk pair picked whole
// answers once, for the file picked first), or the refusal of the whole command. The free space is
// asked on the import's own threads, several files at once.
answers::Result<std::vector<ImportFileResult>> import_logger_files(const LibraryConnection& library, const LibraryPaths& paths,
                                                          const std::vector<std::string>& picked,
                                                          const std::optional<std::string>& driver_name,
                                                          const FreeSpaceQuery& free_space = system_free_space());

// The import of a file a download wrote to disk, with the library lock held by the caller. Never
// an error: every failure is a "failed" result.
ImportFileResult import_downloaded_file(corvale_core::db::Connection& connection,
                                        const std::filesystem::path& sessions_dir, const std::filesystem::path& file,
                                        const std::optional<std::string>& driver_name, const FreeSpaceQuery& free_space);

// The video folder in use with its reachability and volume facts.
struct VideoFolderStatus {
  std::filesystem::path folder;
  bool reachable = false;
  std::optional<std::string> volume_name;
  bool on_boot_volume = false;
};
VideoFolderStatus resolve_video_folder_status(const LibraryPathsSnapshot& paths);

// The name unchanged when it can name a file in a folder of ours, else the refusal.
answers::Result<std::string> check_device_filename(std::string_view name);

}  // namespace corvale_desktop
