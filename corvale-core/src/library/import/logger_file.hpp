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
#include <optional>
#include <string>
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

// An older AiM recording kept as its two loose files: a ".drk" and the ".rrk" of the same name in
// the same folder.
struct LooseDrkRrk {
  std::filesystem::path drk;
  std::filesystem::path rrk;
};

// The pair a picked ".drk" or ".rrk" belongs to, when the other file of the pair is a regular file
// beside it (its extension in lower or in upper case); none for any other file.
std::optional<LooseDrkRrk> find_loose_drk_rrk(const std::filesystem::path& picked);

// The pair's two files read (each as read_logger_file reads a recording) and packed as the zip the
// import reads a pair from (pack_drk_rrk_zip), read as "<stem>.zip" and kept as the session of the
// ".drk"'s own name. The members take one name whatever the files are called, so that the same two
// files give the same bytes, and so the same hash, under any names.
struct LoosePairFile {
  std::string name;          // "<stem>.zip", the name the bytes are read and kept under
  std::string session_name;  // the ".drk"'s file name, the session's file name
  std::vector<std::uint8_t> bytes;
  // The hash a pair imported before the members took one name was stored with: that of the zip
  // whose members were named after the ".drk".
  std::string earlier_hash;
};
std::expected<LoosePairFile, FileError> read_loose_drk_rrk(const LooseDrkRrk& pair);

}  // namespace corvale_core::library::import
