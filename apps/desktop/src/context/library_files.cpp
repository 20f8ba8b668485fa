#include "context/library_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "answers/messages.hpp"
#include "base/hash.hpp"
#include "base/log.hpp"
#include "base/private_files.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "library/file_rule.hpp"
#include "library/import/import.hpp"
#include "library/import/logger_file.hpp"
#include "library/import/store.hpp"
#include "library/session_list.hpp"
#include "library/settings.hpp"
#include "library/trash.hpp"
#include "platform/disk.hpp"

namespace corvale_desktop {

namespace {

namespace fs = std::filesystem;
namespace core = corvale_core;
namespace db = corvale_core::db;
namespace import = corvale_core::library::import;
namespace log = corvale_core::log;
using corvale_core::library::FileError;

constexpr std::string_view kLibraryCommandsLogTarget = "corvale_desktop::commands::library";

std::string system_text(std::error_code error) { return error.message(); }

FileError last_file_error() { return FileError::from(std::error_code(errno, std::system_category())); }

// The stored paths an import is placing: noted before a part file takes the stored name and taken off
// once the session is stored, so that a copy left by an import cut short is known at the next start.
constexpr std::string_view kImportCopiesKey = "import_copies_placing";

// Runs a step whose commits are kept in the write-ahead log without a flush of their own: as safe
// against a killed program as any commit, and carried to the disk by the next flush of the log (a
// later commit at the library's own setting, the log's copy into the library file, or the flush that
// ends a batch of imports). The note of copies being placed is changed so: a power cut before its
// flush can cost at most a note, and so at most a complete copy left under its stored name, which an
// import of the same file takes up again. A batch of picked files stores each session so as well:
// each stored copy's name is on the disk before its session's commit is written, and the batch flushes
// the log once before it answers.
template <typename Step>
auto with_unflushed_commits(db::Connection& connection, Step&& step) {
  std::expected<std::int64_t, db::Error> level = std::unexpected(db::Error::no_rows());
  if (auto asked = connection.prepare_cached("PRAGMA synchronous")) {
    level = (*asked)->query_row({}, [](const db::Row& row) { return row.int64(0); });
  }
  const bool lowered = level && *level > 1 && connection.execute_cached("PRAGMA synchronous = NORMAL", {}).has_value();
  auto result = step();
  if (lowered) {
    if (auto restored = connection.execute_cached("PRAGMA synchronous = " + std::to_string(*level), {}); !restored) {
      log::warn(kLibraryCommandsLogTarget, "could not restore the library's flush setting",
                {{"error", restored.error().message()}});
    }
  }
  return result;
}

std::expected<void, FileError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_file_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

enum class StoredPlace { free, same_copy, other_file };

// What lies at the stored path: nothing, a copy of these bytes, or another file. A symbolic link
// there is refused: the import never writes through one, nor leaves one as a stored copy.
std::expected<StoredPlace, FileError> look_at_stored_place(const fs::path& stored, std::span<const std::uint8_t> bytes) {
  core::library::OpenFile in(::open(stored.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (in.fd() < 0) {
    if (errno == ENOENT) return StoredPlace::free;
    if (errno == ELOOP) {
      return std::unexpected(FileError{std::make_error_code(std::errc::too_many_symbolic_link_levels),
                                       stored.string() + " is a symbolic link; the import does not write through it"});
    }
    return std::unexpected(last_file_error());
  }
  struct stat facts {};
  if (::fstat(in.fd(), &facts) != 0) return std::unexpected(last_file_error());
  if (!S_ISREG(facts.st_mode) || static_cast<std::uint64_t>(facts.st_size) != bytes.size()) {
    return StoredPlace::other_file;
  }
  std::array<std::uint8_t, 65'536> block{};
  std::size_t compared = 0;
  for (;;) {
    const ssize_t got = ::read(in.fd(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_file_error());
    }
    if (got == 0) return compared == bytes.size() ? StoredPlace::same_copy : StoredPlace::other_file;
    const auto n = static_cast<std::size_t>(got);
    if (n > bytes.size() - compared || std::memcmp(block.data(), bytes.data() + compared, n) != 0) {
      return StoredPlace::other_file;
    }
    compared += n;
  }
}

// A file read whole, with the name it is imported under and its hash.
struct LoadedFile {
  std::string path_text;
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::string hash;
  // A loose .drk+.rrk pair: the session's file name (the ".drk"'s), and the hash an earlier import
  // of the same pair was stored with.
  std::optional<std::string> session_name = {};
  std::optional<std::string> earlier_hash = {};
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

std::expected<LoadedFile, ImportFileResult> load_file(const fs::path& file) {
  LoadedFile loaded{file.string(), import_file_name(file), {}, {}};
  auto bytes = import::read_logger_file(file, loaded.name);
  if (!bytes) return std::unexpected(failed(loaded.path_text, std::move(bytes.error().message)));
  loaded.bytes = std::move(*bytes);
  loaded.hash = import::hash_file_sha256_hex(loaded.bytes);
  return loaded;
}

// A picked file read as load_file reads it; a ".drk" or ".rrk" with the other file of its pair
// beside it is read as that pair, packed as a zip, so that either file picked (or both) imports
// the one session under the ".drk"'s name, and the same pair again, under any names, is found as
// a duplicate.
std::expected<LoadedFile, ImportFileResult> load_picked_file(const fs::path& file) {
  const auto pair = import::find_loose_drk_rrk(file);
  if (!pair) return load_file(file);
  auto packed = import::read_loose_drk_rrk(*pair);
  if (!packed) return std::unexpected(failed(file.string(), std::move(packed.error().message)));
  LoadedFile loaded{file.string(), std::move(packed->name), std::move(packed->bytes), {},
                    std::move(packed->session_name), std::move(packed->earlier_hash)};
  loaded.hash = import::hash_file_sha256_hex(loaded.bytes);
  return loaded;
}

// The longest name a folder entry may have.
constexpr std::size_t kMaxFileNameBytes = 255;

// The stored copy's name: the hash's first 12 digits, "_" and the file name, cut to the longest
// name a folder entry may have. The cut shortens the name before its extension, which stays, and
// never splits a character.
std::string stored_copy_name(std::string_view hash, std::string_view file_name) {
  std::string name = std::string(hash.substr(0, 12)) + "_";
  const std::size_t room = kMaxFileNameBytes - name.size();
  if (file_name.size() <= room) return name + std::string(file_name);
  const std::size_t dot = file_name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos || dot == 0 ? "" : file_name.substr(dot);
  if (extension.size() >= room) return name + std::string(core::cut_utf8(file_name, room));
  return name + std::string(core::cut_utf8(file_name.substr(0, dot), room - extension.size())) +
         std::string(extension);
}

fs::path stored_path_of(const fs::path& sessions_dir, const LoadedFile& file) {
  return sessions_dir / stored_copy_name(file.hash, file.name);
}

// The duplicate result when a live session holds the same content (for a loose pair, also under
// the hash an earlier import stored it with).
std::optional<ImportFileResult> duplicate_of(db::Connection& connection, const LoadedFile& file) {
  for (const std::optional<std::string>& hash : {std::optional(file.hash), file.earlier_hash}) {
    if (!hash) continue;
    auto found = import::find_live_session_by_file_hash(connection, *hash);
    if (!found) return failed(file.path_text, found.error().to_string());
    if (*found) return duplicate(file.path_text, **found);
  }
  return std::nullopt;
}

import::ImportRequest request_of(const LoadedFile& file, const fs::path& stored,
                                 const std::optional<std::string>& driver_name) {
  return {file.name, stored, driver_name, std::nullopt};
}

// The file read by the name its bytes are read under, the session then kept under its own name.
std::expected<import::ReadImport, import::ImportError> read_loaded_file(const LoadedFile& file,
                                                                        const fs::path& stored,
                                                                        const std::optional<std::string>& driver_name) {
  auto read = import::read_import_file(file.bytes, request_of(file, stored, driver_name));
  if (read && file.session_name) read->request.name = *file.session_name;
  return read;
}

// Why the copy of the file may not be written into the sessions folder: the development build's
// file rule, or the free-space reserve.
std::optional<std::string> refuse_copy(const fs::path& sessions_dir, const LoadedFile& file,
                                       const FreeSpaceQuery& free_space) {
  if (auto allowed = core::library::check_file_change_rule(sessions_dir); !allowed) return std::move(allowed.error());
  return check_free_space_for_copy(sessions_dir, file.bytes.size(), free_space);
}

// What the import of a kept copy answered, with the logger's device id its session was stored with.
struct StoredImport {
  import::ImportOutcome outcome;
  std::optional<std::string> device_id;
};

// The import of a kept copy, given the step its session's commit waits for.
using ImportStep = std::function<std::expected<StoredImport, import::ImportError>(const import::BeforeCommit&)>;

// Stores a file read ahead. The session's `device_id` is the device id of the file's header, so it
// is taken from there rather than read back.
std::expected<StoredImport, import::ImportError> store_read_file(db::Connection& connection, import::ReadImport read,
                                                                 const std::string& file_hash,
                                                                 const import::BeforeCommit& before_commit) {
  std::optional<std::string> device_id = read.session.metadata ? read.session.metadata->device_id : std::nullopt;
  auto outcome = import::store_read_import(connection, std::move(read), file_hash, before_commit);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return StoredImport{*outcome, std::move(device_id)};
}

// Runs the import of a file whose copy is kept and turns its answer into the file's result; the
// copy goes again when no session was stored from it.
ImportFileResult store_copied_file(db::Connection& connection, const fs::path& sessions_dir, const LoadedFile& file,
                                   const std::function<std::expected<StoredImport, import::ImportError>()>& run_import) {
  const fs::path stored = stored_path_of(sessions_dir, file);
  auto stored_import = run_import();
  if (!stored_import) {
    remove_import_copy(connection, stored, sessions_dir);
    return failed(file.path_text, import::user_message_for_import_error(stored_import.error()));
  }
  const import::ImportOutcome& outcome = stored_import->outcome;
  if (outcome.kind == import::ImportOutcome::Kind::duplicate) {
    remove_import_copy(connection, stored, sessions_dir);
    return duplicate(file.path_text, outcome.session_id);
  }
  return {file.path_text, "imported", core::to_string(outcome.session_id), outcome.lap_count, std::nullopt,
          std::move(stored_import->device_id)};
}

// A file whose part file is to take its stored name, with the import that stores its session.
struct CopyToStore {
  const LoadedFile& file;
  fs::path part;
  ImportStep run_import;
};

// Places the part files as the stored copies and runs their imports, one session after the other, in
// one hold of the library lock; one result per copy, in order. The sessions folder is flushed once
// for every copy placed, on a thread of its own while the first session is written, and each
// session's commit waits for it: no session is committed before its stored copy's name is on the
// disk. A stored path leaves the note of copies being placed in its session's own commit; when no
// session is stored, once its copy is gone. The stored paths differ from each other.
std::vector<ImportFileResult> store_with_copies(db::Connection& connection, const fs::path& sessions_dir,
                                                std::span<const CopyToStore> copies) {
  std::vector<std::optional<ImportFileResult>> refused(copies.size());
  bool any_placed = false;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const LoadedFile& file = copies[i].file;
    auto placed = place_stored_copy(connection, copies[i].part, stored_path_of(sessions_dir, file), file.bytes);
    if (!placed) {
      refused[i] = failed(file.path_text, placed.error().message);
    } else {
      any_placed = any_placed || *placed;
    }
  }
  std::shared_future<std::error_code> names_flushed;
  if (any_placed) {
    names_flushed = std::async(std::launch::async, [&] { return core::library::sync_folder(sessions_dir); }).share();
  }
  std::vector<ImportFileResult> results;
  results.reserve(copies.size());
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (refused[i]) {
      results.push_back(std::move(*refused[i]));
      continue;
    }
    const LoadedFile& file = copies[i].file;
    const fs::path stored = stored_path_of(sessions_dir, file);
    std::optional<FileError> flush_failed;
    const import::BeforeCommit wait_for_name = [&]() -> std::expected<void, import::ImportError> {
      if (names_flushed.valid()) {
        if (const std::error_code failure = names_flushed.get()) {
          flush_failed = FileError::from(failure);
          return std::unexpected(import::ImportError::library(db::LibraryError::file(flush_failed->message)));
        }
      }
      auto dropped = core::library::drop_from_file_note(connection, kImportCopiesKey, stored.string());
      if (!dropped) return std::unexpected(import::ImportError::library(dropped.error()));
      return {};
    };
    ImportFileResult result =
        store_copied_file(connection, sessions_dir, file, [&] { return copies[i].run_import(wait_for_name); });
    if (flush_failed) result = failed(file.path_text, std::move(flush_failed->message));
    if (result.outcome != "imported") settle_import_copy(connection, stored);
    results.push_back(std::move(result));
  }
  if (names_flushed.valid()) names_flushed.wait();  // every store may have ended before its commit
  return results;
}

// A picked file read, tested for a live session of the same content and parsed, with its part file
// written and flushed: what the store needs.
struct PreparedFile {
  LoadedFile file;
  fs::path part;
  import::ReadImport read;
};

// While files are stored, up to eight of the files after them are prepared, together at most 4 MiB
// on the disk: the parsed sessions held at once stay small. A larger file is prepared alone. Files
// stored in one hold of the lock are together at most 1 MiB (a larger file alone), so that the hold
// stays short.
constexpr std::size_t kFilesAhead = 8;
constexpr std::uintmax_t kLookAheadBytes = 4ull << 20;
constexpr std::size_t kTogetherBytes = 1u << 20;

// A picked file read and hashed, when no live session holds the same content; its result otherwise.
std::expected<LoadedFile, ImportFileResult> load_new_file(const LibraryConnection& library, const fs::path& path) {
  auto file = load_picked_file(path);
  if (!file) return file;
  auto known = core::library::with_library_lock(library, [&](db::Connection& c) { return duplicate_of(c, *file); });
  if (!known) return std::unexpected(failed(file->path_text, std::string(answers::kLibraryNotAvailable)));
  if (*known) return std::unexpected(std::move(**known));
  return file;
}

// A new file up to its store, without the library lock: parsed and written to a part file; its
// result when it stops before the store.
std::expected<PreparedFile, ImportFileResult> prepare_new_file(LoadedFile file, const fs::path& sessions_dir,
                                                               const std::optional<std::string>& driver_name,
                                                               const FreeSpaceQuery& free_space) {
  if (auto refusal = refuse_copy(sessions_dir, file, free_space)) {
    return std::unexpected(failed(file.path_text, std::move(*refusal)));
  }
  const fs::path stored = stored_path_of(sessions_dir, file);
  // The part file is written and flushed on a thread of its own while the file is parsed: the one
  // waits on the disk, the other works.
  auto part_written =
      std::async(std::launch::async, [&] { return write_part_copy(sessions_dir, file.hash, file.bytes); });
  auto read = read_loaded_file(file, stored, driver_name);
  auto part = part_written.get();
  if (!read) {
    if (part) discard_part_copy(*part);
    return std::unexpected(failed(file.path_text, import::user_message_for_import_error(read.error())));
  }
  if (!part) return std::unexpected(failed(file.path_text, std::move(part.error().message)));
  return PreparedFile{std::move(file), std::move(*part), std::move(*read)};
}

// The store of prepared files of distinct stored paths, in one hold of the lock: each is tested for
// duplicates again and its stored copy placed with the store, so that nothing (the trash purge above
// all) removes a copy before its session names it. One result per file, in order.
std::vector<ImportFileResult> store_prepared_files(const LibraryConnection& library, const fs::path& sessions_dir,
                                                   std::span<PreparedFile> prepared) {
  std::vector<std::optional<ImportFileResult>> results(prepared.size());
  auto held = core::library::with_library_lock(library, [&](db::Connection& c) {
    std::vector<CopyToStore> copies;
    std::vector<std::size_t> stored_at;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
      PreparedFile& file = prepared[i];
      if (auto again = duplicate_of(c, file.file)) {
        discard_part_copy(file.part);
        results[i] = std::move(*again);
        continue;
      }
      copies.push_back({file.file, file.part, [&c, &file](const import::BeforeCommit& before_commit) {
                          return store_read_file(c, std::move(file.read), file.file.hash, before_commit);
                        }});
      stored_at.push_back(i);
    }
    auto stored = with_unflushed_commits(c, [&] { return store_with_copies(c, sessions_dir, copies); });
    for (std::size_t k = 0; k < stored.size(); ++k) results[stored_at[k]] = std::move(stored[k]);
  });
  std::vector<ImportFileResult> out;
  out.reserve(prepared.size());
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    if (!held) {
      discard_part_copy(prepared[i].part);
      out.push_back(failed(prepared[i].file.path_text, std::string(answers::kLibraryNotAvailable)));
    } else {
      out.push_back(std::move(*results[i]));
    }
  }
  return out;
}

// The sessions of a batch were committed without a flush of their own: the log goes to the disk
// once, before the batch answers.
void flush_stored_sessions(const LibraryConnection& library) {
  auto flushed = core::library::with_library_lock(
      library, [](db::Connection& c) { return core::library::flush_write_ahead_log(c); });
  if (!flushed || !*flushed) {
    log::warn(kLibraryCommandsLogTarget, "could not flush the library after an import",
              {{"error", flushed ? flushed->error().to_string() : flushed.error()}});
  }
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

std::optional<std::string> check_free_space_for_unknown_size(const fs::path& folder,
                                                             const FreeSpaceQuery& query) {
  auto free = query(platform::nearest_existing_ancestor(folder));
  if (!free) return system_text(free.error());
  if (*free >= kImportReserveBytes) return std::nullopt;
  return "the volume has " + format_size_mib_gib(*free) +
         " free, less than the 1 GiB reserve; the download's size is not known";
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

std::expected<fs::path, FileError> write_part_copy(const fs::path& sessions_dir, std::string_view hash,
                                                   std::span<const std::uint8_t> bytes) {
  if (auto made = core::private_files::create_private_folders(sessions_dir)) {
    return std::unexpected(FileError::from(made));
  }
  std::array<std::uint8_t, 16> random{};
  core::fill_random(random);
  const fs::path part = sessions_dir / (std::string(hash.substr(0, 12)) + "_" + core::to_hex(random) + ".part");
  if (auto allowed = core::library::refuse_installed_app_files(part); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  core::library::OpenFile out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd() < 0) return std::unexpected(last_file_error());
  auto written = write_all(out.fd(), bytes);
  if (written && ::fsync(out.fd()) != 0) written = std::unexpected(last_file_error());
  if (!written) {
    discard_part_copy(part);
    return std::unexpected(std::move(written.error()));
  }
  return part;
}

void discard_part_copy(const fs::path& part) { (void)core::library::guarded_remove_file(part); }

std::expected<bool, FileError> place_stored_copy(db::Connection& connection, const fs::path& part,
                                                 const fs::path& stored_path, std::span<const std::uint8_t> bytes) {
  auto standing = look_at_stored_place(stored_path, bytes);
  if (!standing || *standing == StoredPlace::same_copy) {
    discard_part_copy(part);
    if (!standing) return std::unexpected(std::move(standing.error()));
    return false;
  }
  auto noted = with_unflushed_commits(
      connection, [&] { return core::library::add_to_file_note(connection, kImportCopiesKey, stored_path.string()); });
  if (!noted) {
    discard_part_copy(part);
    return std::unexpected(FileError{std::make_error_code(std::errc::io_error), noted.error().to_string()});
  }
  auto renamed = core::library::guarded_rename(part, stored_path, core::library::FolderFlush::by_caller);
  if (!renamed) {
    discard_part_copy(part);
    settle_import_copy(connection, stored_path);
    return std::unexpected(std::move(renamed.error()));
  }
  return true;
}

void settle_import_copy(db::Connection& connection, const fs::path& stored_path) {
  auto dropped = with_unflushed_commits(
      connection, [&] { return core::library::drop_from_file_note(connection, kImportCopiesKey, stored_path.string()); });
  if (!dropped) {
    log::warn(kLibraryCommandsLogTarget, "could not update the note of stored copies being placed",
              {{"error", dropped.error().to_string()}, {"file", stored_path}});
  }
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

bool is_import_part_name(std::string_view name) {
  constexpr std::string_view kPart = ".part";
  if (name.size() <= 13 + kPart.size() || name[12] != '_' || !name.ends_with(kPart)) return false;
  return std::ranges::all_of(name.substr(0, 12), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

// Removes the import's part files from the sessions folder, opened without following a link; only
// regular files that no session names; the number removed.
std::uint64_t remove_part_files(db::Connection& connection, const fs::path& sessions_dir) {
  const int folder = ::open(sessions_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return 0;  // no sessions folder yet, or a link in its place: nothing is touched
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(folder), ::closedir);
  if (!listing) {
    ::close(folder);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (is_import_part_name(entry->d_name)) names.emplace_back(entry->d_name);
  }
  std::uint64_t removed = 0;
  for (const std::string& name : names) {
    struct stat facts {};
    if (::fstatat(folder, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(facts.st_mode)) continue;
    const fs::path path = sessions_dir / name;
    auto named = connection.exists("SELECT 1 FROM sessions WHERE file_path = ?1", {path.string()});
    if (!named || *named || !core::library::may_change_file(path)) continue;
    if (::unlinkat(folder, name.c_str(), 0) == 0) {
      ++removed;
    } else {
      log::warn(kLibraryCommandsLogTarget, "could not remove an import's copy",
                {{"error", last_file_error().message}, {"file", path}});
    }
  }
  return removed;
}

}  // namespace

std::uint64_t clear_import_leftovers(db::Connection& connection, const fs::path& sessions_dir) {
  std::error_code ec;
  if (!fs::is_directory(sessions_dir, ec)) return 0;  // a drive not connected: the note waits for it
  std::uint64_t removed = 0;
  auto noted = core::library::read_file_note(connection, kImportCopiesKey);
  if (!noted) {
    log::warn(kLibraryCommandsLogTarget, "could not read the note of stored copies being placed",
              {{"error", noted.error().to_string()}});
  }
  for (const std::string& path : noted.value_or(std::vector<std::string>{})) {
    auto gone = core::library::remove_stored_file_in(connection, path, sessions_dir);
    if (!gone) {
      log::warn(kLibraryCommandsLogTarget, "could not remove an import's copy",
                {{"error", gone.error().to_string()}, {"file", path}});
      continue;  // tried again at the next start
    }
    if (*gone) ++removed;
    settle_import_copy(connection, path);
  }
  return removed + remove_part_files(connection, sessions_dir);
}

namespace {

// The picked files, the second file of a loose .drk+.rrk pair left out when both were picked: the
// pair is one session and answers one result.
std::vector<std::string> one_file_per_pair(const std::vector<std::string>& picked) {
  std::vector<std::string> files;
  std::set<fs::path> pairs;
  for (const std::string& file : picked) {
    const auto pair = import::find_loose_drk_rrk(file);
    if (pair && !pairs.insert(pair->drk.lexically_normal()).second) continue;
    files.push_back(file);
  }
  return files;
}

}  // namespace

answers::Result<std::vector<ImportFileResult>> import_logger_files(const LibraryConnection& library, const LibraryPaths& paths,
                                                          const std::vector<std::string>& picked,
                                                          const std::optional<std::string>& driver_name,
                                                          const FreeSpaceQuery& free_space) {
  const LibraryPathsSnapshot snapshot = paths.snapshot();
  if (auto refusal = ensure_library_folder_reachable(snapshot)) return std::unexpected(std::move(*refusal));
  if (auto allowed = core::library::check_file_change_rule(snapshot.sessions_dir); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  const std::vector<std::string> files = one_file_per_pair(picked);
  std::vector<ImportFileResult> results;
  results.reserve(files.size());
  // Each file is read and tested for duplicates before the ones ahead of it are stored, and then
  // parsed and written to its part file on a thread of its own while they are stored: its parse and
  // its part file's flush do not wait for the stores, nor the stores for them. The files found
  // prepared are stored together, in one hold of the lock and with one flush of the sessions folder.
  using Prepared = std::expected<PreparedFile, ImportFileResult>;
  struct Ahead {
    std::future<Prepared> prepared;
    std::uintmax_t size = 0;
  };
  std::deque<Ahead> ahead;
  std::uintmax_t bytes_ahead = 0;
  std::size_t asked = 0;
  const auto prepare_next = [&](std::uintmax_t size) {
    auto file = load_new_file(library, files[asked++]);
    if (!file) {
      std::promise<Prepared> stopped;
      stopped.set_value(std::unexpected(std::move(file.error())));
      ahead.push_back({stopped.get_future(), 0});
      return;
    }
    ahead.push_back({std::async(std::launch::async,
                                [&snapshot, &driver_name, &free_space, loaded = std::move(*file)]() mutable {
                                  return prepare_new_file(std::move(loaded), snapshot.sessions_dir, driver_name,
                                                          free_space);
                                }),
                     size});
    bytes_ahead += size;
  };
  const auto take_front = [&] {
    Prepared prepared = ahead.front().prepared.get();
    bytes_ahead -= ahead.front().size;
    ahead.pop_front();
    return prepared;
  };
  std::vector<PreparedFile> together;
  std::size_t together_bytes = 0;
  const auto store_together = [&] {
    for (ImportFileResult& result : store_prepared_files(library, snapshot.sessions_dir, together)) {
      results.push_back(std::move(result));
      log_result(results.back());
    }
    together.clear();
    together_bytes = 0;
  };
  while (asked < files.size() || !ahead.empty()) {
    if (ahead.empty()) prepare_next(0);
    std::vector<Prepared> taken;
    taken.push_back(take_front());
    while (!ahead.empty() && ahead.front().prepared.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      taken.push_back(take_front());
    }
    while (asked < files.size() && ahead.size() < kFilesAhead) {
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(files[asked], ec);
      if (ec || bytes_ahead + size > kLookAheadBytes) break;
      prepare_next(size);
    }
    for (Prepared& prepared : taken) {
      if (!prepared) {
        store_together();
        results.push_back(std::move(prepared.error()));
        log_result(results.back());
        continue;
      }
      const fs::path stored = stored_path_of(snapshot.sessions_dir, prepared->file);
      if (together_bytes + prepared->file.bytes.size() > kTogetherBytes ||
          std::ranges::any_of(together, [&](const PreparedFile& other) {
            return stored_path_of(snapshot.sessions_dir, other.file) == stored;
          })) {
        store_together();
      }
      together_bytes += prepared->file.bytes.size();
      together.push_back(std::move(*prepared));
    }
    store_together();
  }
  if (std::ranges::any_of(results, [](const ImportFileResult& result) { return result.outcome == "imported"; })) {
    flush_stored_sessions(library);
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
  auto part = write_part_copy(sessions_dir, file->hash, file->bytes);
  if (!part) return failed(file->path_text, std::move(part.error().message));
  const fs::path stored = stored_path_of(sessions_dir, *file);
  const CopyToStore copy{
      *file, *part, [&](const import::BeforeCommit& before_commit) -> std::expected<StoredImport, import::ImportError> {
        auto read = read_loaded_file(*file, stored, driver_name);
        if (!read) return std::unexpected(std::move(read.error()));
        return store_read_file(connection, std::move(*read), file->hash, before_commit);
      }};
  return std::move(store_with_copies(connection, sessions_dir, std::span(&copy, 1)).front());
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

answers::Result<std::string> check_device_filename(std::string_view name) {
  const std::string shown(name);
  if (name == "." || name == "..") return std::unexpected("the device gave an unsafe filename: " + shown);
  if (name.empty()) return std::unexpected(std::string("the device gave an empty filename"));
  if (name.find_first_of("/\\") != std::string_view::npos) {
    return std::unexpected("the device gave a filename with a path separator: " + shown);
  }
  if (name.find(':') != std::string_view::npos) {
    return std::unexpected("the device gave a filename with a colon: " + shown);
  }
  // One plain name: no root, no ".", no "..", nothing a path would read as more than a name.
  const fs::path path(shown);
  if (std::distance(path.begin(), path.end()) != 1 || path.has_root_path() || path.filename() != path) {
    return std::unexpected("the device gave an unsafe filename: " + shown);
  }
  return shown;
}

}  // namespace corvale_desktop
