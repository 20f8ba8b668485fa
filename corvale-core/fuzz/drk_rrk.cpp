// Feeds arbitrary bytes to the DRK and RRK readers and to their pairing. The input is a 4-byte
// little-endian length of the .drk part, the .drk bytes, then the .rrk bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "drk_parser.hpp"
#include "drk_rrk.hpp"
#include "rrk_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (bytes.size() < 4) return 0;
  const std::size_t drk_size = std::min<std::size_t>(
      bytes.size() - 4, bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::size_t>(bytes[3]) << 24);
  const auto drk = bytes.subspan(4, drk_size);
  const auto rrk = bytes.subspan(4 + drk_size);
  (void)corvale_core::read_drk_file(drk);
  (void)corvale_core::read_rrk_file(rrk);
  (void)corvale_core::collect_rrk_gps_time_fields(rrk);
  (void)corvale_core::read_drk_rrk_pair(drk, rrk, corvale_core::Timestamp{});
  return 0;
}
