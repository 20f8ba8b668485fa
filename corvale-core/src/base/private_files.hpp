#pragma once

// Folders and files that hold the user's own data (the library, the logs, the settings) are private
// to the user: folders this program creates get mode 0700, files 0600. Folders and files that
// already exist keep their modes.

#include <filesystem>
#include <system_error>

namespace corvale_core::private_files {

// Creates the folder and every missing ancestor, each new one with mode 0700. An existing folder
// is no error; a component that exists but is not a folder is.
std::error_code create_private_folders(const std::filesystem::path& folder);

// Creates the file empty with mode 0600 when it does not exist yet; an existing file is left as it is.
std::error_code create_private_file(const std::filesystem::path& file);

// Opens the file for writing, emptied, close-on-exec, with mode 0600 when it is new; the
// descriptor, or -1 with errno set.
int open_private_file(const std::filesystem::path& file);

}  // namespace corvale_core::private_files
