// Feeds arbitrary bytes to the zip classification, the pair extraction with the pair reader, and
// the Alfano reader.
#include <cstddef>
#include <cstdint>
#include <span>

#include "alfano_zip.hpp"
#include "drk_rrk.hpp"
#include "zip_kind.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)corvale_core::classify_zip(bytes);
  if (auto pair = corvale_core::extract_drk_rrk_pair(bytes)) {
    (void)corvale_core::read_drk_rrk_pair(pair->drk, pair->rrk, corvale_core::Timestamp{});
  }
  if (corvale_core::is_alfano_zip(bytes)) (void)corvale_core::parse_alfano_zip(bytes);
  (void)corvale_core::parse_alfano_zip(bytes);
  return 0;
}
