#pragma once

// pick_folder, pick_files, pick_video_folder and pick_video_files: the system's open dialog, through
// the shell's dialog service, for a library or video folder, logger files, a camera card or its
// video files. They only choose: each answers the chosen path or paths as text (null or an empty
// list when the dialog was cancelled) and changes nothing. No dialog sets a title or a starting
// folder.

#include "commands/dispatcher.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvale_desktop::commands {

// One folder, or none when cancelled.
std::optional<std::string> choose_folder(shell::Shell& app);
// Logger files, offered under "Telemetry"; empty when cancelled.
std::vector<std::string> choose_logger_files(shell::Shell& app);
// A camera card's folder, or none when cancelled.
std::optional<std::string> pick_card_folder(shell::Shell& app);
// Camera video files, offered under "Video"; empty when cancelled.
std::vector<std::string> pick_video_file_list(shell::Shell& app);

// A chosen path as the page receives it; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

void add_picker_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
