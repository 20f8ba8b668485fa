// Feeds arbitrary bytes to the readers of MP4 sample tables and of GPMF scale values: the first
// byte is the scale type, the next four the declared entry count, the rest the payload.
#include <cstddef>
#include <cstdint>
#include <span>

#include "be_bytes.hpp"
#include "gpmf.hpp"
#include "mp4_meta.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (bytes.size() < 5) return 0;
  const auto count = corvale_core::read_be<std::uint32_t>(bytes, 1);
  const auto payload = bytes.subspan(5);
  (void)corvale_core::mp4_meta::read_stsc_entries(payload, count);
  (void)corvale_core::mp4_meta::read_stsz_entries(payload, count);
  (void)corvale_core::mp4_meta::read_stco_entries(payload, count);
  (void)corvale_core::mp4_meta::read_co64_entries(payload, count);
  (void)corvale_core::gpmf::read_gpmf_scale_values(payload, static_cast<char>(bytes[0]));
  return 0;
}
