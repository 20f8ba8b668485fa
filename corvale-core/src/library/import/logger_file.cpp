#include "library/import/logger_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "library/import/import.hpp"

namespace corvale_core::library::import {

namespace {

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kCsvSizeLimit = 1024 * kMiB;
constexpr std::uint64_t kRecordingSizeLimit = 200 * kMiB;

FileError last_error() { return FileError::from(std::error_code(errno, std::system_category())); }

// What a file that is not a regular file is, in the words of the refusal.
std::string_view kind_of_special_file(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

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
  // Not blocking: opening a named pipe would otherwise wait for a writer before anything is known.
  OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat facts {};
  if (file.fd() < 0) {
    // A socket does not open at all; it is told apart by what the path names.
    const FileError error = last_error();
    if (error.code.value() != ENXIO || ::stat(path.c_str(), &facts) != 0) return std::unexpected(error);
  } else if (::fstat(file.fd(), &facts) != 0) {
    return std::unexpected(last_error());
  }
  if (S_ISDIR(facts.st_mode)) return std::unexpected(FileError::from(std::make_error_code(std::errc::is_a_directory)));
  if (!S_ISREG(facts.st_mode) || file.fd() < 0) {
    return std::unexpected(FileError{std::make_error_code(std::errc::invalid_argument),
                                     "This is " + std::string(kind_of_special_file(facts.st_mode)) +
                                         ", not a file, so it cannot be imported."});
  }
  const std::uint64_t limit = import_size_limit(file_name);
  if (static_cast<std::uint64_t>(facts.st_size) > limit) return std::unexpected(too_large(limit));

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(facts.st_size));
  std::size_t filled = 0;
  for (;;) {
    // A file that grows while it is read is read up to one byte past the limit, which refuses it.
    if (filled == bytes.size()) {
      if (filled > limit) return std::unexpected(too_large(limit));
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, filled + 65'536)));
    }
    const ssize_t got = ::read(file.fd(), bytes.data() + filled, bytes.size() - filled);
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
