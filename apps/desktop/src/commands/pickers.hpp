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

// The kinds of logger file the import reads, by extension; an ".rrk" is read with its ".drk".
inline const shell::FileFilter kLoggerFileFilter{"Telemetry", {"xrz", "hrz", "xrk", "drk", "rrk", "csv", "zip"}};

// One folder, or none when cancelled.
std::optional<std::string> choose_folder(shell::Shell& app);
// Logger files, offered under "Telemetry" (or "All files"); empty when cancelled.
std::vector<std::string> choose_logger_files(shell::Shell& app);
// A camera card's folder, or none when cancelled.
std::optional<std::string> pick_card_folder(shell::Shell& app);
// Camera video files, offered under "Video"; empty when cancelled.
std::vector<std::string> pick_video_file_list(shell::Shell& app);

// A chosen path as the page receives it; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Files and folders dropped on the window, as the files to import: a dropped file as it is (the
// import judges it, as with "All files"), a dropped folder as the logger files anywhere inside
// it (by extension, in any letter case; links to folders are not followed; at most
// kMaxDroppedFolderEntries entries of each folder are looked at), in path order. Nothing is read.
inline constexpr std::size_t kMaxDroppedFolderEntries = 100'000;
std::vector<std::filesystem::path> dropped_logger_files(const std::vector<std::filesystem::path>& dropped);

// The "files-dropped" event's payload: the files to import, as the file picker answers them.
inline constexpr std::string_view kFilesDropped = "files-dropped";
struct DroppedFiles {
  std::vector<std::string> files;
};

constexpr auto json_record(json::For<DroppedFiles>) {
  return json::record<DroppedFiles>("DroppedFiles", json::field("files", &DroppedFiles::files));
}

// Hands a drop on the window to the page as the "files-dropped" event (nothing when the drop holds
// no file to import); the page imports them as it does picked files.
void hand_dropped_files(shell::Shell& app, std::vector<std::filesystem::path> dropped);

void add_picker_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
