#include "gpmf.hpp"

#include <bit>
#include <cstddef>

#include "be_bytes.hpp"

namespace corvale_core::gpmf {

namespace {

// Every element of the payload read by `read_at`, `width` bytes each.
template <typename ReadAt>
std::vector<double> read_elements(std::span<const std::uint8_t> payload, std::size_t width, ReadAt read_at) {
  std::vector<double> values;
  values.reserve(payload.size() / width);
  for (std::size_t at = 0; at + width <= payload.size(); at += width) values.push_back(read_at(at));
  return values;
}

}  // namespace

std::vector<double> read_gpmf_scale_values(std::span<const std::uint8_t> payload, char type_char) {
  const auto u16 = [&](std::size_t at) { return read_be<std::uint16_t>(payload, at); };
  const auto u32 = [&](std::size_t at) { return read_be<std::uint32_t>(payload, at); };
  switch (type_char) {
    case 'S':
      return read_elements(payload, 2, [&](std::size_t at) { return static_cast<double>(u16(at)); });
    case 's':
      return read_elements(payload, 2, [&](std::size_t at) {
        return static_cast<double>(std::bit_cast<std::int16_t>(u16(at)));
      });
    case 'L':
      return read_elements(payload, 4, [&](std::size_t at) { return static_cast<double>(u32(at)); });
    case 'l':
      return read_elements(payload, 4, [&](std::size_t at) {
        return static_cast<double>(std::bit_cast<std::int32_t>(u32(at)));
      });
    case 'f':
      return read_elements(
          payload, 4, [&](std::size_t at) { return static_cast<double>(std::bit_cast<float>(u32(at))); });
    case 'd':
      return read_elements(payload, 8, [&](std::size_t at) {
        return std::bit_cast<double>(read_be<std::uint64_t>(payload, at));
      });
    default:
      return {};
  }
}

}  // namespace corvale_core::gpmf
