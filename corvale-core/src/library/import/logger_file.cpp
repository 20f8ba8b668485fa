#include "library/import/logger_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "base/outside_file.hpp"
#include "library/import/import.hpp"

namespace corvale_core::library::import {

namespace {

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kCsvSizeLimit = 1024 * kMiB;
constexpr std::uint64_t kRecordingSizeLimit = 200 * kMiB;

FileError last_error() { return FileError::from(std::error_code(errno, std::system_category())); }

FileError too_large(std::uint64_t limit) {
  const std::string_view kind = limit == kCsvSizeLimit ? "a CSV file" : "a recording";
  return {std::make_error_code(std::errc::file_too_large),
          "This file is larger than " + std::to_string(limit / kMiB) + " MiB, the most the import reads of " +
              std::string(kind) + ", so it cannot be imported."};
}

}  // namespace

std::uint64_t import_size_limit(std::string_view file_name) {
  return import_kind_from_extension(file_name) == "csv" ? kCsvSizeLimit : kRecordingSizeLimit;
}

std::expected<std::vector<std::uint8_t>, FileError> read_logger_file(const std::filesystem::path& path,
                                                                     std::string_view file_name) {
  auto file = open_outside_file(path);
  if (!file) return std::unexpected(FileError{file.error().code, std::move(file.error().message)});
  const std::uint64_t limit = import_size_limit(file_name);
  if (file->size() > limit) return std::unexpected(too_large(limit));

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->size()));
  std::size_t filled = 0;
  for (;;) {
    // A file that grows while it is read is read up to one byte past the limit, which refuses it.
    if (filled == bytes.size()) {
      if (filled > limit) return std::unexpected(too_large(limit));
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, filled + 65'536)));
    }
    const ssize_t got = ::read(file->fd(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace corvale_core::library::import
