// Feeds arbitrary bytes to the CSV readers (the AiM export test and reader, the generic reader)
// and to the fingerprint readers of CSV files.
#include <cstddef>
#include <cstdint>
#include <span>

#include "aim_csv.hpp"
#include "generic_csv.hpp"
#include "import_precheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const corvale_core::Timestamp base{};
  (void)corvale_core::is_aim_csv(bytes);
  (void)corvale_core::parse_aim_csv(bytes, base);
  (void)corvale_core::parse_generic_csv(bytes, base);
  (void)corvale_core::probe_import_bytes(bytes, "csv");
  (void)corvale_core::fingerprint_aim_csv(bytes);
  return 0;
}
