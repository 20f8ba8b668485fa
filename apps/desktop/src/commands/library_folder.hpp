#pragma once

// The change of the library folder (`set_library_dir`): the session files are copied into the new
// folder's "sessions", their rows pointed at the copies and the new folder stored in the settings,
// and only then are the old files removed. The database itself never moves. The library lock is
// held through every copy. A default video folder that holds recordings stays where it is: it is
// stored as the chosen video folder before the library folder moves away from it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/dispatcher.hpp"
#include "commands/library.hpp"
#include "commands/video_folder.hpp"
#include "context/paths.hpp"
#include "context/states.hpp"
#include "context/status.hpp"
#include "library/connection.hpp"

namespace corvale_desktop::commands {

using LibraryFolderChange = LibraryDirChange<LibraryInfo>;

// What the change works with; the free-space query is the real disks' unless a test gives one.
struct LibraryFolderStates {
  LibraryConnection& library;
  LibraryPaths& paths;
  MediaRoots& roots;
  LibraryActivity& activity;
  const BuildIdentity& variant;
  FreeSpaceQuery free_space = system_free_space();
};

// The body of set_library_dir: the library information after the change and the files moved
// (none when the old folder was not reachable), or the refusal's text.
Result<LibraryFolderChange> change_library_folder(const LibraryFolderStates& states, const std::string& new_dir);

// The default video folder ("recordings" of the library folder) when it must stay where it is
// because a stored chapter or a recording's subfolder lies in it; none when a video folder is chosen.
std::expected<std::optional<std::filesystem::path>, corvale_core::db::LibraryError> video_folder_to_pin(
    corvale_core::db::Connection& connection, const LibraryPathsSnapshot& paths);

Result<LibraryFolderChange> run_set_library_dir(const std::shared_ptr<LibraryConnection>& library,
                                                const std::shared_ptr<LibraryPaths>& paths,
                                                const std::shared_ptr<MediaRoots>& roots,
                                                const std::shared_ptr<LibraryActivity>& activity,
                                                const std::shared_ptr<BuildIdentity>& variant, const std::string& path);

}  // namespace corvale_desktop::commands
