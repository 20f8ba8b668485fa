/*
 * Keeps the window's maximized flag across runs as one JSON word in a file. A window event goes to
 * persist_window_state, which asks the window for its condition, and on to write_window_state,
 * which compares with last_saved and replaces the file by rename. WindowPreference carries the
 * path, the last saved value and the mutex that puts writers in turn. On the event path a failure
 * is logged and goes no further.
 */
#include "app/window_state.hpp"

#include "base/log.hpp"
#include "base/private_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace corvale_desktop {

namespace fs = std::filesystem;
namespace log = corvale_core::log;
namespace private_files = corvale_core::private_files;

namespace {

constexpr std::string_view kWindowStateLogTarget = "corvale_desktop";

std::string_view trim_json_space(std::string_view s) {
  constexpr std::string_view space = " \t\n\r";
  const auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Writes "true" or "false" into a new private file.
std::expected<void, std::string> write_flag(const fs::path& file, bool maximized) {
  const std::string_view text = maximized ? "true" : "false";
  const int fd = private_files::open_private_file(file);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  const ssize_t n = ::write(fd, text.data(), text.size());
  // Kept before the close, which may set errno itself.
  const int error = errno;
  ::close(fd);
  // A short write sets no errno, so only a negative result uses the system's text.
  if (n != static_cast<ssize_t>(text.size())) {
    return std::unexpected(n < 0 ? std::error_code(error, std::generic_category()).message()
                                 : "could not write " + file.string());
  }
  return {};
}

}  // namespace

std::expected<bool, std::string> read_window_state(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file) {
    if (errno == ENOENT) return true;  // a first start opens maximized
    return std::unexpected(std::error_code(errno, std::generic_category()).message());
  }
  std::string text;
  // Reading stops once 4096 bytes are kept: sixteen full chunks reach that, and a seventeenth is
  // read but dropped.
  char chunk[256];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() < 4096) text.append(chunk, n);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) return std::unexpected(std::error_code(error, std::generic_category()).message());
  // Only the exact word gives false: " false\n" does, while "False", "0" and an empty file give
  // true.
  return trim_json_space(text) != "false";  // "true", and anything that is not a boolean
}

std::expected<void, std::string> write_window_state(WindowPreference& preference, bool maximized) {
  std::lock_guard lock(preference.mutex);
  // Resize events that leave the flag as it was end here without touching the disk.
  if (maximized == preference.last_saved) return {};
  if (auto failed = private_files::create_private_folders(preference.path.parent_path())) {
    return std::unexpected(failed.message());
  }
  fs::path tmp = preference.path;
  // Appended to the whole name, so the file lies in the same folder and the rename can replace the
  // old one in one step.
  tmp += ".tmp";
  std::error_code ec;
  if (auto written = write_flag(tmp, maximized); !written) {
    fs::remove(tmp, ec);
    return written;
  }
  fs::rename(tmp, preference.path, ec);
  if (ec) {
    // A second code, so that the cleanup cannot overwrite the rename's error returned below.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(ec.message());
  }
  // Set only after the rename, so a failed save is tried again at the next event.
  preference.last_saved = maximized;
  return {};
}

void restore_window_state(shell::Window& window, bool maximized) {
  if (!maximized) return;
  if (auto done = window.maximize(); !done) {
    log::warn(kWindowStateLogTarget, "could not restore maximized window state", {{"error", done.error()}});
  }
}

void persist_window_state(shell::Shell& app, shell::Window& window) {
  if (window.label() != "main") return;
  auto preference = app.state<WindowPreference>();
  if (!preference) return;
  auto minimized = window.is_minimized();
  if (!minimized)
    return log::warn(kWindowStateLogTarget, "could not read minimized window state",
                     {{"error", minimized.error()}});
  auto fullscreen = window.is_fullscreen();
  if (!fullscreen)
    return log::warn(kWindowStateLogTarget, "could not read fullscreen window state",
                     {{"error", fullscreen.error()}});
  // The last saved value stands in these conditions: a window closed while fullscreen keeps the
  // flag saved before.
  if (*minimized || *fullscreen) return;
  auto maximized = window.is_maximized();
  if (!maximized)
    return log::warn(kWindowStateLogTarget, "could not read maximized window state",
                     {{"error", maximized.error()}});
  if (auto saved = write_window_state(*preference, *maximized); !saved) {
    log::warn(kWindowStateLogTarget, "could not persist maximized window state",
              {{"error", saved.error()}, {"maximized", *maximized}});
  }
}

void on_main_window_event(shell::Shell& app, shell::Window& window, shell::WindowEventKind event) {
  if (event == shell::WindowEventKind::resized || event == shell::WindowEventKind::close_requested) {
    persist_window_state(app, window);
  }
}

}  // namespace corvale_desktop
