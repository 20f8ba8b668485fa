#pragma once

// Sorting many short texts by their bytes without reading them at every comparison: a text's
// first bytes held as numbers beside whatever is sorted.

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvale_core {

// A text's first 24 bytes as three numbers that order as the bytes do, and its length.
class TextOrderPrefix {
 public:
  static constexpr std::size_t kBytes = 24;

  explicit TextOrderPrefix(std::string_view text) : size_(text.size()) {
    const std::size_t held = std::min(text.size(), kBytes);
    for (std::size_t i = 0; i < held; ++i) {
      words_[i / 8] |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * (7 - i % 8));
    }
  }

  // The two texts' byte order, or none when only the texts themselves can tell (both longer than
  // the bytes held and those bytes alike). A shorter text is padded with zero bytes, so where the
  // numbers differ they order as the texts do.
  std::optional<std::strong_ordering> order(const TextOrderPrefix& other) const {
    if (const auto by_words = words_ <=> other.words_; by_words != 0) return by_words;
    if (size_ <= kBytes || other.size_ <= kBytes) return size_ <=> other.size_;
    return std::nullopt;
  }

 private:
  std::array<std::uint64_t, 3> words_{};
  std::size_t size_ = 0;
};

}  // namespace corvale_core
