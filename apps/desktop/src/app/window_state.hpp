#pragma once

// The one thing remembered about the window between runs: whether "main" was maximized, kept as a
// JSON boolean in "window-state.json" in the application data folder and written through
// "window-state.json.tmp".

#include "shell/shell.hpp"

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

namespace corvale_desktop {

struct WindowPreference {
  WindowPreference(std::filesystem::path p, bool saved) : path(std::move(p)), last_saved(saved) {}
  std::filesystem::path path;
  std::mutex mutex;  // guards last_saved and every write of the file
  bool last_saved;
};

inline constexpr std::string_view kWindowStateFile = "window-state.json";

// The saved flag: true when the file is missing or holds anything but a JSON boolean; the error
// text when the file exists but cannot be read.
std::expected<bool, std::string> read_window_state(const std::filesystem::path& path);

// Saves the flag when it differs from the last saved one, through the ".tmp" file and a rename.
std::expected<void, std::string> write_window_state(WindowPreference& preference, bool maximized);

// Maximizes the window when the flag is true.
void restore_window_state(shell::Window& window, bool maximized);

// Saves the maximized flag of "main" unless the window is minimized or fullscreen.
void persist_window_state(shell::Shell& app, shell::Window& window);

// The window-event hook: saves on a resize and when closing is requested.
void on_main_window_event(shell::Shell& app, shell::Window& window, shell::WindowEventKind event);

}  // namespace corvale_desktop
