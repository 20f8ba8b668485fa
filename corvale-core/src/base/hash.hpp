#pragma once

// SHA-256 digests: of bytes in memory, of a stream of blocks, and of a file read in blocks.
// The program names file contents by their digest written as 64 lower-case hex digits.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

struct evp_md_ctx_st;

namespace corvale_core {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Bytes as lower-case hexadecimal, two digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// A digest computed over data given in pieces, for copies and downloads that hash as they go.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text);
  // The digest of everything given so far; the hasher then starts over empty.
  Sha256Digest finish();

 private:
  struct CtxFree {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, CtxFree> ctx_;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view text);

// The digest as 64 lower-case hex digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view text);

// The digest of a file's bytes as 64 lower-case hex digits, read in blocks so that files of any
// size hash in constant memory. What is not a regular file is refused at once (`open_outside_file`);
// an error that opening or reading reports is returned as it is.
std::expected<std::string, std::error_code> sha256_file_hex(const std::filesystem::path& path);

}  // namespace corvale_core
