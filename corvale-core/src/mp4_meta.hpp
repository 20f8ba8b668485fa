#pragma once

// Entries of the sample tables of an MP4 track ("stsc", "stsz", "stco", "co64") and bytes written as
// hexadecimal text, for the camera-file readers. Pure functions over a table's payload: the bytes
// after the box header, beginning with the table's version and flags; every integer big-endian.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace corvale_core::mp4_meta {

// Why a sample table cannot be used.
enum class TableError {
  entry_past_end,  // the payload ends inside a declared entry
};

// One "stsc" entry: from chunk `first_chunk` on, each chunk holds `samples_per_chunk` samples.
struct SampleToChunk {
  std::uint32_t first_chunk = 0;
  std::uint32_t samples_per_chunk = 0;

  bool operator==(const SampleToChunk&) const = default;
};

// Each reader takes the entry count that the caller read from the table's header and returns that
// many entries in order, or fails without any entry when the payload ends inside one of them.
// A count of 0 gives an empty list. Memory is reserved only for entries the payload holds, so a
// false count in a short payload costs nothing.
std::expected<std::vector<SampleToChunk>, TableError> read_stsc_entries(std::span<const std::uint8_t> payload,
                                                                        std::uint32_t count);
// Per-sample sizes, from byte 12 (after the fixed sample size and the count).
std::expected<std::vector<std::uint32_t>, TableError> read_stsz_entries(std::span<const std::uint8_t> payload,
                                                                        std::uint32_t count);
// 32-bit chunk offsets, widened.
std::expected<std::vector<std::uint64_t>, TableError> read_stco_entries(std::span<const std::uint8_t> payload,
                                                                        std::uint32_t count);
std::expected<std::vector<std::uint64_t>, TableError> read_co64_entries(std::span<const std::uint8_t> payload,
                                                                        std::uint32_t count);

// Appends two lower-case hexadecimal digits per byte, high half first.
void hex_encode_bytes(std::span<const std::uint8_t> bytes, std::string& text);
// The same digits as a new text; empty for no bytes.
std::string hex_text_of_bytes(std::span<const std::uint8_t> bytes);

}  // namespace corvale_core::mp4_meta
