#pragma once

// Little-endian numbers read from a byte buffer, as the binary logger files and zip records store
// them: integers of any width and IEEE floats. The caller checks that the bytes are there.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace corvale_core {

static_assert(std::endian::native == std::endian::little, "the byte readers assume a little-endian host");

template <typename T>
requires std::is_arithmetic_v<T> T read_le(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

template <typename T>
requires std::is_arithmetic_v<T> T read_le(std::span<const std::uint8_t> bytes, std::size_t at) {
  return read_le<T>(bytes.data() + at);
}

}  // namespace corvale_core
