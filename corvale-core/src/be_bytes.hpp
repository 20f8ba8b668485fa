#pragma once

// Big-endian unsigned numbers read from a byte buffer, as MP4 boxes and GPMF items store them.
// The caller checks that the bytes are there.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvale_core {

template <std::unsigned_integral T>
T read_be(std::span<const std::uint8_t> bytes, std::size_t at) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | bytes[at + i]);
  return value;
}

}  // namespace corvale_core
