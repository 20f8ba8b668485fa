#pragma once

// Little-endian unsigned numbers read from a byte buffer, as the binary logger files and zip
// records store them. The caller checks that the bytes are there.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvale_core {

template <std::unsigned_integral T>
T read_le(std::span<const std::uint8_t> bytes, std::size_t at) {
  T value = 0;
  for (std::size_t i = sizeof(T); i > 0; --i) value = static_cast<T>((value << 8) | bytes[at + i - 1]);
  return value;
}

}  // namespace corvale_core
