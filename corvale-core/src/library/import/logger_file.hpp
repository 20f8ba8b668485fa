#pragma once

// Reading a logger file from the disk for the import. The import holds a file whole in memory, so
// the reading refuses what would never end or never fit: anything that is not a regular file once
// the path is followed (a named pipe waits for a writer for ever, a device such as /dev/zero never
// ends), and a file larger than the most the import reads of its kind, before and while it reads.
//
//   auto bytes = read_logger_file(picked, "run.xrk");   // the bytes, or why not
//
// Keeps no state.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "library/file_rule.hpp"

namespace corvale_core::library::import {

// The most bytes the import reads of a file of this name's kind: 1 GiB for a CSV export, whose
// values are text, and 200 MiB for every other name, the size past which the readers refuse an
// inflated recording.
std::uint64_t import_size_limit(std::string_view file_name);

// The bytes of the file at `path`, imported under the name `file_name`. The path is followed; what
// it opens must be a regular file, else the error's text says what it is ("This is a named pipe,
// not a file, so it cannot be imported."). A file larger than `import_size_limit` of the name is
// refused without being read past that limit. A folder is the system's "Is a directory", and any
// other failure the system's text.
std::expected<std::vector<std::uint8_t>, FileError> read_logger_file(const std::filesystem::path& path,
                                                                     std::string_view file_name);

}  // namespace corvale_core::library::import
