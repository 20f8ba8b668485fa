// Feeds arbitrary bytes to the readers of what a logger answers: the inventory, the data-block check
// and the discovery answer. None may crash; an inventory's entries must hold usable names and paths.
#include <cstddef>
#include <cstdint>
#include <span>

#include <asio/ip/address.hpp>

#include "mychron_client.hpp"
#include "mychron_discovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto entries = corvale_core::parse_mychron_inventory(bytes)) {
    for (const auto& entry : *entries) {
      if (entry.name.empty() || entry.path != "1:/mem/" + entry.name) __builtin_trap();
      if (entry.maxvel && !(*entry.maxvel > 0 && *entry.maxvel < 500)) __builtin_trap();
    }
  }
  const std::uint64_t received = size > 8 ? data[0] : 0;
  if (auto next = corvale_core::check_mychron_data_block(bytes, received, 4096); next && *next) {
    if (received + size - 4 > 4096) __builtin_trap();
  }
  (void)corvale_core::parse_mychron_discovery_answer(bytes, asio::ip::make_address("10.0.0.1"));
  return 0;
}
