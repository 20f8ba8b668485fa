// Feeds arbitrary bytes to the zip classification, the pair extraction and the Alfano reader.
#include <cstddef>
#include <cstdint>
#include <span>

#include "alfano_zip.hpp"
#include "zip_kind.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)corvale_core::classify_zip(bytes);
  (void)corvale_core::extract_drk_rrk_pair(bytes);
  if (corvale_core::is_alfano_zip(bytes)) (void)corvale_core::parse_alfano_zip(bytes);
  (void)corvale_core::parse_alfano_zip(bytes);
  return 0;
}
