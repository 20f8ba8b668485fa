#pragma once

// A zip archive read from bytes in memory (libzip), as the logger-file readers need it: the entry
// count, each entry's name (its raw bytes when they are UTF-8, else decoded as code page 437), a
// check that an entry's local header reads, and an entry's inflated bytes up to a cap.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvale_core {

class ZipArchive {
 public:
  // Opens the archive over the bytes, which must outlive it; the error is libzip's description.
  static std::expected<ZipArchive, std::string> open(std::span<const std::uint8_t> bytes);

  std::uint64_t entry_count() const;
  // The entry's name; none when the archive has no name for it.
  std::optional<std::string> entry_name(std::uint64_t index) const;
  // Whether the entry opens without decompression and its local header reads.
  bool entry_opens(std::uint64_t index) const;
  // The entry's inflated bytes, at most `max_bytes` of them; the error is libzip's description.
  std::expected<std::vector<std::uint8_t>, std::string> read_entry(std::uint64_t index,
                                                                   std::uint64_t max_bytes) const;

 private:
  struct Close {
    void operator()(void* archive) const;
  };
  ZipArchive(void* archive, std::span<const std::uint8_t> bytes);
  bool local_header_reads(std::uint64_t index) const;

  std::unique_ptr<void, Close> archive_;
  std::span<const std::uint8_t> bytes_;
  // Where each entry's local header starts, as the central directory says; empty when the
  // directory could not be walked, and then libzip's own checks are all there is.
  std::vector<std::uint64_t> local_headers_;
};

// Bytes of code page 437 as UTF-8 text.
std::string decode_cp437(std::string_view bytes);

// The part of a member name after its last "/" (the whole name without one).
std::string_view zip_base_name(std::string_view name);

}  // namespace corvale_core
