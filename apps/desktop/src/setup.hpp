#pragma once

// The setup hook: called once by the shell, on the window's thread, after the window "main" exists
// and before the event loop. It restores the window state, opens the library (or ends the program
// with exit code 1), settles the library, video and picture folders, fills the media roots,
// registers the remaining application states and fills the library cell.

#include "app_states.hpp"
#include "base/runtime/sync.hpp"
#include "paths.hpp"
#include "platform/folders.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvale_core::library {
class LibraryConnection;
}

namespace corvale_desktop {

struct CloudState;  // the shared sign-in state, built with the cloud client

using LibraryHandle = std::shared_ptr<corvale_core::library::LibraryConnection>;
using LibraryCell = corvale_core::runtime::OnceCell<LibraryHandle>;
using CloudStateCell = corvale_core::runtime::OnceCell<std::shared_ptr<CloudState>>;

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

struct DialogTexts {
  std::string log_text;
  std::string title;
  std::string message;
};
DialogTexts describe_library_open_failure(const LibraryOpenFailure& failure, const std::filesystem::path& database);

enum class BuildKind { installed, development };
struct BuildIdentity {
  BuildKind kind = BuildKind::installed;
};

struct VideoPicturesFolder {
  std::filesystem::path path;
  bool usable = false;
};

// The values the setup hook receives from the start-up sequence.
struct SetupCaptures {
  std::shared_ptr<MediaRoots> media_roots;
  LibraryCell library_cell;
  CloudStateCell cloud_cell;
  std::optional<std::uint16_t> pnoa_year;
  bool log_input = false;
  bool pnoa_year_invalid = false;
  std::shared_ptr<platform::Folders> folders;
  LibraryAccess library;
};

void setup_app(shell::Shell& app, const SetupCaptures& captures);

}  // namespace corvale_desktop
