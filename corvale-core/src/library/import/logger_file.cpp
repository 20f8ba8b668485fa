/*
 * Brings logger files from outside the library into memory under a size limit chosen by the file's
 * name. It also finds the other half of a loose .drk/.rrk pair beside the picked file and packs
 * both halves into one zip, so that the pair can go through the import as a single file.
 */
#include "library/import/logger_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "base/outside_file.hpp"
#include "base/text.hpp"
#include "library/import/import.hpp"
#include "zip_kind.hpp"

namespace corvale_core::library::import {

namespace {

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kCsvSizeLimit = 1024 * kMiB;
constexpr std::uint64_t kRecordingSizeLimit = 200 * kMiB;
// The name of a loose pair's members in the zip it is packed as.
constexpr std::string_view kPairMemberStem = "recording";

// Call it directly after the failed system call, before anything else can change errno.
FileError last_error() { return FileError::from(std::error_code(errno, std::system_category())); }

// The wording is chosen by comparing the limit, so the two limits must stay different.
FileError too_large(std::uint64_t limit) {
  const std::string_view kind = limit == kCsvSizeLimit ? "a CSV file" : "a recording";
  return {std::make_error_code(std::errc::file_too_large),
          "This file is larger than " + std::to_string(limit / kMiB) + " MiB, the most the import reads of " +
              std::string(kind) + ", so it cannot be imported."};
}

}  // namespace

std::uint64_t import_size_limit(std::string_view file_name) {
  // Names of no known kind, including ".rrk", get the recording limit.
  return import_kind_from_extension(file_name) == "csv" ? kCsvSizeLimit : kRecordingSizeLimit;
}

std::expected<std::vector<std::uint8_t>, FileError> read_logger_file(const std::filesystem::path& path,
                                                                     std::string_view file_name) {
  auto file = open_outside_file(path);
  if (!file) return std::unexpected(FileError{file.error().code, std::move(file.error().message)});
  const std::uint64_t limit = import_size_limit(file_name);
  if (file->size() > limit) return std::unexpected(too_large(limit));

  // The reported size is only a first guess. A 1000-byte file fills the buffer, which then grows
  // to 66536 so that the next read can return 0 and prove the end; a read into a full buffer would
  // ask for 0 bytes and look like the end too early. An empty file grows at once.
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
  // Cuts off the unused growth, and the tail of a file that shrank meanwhile.
  bytes.resize(filled);
  return bytes;
}

namespace {

// The regular file beside `file` of the same name with one of the extensions, the first found.
std::optional<std::filesystem::path> beside(const std::filesystem::path& file,
                                            std::initializer_list<std::string_view> extensions) {
  // The order decides when both spellings exist. A file that cannot be examined counts as absent,
  // because the error_code overload does not throw.
  for (std::string_view extension : extensions) {
    std::filesystem::path candidate = file;
    candidate.replace_extension(extension);
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

// Either half may be picked; the result puts the .drk first in both cases.
std::optional<LooseDrkRrk> find_loose_drk_rrk(const std::filesystem::path& picked) {
  const std::string extension = to_lower(picked.extension().string());
  if (extension == ".drk") {
    if (auto rrk = beside(picked, {".rrk", ".RRK"})) return LooseDrkRrk{picked, std::move(*rrk)};
  } else if (extension == ".rrk") {
    if (auto drk = beside(picked, {".drk", ".DRK"})) return LooseDrkRrk{std::move(*drk), picked};
  }
  return std::nullopt;
}

// Each half is held to the recording limit on its own. The pair is packed twice: the returned
// bytes use the fixed member name, while the hash is taken over a zip named after the .drk's own
// stem, so it cannot be recomputed from the returned bytes alone.
std::expected<LoosePairFile, FileError> read_loose_drk_rrk(const LooseDrkRrk& pair) {
  const std::string stem = pair.drk.stem().string();
  auto drk = read_logger_file(pair.drk, pair.drk.filename().string());
  if (!drk) return std::unexpected(std::move(drk.error()));
  auto rrk = read_logger_file(pair.rrk, pair.rrk.filename().string());
  if (!rrk) return std::unexpected(std::move(rrk.error()));
  return LoosePairFile{stem + ".zip", pair.drk.filename().string(), pack_drk_rrk_zip(kPairMemberStem, *drk, *rrk),
                       hash_file_sha256_hex(pack_drk_rrk_zip(stem, *drk, *rrk))};
}

}  // namespace corvale_core::library::import
