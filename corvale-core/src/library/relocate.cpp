/*
 * Moves the session files of a library into a new sessions folder and points the database at them.
 * The move is planned from the stored paths, the files are copied, the paths and folder settings
 * are rewritten in one transaction, and only after the commit are the originals deleted. Until
 * that commit the originals are untouched, so a failure removes the copies and leaves the stored
 * paths valid. The plan is the shared input of the later steps: the same list drives the copies,
 * the updates and the deletions.
 */
#include "library/relocate.hpp"

#include <set>
#include <string>
#include <system_error>

#include "base/db/guards.hpp"
#include "base/text.hpp"
#include "library/file_rule.hpp"
#include "library/settings.hpp"
#include "library/trash.hpp"

namespace corvale_core::library {

namespace fs = std::filesystem;

namespace {

// One distinct stored path; live is true when at least one session that uses it is not deleted.
struct StoredPath {
  std::string file_path;
  bool live = false;
};

// A target name as a folder on a case-blind drive compares it: ASCII letters folded.
std::string case_blind_name(const fs::path& name) { return ascii_lower(name.native()); }

// Looks at the entry itself and does not follow a link, so a link whose target is gone still
// counts as holding the name. The error code overload keeps a failed look-up from throwing.
bool exists_on_disk(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The file name for the target of `name`: the name itself, or, when an earlier move of this plan
// already takes it, "stem (n)ext" with the smallest n from 2 that neither the plan nor the disk holds.
fs::path kept_apart_name(const fs::path& name, const fs::path& new_folder, const std::set<std::string>& taken) {
  // With "a.xrk" already taken, "A.xrk" from another subfolder becomes "A (2).xrk", or "A (3).xrk"
  // when "A (2).xrk" is taken or on disk. Only the last extension is split off, so "run.1.xrk"
  // becomes "run.1 (2).xrk".
  if (!taken.contains(case_blind_name(name))) return name;
  const std::string stem = name.stem().native();
  const std::string extension = name.extension().native();
  for (int n = 2;; ++n) {
    fs::path candidate(stem + " (" + std::to_string(n) + ")" + extension);
    if (!taken.contains(case_blind_name(candidate)) && !exists_on_disk(new_folder / candidate))
      return candidate;
  }
}

// Replaces the extension, so "a.xrk" and "a.xrz" share "a.part". The copies run one after another,
// and each part file is renamed before the next copy starts.
fs::path part_path_of(const fs::path& target) {
  fs::path part = target;
  part.replace_extension("part");
  return part;
}

}  // namespace

std::expected<std::vector<SessionFileMove>, LibraryError> plan_session_file_moves(db::Connection& connection,
                                                                                const fs::path& current_folder,
                                                                                const fs::path& new_folder) {
  // Grouping gives one move per file even when several sessions share it. The max is 1 as soon as
  // one of them is live: a trashed and a live session give max(0, 1) = 1. The order decides which
  // of two equal names keeps its plain form.
  auto statement =
      connection.prepare("SELECT file_path, max(deleted_at IS NULL) FROM sessions GROUP BY file_path ORDER BY file_path");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto rows = statement->query({}, [](const db::Row& row) -> std::expected<StoredPath, db::Error> {
    auto columns = row.columns<std::string, bool>();
    if (!columns) return std::unexpected(std::move(columns.error()));
    return StoredPath{std::get<0>(*columns), std::get<1>(*columns)};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));

  std::vector<SessionFileMove> moves;
  std::set<std::string> taken;
  for (const StoredPath& stored : *rows) {
    const fs::path from(stored.file_path);
    if (!path_lies_in(from, current_folder) || !from.has_filename()) continue;
    if (!stored.live && !exists_on_disk(from)) continue;  // a trashed session's file that is gone
    const fs::path name = from.filename();
    // Nothing has been copied while the plan is made, so a file already there under a name the
    // plan has not taken belongs to something else. The whole plan is refused, not just this file.
    // Names the plan has taken go on to kept_apart_name.
    if (!taken.contains(case_blind_name(name)) && exists_on_disk(new_folder / name)) {
      return std::unexpected(
          LibraryError::schema("a file named " + utf8_lossy(name.native()) + " already exists in the new folder"));
    }
    const fs::path target_name = kept_apart_name(name, new_folder, taken);
    taken.insert(case_blind_name(target_name));
    moves.push_back({from, new_folder / target_name});
  }
  return moves;
}

std::expected<std::vector<fs::path>, LibraryError> copy_session_files(std::span<const SessionFileMove> moves) {
  std::vector<fs::path> created;
  for (const SessionFileMove& move : moves) {
    // The copy goes to a part file first and gets its final name by a rename, so an interrupted
    // copy does not stand under the target name.
    const fs::path part = part_path_of(move.to);
    std::expected<void, FileError> done;
    if (auto copied = guarded_copy_file(move.from, part); !copied) {
      done = std::unexpected(copied.error());
    } else {
      done = guarded_rename(part, move.to);
    }
    if (!done) {
      (void)guarded_remove_file(part);
      // Undoes the earlier moves of this call as well, so the caller gets either all the copies or
      // an error with nothing to clean up itself.
      remove_files_quietly(created);
      return std::unexpected(LibraryError::file(utf8_lossy(move.from.native()) + ": " + done.error().message));
    }
    created.push_back(move.to);
  }
  return created;
}

void remove_files_quietly(std::span<const fs::path> paths) {
  for (const fs::path& path : paths) (void)guarded_remove_file(path);
}

// A video_dir that is already stored wins: the conflict clause keeps it, and the call still
// succeeds.
std::expected<void, LibraryError> pin_video_dir_setting(db::Connection& connection, const fs::path& video_dir) {
  auto stored = connection.execute(
      "INSERT INTO settings (key, value) VALUES ('video_dir', ?1) ON CONFLICT(key) DO NOTHING", {video_dir.string()});
  if (!stored) return std::unexpected(LibraryError(std::move(stored.error())));
  return {};
}

// Makes two separate writes without a transaction of its own; the caller's transaction keeps them
// together. The sessions folder is derived as library_dir / "sessions", so the folder the files
// are moved to must be that same one.
std::expected<void, LibraryError> store_library_dir_settings(db::Connection& connection, const fs::path& library_dir) {
  if (auto stored = set_setting(connection, "library_dir", library_dir.string()); !stored) return stored;
  return store_sessions_dir_setting(connection, library_dir / "sessions");
}

std::expected<std::uint64_t, LibraryError> rewrite_session_file_paths(db::Connection& connection,
                                                                      const fs::path& old_sessions,
                                                                      const fs::path& new_sessions,
                                                                      const std::optional<fs::path>& pinned_video_dir,
                                                                      const fs::path& new_library_dir) {
  std::error_code ec;
  fs::create_directories(new_sessions, ec);
  // Tests the error code and not the result, because create_directories also returns false when
  // the folder already exists.
  if (ec) return std::unexpected(LibraryError::file(utf8_lossy(new_sessions.native()) + ": " + ec.message()));
  auto moves = plan_session_file_moves(connection, old_sessions, new_sessions);
  if (!moves) return std::unexpected(std::move(moves.error()));
  auto copies = copy_session_files(*moves);
  if (!copies) return std::unexpected(std::move(copies.error()));

  // The transaction lives inside the lambda, so it has ended on every path before the code below
  // removes copies or originals.
  const auto written = [&]() -> std::expected<void, LibraryError> {
    auto transaction = db::Transaction::begin(connection);
    if (!transaction) return std::unexpected(LibraryError(std::move(transaction.error())));
    for (const SessionFileMove& move : *moves) {
      // Matches on the path, so every session that shares the file is updated, trashed ones
      // included.
      auto updated = connection.execute("UPDATE sessions SET file_path = ?1 WHERE file_path = ?2",
                                        {move.to.string(), move.from.string()});
      if (!updated) return std::unexpected(LibraryError(std::move(updated.error())));
    }
    if (pinned_video_dir) {
      if (auto pinned = pin_video_dir_setting(connection, *pinned_video_dir); !pinned) return pinned;
    }
    if (auto stored = store_library_dir_settings(connection, new_library_dir); !stored) return stored;
    if (auto committed = transaction->commit(); !committed) {
      return std::unexpected(LibraryError(std::move(committed.error())));
    }
    return {};
  }();
  if (!written) {
    remove_files_quietly(*copies);
    return std::unexpected(std::move(written.error()));
  }
  // Runs only after the commit, when no moved session refers to the old paths any more. An
  // original that cannot be deleted stays behind without failing the move.
  std::vector<fs::path> originals;
  originals.reserve(moves->size());
  for (const SessionFileMove& move : *moves) originals.push_back(move.from);
  remove_files_quietly(originals);
  // Counts files, not sessions: two sessions that share one file count as 1.
  return moves->size();
}

}  // namespace corvale_core::library
