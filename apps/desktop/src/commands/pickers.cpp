#include "commands/pickers.hpp"

#include "base/text.hpp"

namespace corvale_desktop::commands {

namespace {

std::optional<std::string> pick_one_folder(shell::Shell& app) {
  auto picked = app.pick_folder("");
  if (!picked || picked->empty()) return std::nullopt;
  return path_text(*picked);
}

std::vector<std::string> pick_many_files(shell::Shell& app, shell::FileFilter filter) {
  std::vector<std::string> texts;
  auto picked = app.pick_files("", {std::move(filter)});
  if (!picked) return texts;
  for (const auto& path : *picked) {
    if (!path.empty()) texts.push_back(path_text(path));
  }
  return texts;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return corvale_core::utf8_lossy(path.native()); }

std::optional<std::string> choose_folder(shell::Shell& app) { return pick_one_folder(app); }

std::vector<std::string> choose_logger_files(shell::Shell& app) {
  return pick_many_files(app, {"Telemetry", {"xrz", "hrz", "xrk", "drk", "csv", "zip"}});
}

std::optional<std::string> pick_card_folder(shell::Shell& app) { return pick_one_folder(app); }

std::vector<std::string> pick_video_file_list(shell::Shell& app) {
  return pick_many_files(app, {"Video", {"mp4", "MP4", "mov", "MOV"}});
}

void add_picker_commands(CommandTable& table) {
  table.add("pick_files", Runs::task, choose_logger_files, app_handle());
  table.add("pick_folder", Runs::task, choose_folder, app_handle());
  table.add("pick_video_files", Runs::task, pick_video_file_list, app_handle());
  table.add("pick_video_folder", Runs::task, pick_card_folder, app_handle());
}

}  // namespace corvale_desktop::commands
