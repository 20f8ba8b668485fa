/*
 * Turns folders and files chosen in the system dialog, or dropped on the window, into text paths
 * for the page. The four dialog commands share two helpers, one for a single folder and one for a
 * list of files. Drops take another route: folders are expanded to the logger files inside them,
 * the result is converted to text, and one event carries the whole list.
 */
#include "commands/pickers.hpp"

#include "base/text.hpp"
#include "context/events.hpp"

#include <algorithm>
#include <system_error>

namespace corvale_desktop::commands {

namespace {

std::optional<std::string> pick_one_folder(shell::Shell& app) {
  auto picked = app.pick_folder("");
  if (!picked || picked->empty()) return std::nullopt;
  return path_text(*picked);
}

std::vector<std::string> pick_many_files(shell::Shell& app, std::vector<shell::FileFilter> filters) {
  std::vector<std::string> texts;
  auto picked = app.pick_files("", std::move(filters));
  if (!picked) return texts;
  for (const auto& path : *picked) {
    if (!path.empty()) texts.push_back(path_text(path));
  }
  return texts;
}

namespace fs = std::filesystem;

bool is_logger_file_name(const fs::path& file) {
  const std::string extension = file.extension().string();
  // extension() keeps the dot, so "run.XRK" gives ".XRK" and "run." gives just ".". Fewer than two
  // characters therefore means there is nothing after the dot to compare.
  if (extension.size() < 2) return false;
  const std::string_view bare = std::string_view(extension).substr(1);
  return std::ranges::any_of(kLoggerFileFilter.extensions, [&](const std::string& known) {
    // Only the file's side is lowered: "XRK" becomes "xrk" and matches. The entries of
    // kLoggerFileFilter must stay in lower case, or they would match no file here.
    return corvale_core::to_lower(bare) == known;
  });
}

// The logger files inside a folder, its subfolders included.
void add_folder_files(const fs::path& folder, std::vector<fs::path>& files) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  std::vector<fs::path> found;
  // The error is tested before the iterator is used, and a failing step ends the walk but keeps
  // what was found so far. The count goes up for subfolders and other files too, not just for
  // matches.
  for (std::size_t seen = 0; !ec && it != fs::recursive_directory_iterator() && seen < kMaxDroppedFolderEntries;
       it.increment(ec), ++seen) {
    // A separate error code lets an entry whose kind cannot be read be skipped without ending the
    // walk.
    std::error_code kind_error;
    if (it->is_regular_file(kind_error) && is_logger_file_name(it->path())) found.push_back(it->path());
  }
  // Sorting the local list alone leaves files from earlier dropped items in their places.
  std::ranges::sort(found);
  files.insert(files.end(), found.begin(), found.end());
}

}  // namespace

std::vector<fs::path> dropped_logger_files(const std::vector<fs::path>& dropped) {
  std::vector<fs::path> files;
  for (const fs::path& path : dropped) {
    std::error_code ec;
    // A path whose kind cannot be read counts as no folder, so it is passed on as a file.
    if (fs::is_directory(path, ec)) {
      add_folder_files(path, files);
    } else if (!path.empty()) {
      files.push_back(path);
    }
  }
  return files;
}

void hand_dropped_files(shell::Shell& app, std::vector<fs::path> dropped) {
  DroppedFiles payload;
  for (const fs::path& file : dropped_logger_files(dropped)) payload.files.push_back(path_text(file));
  if (payload.files.empty()) return;
  events::emit(app, kFilesDropped, payload);
}

std::string path_text(const std::filesystem::path& path) { return corvale_core::utf8_lossy(path.native()); }

std::optional<std::string> choose_folder(shell::Shell& app) { return pick_one_folder(app); }

std::vector<std::string> choose_logger_files(shell::Shell& app) {
  return pick_many_files(app, {kLoggerFileFilter, {"All files", {}}});
}

std::optional<std::string> pick_card_folder(shell::Shell& app) { return pick_one_folder(app); }

std::vector<std::string> pick_video_file_list(shell::Shell& app) {
  return pick_many_files(app, {{"Video", {"mp4", "MP4", "mov", "MOV"}}});
}

void add_picker_commands(CommandTable& table) {
  table.add("pick_files", Runs::task, choose_logger_files, app_handle());
  table.add("pick_folder", Runs::task, choose_folder, app_handle());
  table.add("pick_video_files", Runs::task, pick_video_file_list, app_handle());
  table.add("pick_video_folder", Runs::task, pick_card_folder, app_handle());
}

}  // namespace corvale_desktop::commands
