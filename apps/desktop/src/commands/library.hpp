#pragma once

// The library commands: importing logger files the user picked (`import_paths`), the library
// information, the session picker list and naming the pilot of a session. The import itself is in
// app/library_files.hpp.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answers/library.hpp"
#include "base/db/connection.hpp"
#include "commands/dispatcher.hpp"
#include "context/library_files.hpp"
#include "context/paths.hpp"
#include "library/connection.hpp"
#include "library/session_list.hpp"

namespace corvale_desktop::commands {

Result<LibraryInfo> build_library_info(corvale_core::db::Connection& connection, const LibraryPathsSnapshot& paths);

// Command bodies.
Result<std::vector<ImportFileResult>> run_import_paths(const std::shared_ptr<LibraryConnection>& library,
                                                       const std::shared_ptr<LibraryPaths>& paths,
                                                       const std::vector<std::string>& files,
                                                       const std::optional<std::string>& driver_name);
Result<LibraryInfo> run_library_info(const std::shared_ptr<LibraryConnection>& library,
                                     const std::shared_ptr<LibraryPaths>& paths);
Result<std::vector<corvale_core::library::SessionPickerItem>> run_list_sessions(
    const std::shared_ptr<LibraryConnection>& library);
Result<void> run_set_session_pilot(const std::shared_ptr<LibraryConnection>& library, const std::string& session_id,
                                   const std::string& driver_name);

// Registers import_paths, library_info, set_library_dir, list_sessions and set_session_pilot.
void add_library_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
