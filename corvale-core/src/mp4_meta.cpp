#include "mp4_meta.hpp"

#include <cstddef>

#include "base/hash.hpp"
#include "be_bytes.hpp"

namespace corvale_core::mp4_meta {

namespace {

// Reads `count` entries, entry i taking `used` bytes from `first` + `stride` × i. The whole run is
// checked against the payload before anything is reserved or read.
template <typename Entry, typename ReadAt>
std::expected<std::vector<Entry>, TableError> read_entries(std::span<const std::uint8_t> payload,
                                                           std::uint32_t count, std::size_t first,
                                                           std::size_t stride, std::size_t used,
                                                           ReadAt read_at) {
  std::vector<Entry> entries;
  if (count == 0) return entries;
  // At most 8 + 12 × (2^32 − 1) + 8: no overflow in 64 bits.
  const std::uint64_t end = first + stride * static_cast<std::uint64_t>(count - 1) + used;
  if (end > payload.size()) return std::unexpected(TableError::entry_past_end);
  entries.reserve(count);
  for (std::size_t i = 0, at = first; i < count; ++i, at += stride) entries.push_back(read_at(at));
  return entries;
}

}  // namespace

std::expected<std::vector<SampleToChunk>, TableError> read_stsc_entries(std::span<const std::uint8_t> payload,
                                                                        std::uint32_t count) {
  // The third number of an entry (the sample description index) is not needed.
  return read_entries<SampleToChunk>(payload, count, 8, 12, 8, [&](std::size_t at) {
    return SampleToChunk{read_be<std::uint32_t>(payload, at), read_be<std::uint32_t>(payload, at + 4)};
  });
}

std::expected<std::vector<std::uint32_t>, TableError> read_stsz_entries(std::span<const std::uint8_t> payload,
                                                                        std::uint32_t count) {
  return read_entries<std::uint32_t>(payload, count, 12, 4, 4,
                                     [&](std::size_t at) { return read_be<std::uint32_t>(payload, at); });
}

std::expected<std::vector<std::uint64_t>, TableError> read_stco_entries(std::span<const std::uint8_t> payload,
                                                                        std::uint32_t count) {
  return read_entries<std::uint64_t>(payload, count, 8, 4, 4, [&](std::size_t at) {
    return std::uint64_t{read_be<std::uint32_t>(payload, at)};
  });
}

std::expected<std::vector<std::uint64_t>, TableError> read_co64_entries(std::span<const std::uint8_t> payload,
                                                                        std::uint32_t count) {
  return read_entries<std::uint64_t>(payload, count, 8, 8, 8,
                                     [&](std::size_t at) { return read_be<std::uint64_t>(payload, at); });
}

void hex_encode_bytes(std::span<const std::uint8_t> bytes, std::string& text) { text += to_hex(bytes); }

std::string hex_text_of_bytes(std::span<const std::uint8_t> bytes) { return to_hex(bytes); }

}  // namespace corvale_core::mp4_meta
