#include "library/relocate.hpp"

#include <set>
#include <string>
#include <system_error>

#include "base/text.hpp"
#include "library/file_rule.hpp"

namespace corvale_core::library {

namespace fs = std::filesystem;

namespace {

struct StoredPath {
  std::string file_path;
  bool live = false;
};

// A target name as a folder on a case-blind drive compares it: ASCII letters folded.
std::string folded(const fs::path& name) {
  std::string text = name.native();
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool exists_on_disk(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The file name for the target of `name`: the name itself, or, when an earlier move of this plan
// already takes it, "stem (n)ext" with the smallest n from 2 that neither the plan nor the disk holds.
fs::path kept_apart_name(const fs::path& name, const fs::path& new_folder, const std::set<std::string>& taken) {
  if (!taken.contains(folded(name))) return name;
  const std::string stem = name.stem().native();
  const std::string extension = name.extension().native();
  for (int n = 2;; ++n) {
    fs::path candidate(stem + " (" + std::to_string(n) + ")" + extension);
    if (!taken.contains(folded(candidate)) && !exists_on_disk(new_folder / candidate)) return candidate;
  }
}

fs::path part_path_of(const fs::path& target) {
  fs::path part = target;
  part.replace_extension("part");
  return part;
}

}  // namespace

std::expected<std::vector<SessionFileMove>, LibraryError> plan_session_file_moves(db::Connection& connection,
                                                                                const fs::path& current_folder,
                                                                                const fs::path& new_folder) {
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
    if (!taken.contains(folded(name)) && exists_on_disk(new_folder / name)) {
      return std::unexpected(
          LibraryError::schema("a file named " + utf8_lossy(name.native()) + " already exists in the new folder"));
    }
    const fs::path target_name = kept_apart_name(name, new_folder, taken);
    taken.insert(folded(target_name));
    moves.push_back({from, new_folder / target_name});
  }
  return moves;
}

std::expected<std::vector<fs::path>, LibraryError> copy_session_files(std::span<const SessionFileMove> moves) {
  std::vector<fs::path> created;
  for (const SessionFileMove& move : moves) {
    const fs::path part = part_path_of(move.to);
    std::expected<void, FileError> done;
    if (auto copied = guarded_copy_file(move.from, part); !copied) {
      done = std::unexpected(copied.error());
    } else {
      done = guarded_rename(part, move.to);
    }
    if (!done) {
      (void)guarded_remove_file(part);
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

}  // namespace corvale_core::library
