#pragma once

// The setup hook: called once by the shell, on the window's thread, after the window "main" exists
// and before the event loop. It restores the window state, opens the library (or ends the program
// with exit code 1), settles the library, video and picture folders, fills the media roots,
// registers the remaining application states and fills the library cell.

#include "base/runtime/sync.hpp"
#include "context/library_handle.hpp"
#include "context/paths.hpp"
#include "context/states.hpp"
#include "context/status.hpp"
#include "platform/folders.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvale_desktop {

// Why the library could not be opened: the error's text, and whether the file's schema is newer
// than this program's.
struct LibraryOpenFailure {
  std::string error;
  bool newer_schema = false;
};

// The library as start-up reaches it: opening the file, and the settings the folder rules use.
struct LibraryAccess {
  std::function<std::expected<LibraryHandle, LibraryOpenFailure>(const std::filesystem::path& database)> open;
  std::function<FolderSettings(const LibraryHandle&)> settings;
};

using LibraryOpened = std::expected<LibraryHandle, LibraryOpenFailure>;

// The library file opened ahead of the setup hook, on a thread of its own, while the toolkit and
// the window start; the setup hook takes the result at its own step, so every decision keeps its
// order. Opening a newly created library brings it through every schema version, the longest
// step of a first start.
class LibraryOpening {
 public:
  LibraryOpening() = default;
  LibraryOpening(const LibraryOpening&) = delete;
  LibraryOpening& operator=(const LibraryOpening&) = delete;

  // Starts opening `database`; a second call does nothing. Whether a library was left in the old
  // folder is decided first, since the open creates the new file.
  void start(const LibraryAccess& access, std::filesystem::path database,
             const std::optional<std::filesystem::path>& old_folder);
  // The old folder that held the library before `database` was opened (see old_library_location):
  // as decided before the early open of that file, else decided now.
  std::optional<std::filesystem::path> old_library_left_in(const std::optional<std::filesystem::path>& old_folder,
                                                           const std::filesystem::path& database);
  // The outcome for `database`: the one started early for that file, else the file opened now.
  LibraryOpened take(const LibraryAccess& access, const std::filesystem::path& database);

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> database_;
  std::optional<std::filesystem::path> old_library_left_in_;
  std::future<LibraryOpened> result_;
};

struct DialogTexts {
  std::string log_text;
  std::string title;
  std::string message;
};
DialogTexts describe_library_open_failure(const LibraryOpenFailure& failure, const std::filesystem::path& database);

// The start-up task that checks the stored anchors and runs the clock rule, done once the values
// being made beside the answers meanwhile are made too; the hook does not wait for it, whoever
// must (a test ending the program) can.
struct LibraryCheckAtStart {
  std::shared_future<void> done;
};

// The values the setup hook receives from the start-up sequence.
struct SetupCaptures {
  std::shared_ptr<MediaRoots> media_roots;
  LibraryCell library_cell;
  CloudStateCell cloud_cell;
  events::ShellCell shell_cell;  // the window, for the local API's events
  std::optional<std::uint16_t> pnoa_year;
  bool log_input = false;
  bool pnoa_year_invalid = false;
  std::shared_ptr<platform::Folders> folders;
  LibraryAccess library;
  std::shared_ptr<LibraryOpening> opening;  // the library opened early, when it was
};

void setup_app(shell::Shell& app, const SetupCaptures& captures);

}  // namespace corvale_desktop
