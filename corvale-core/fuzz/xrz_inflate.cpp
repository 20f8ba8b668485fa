// Feeds arbitrary bytes to the XRZ inflater; the whole output and the five-byte prefix must agree.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "xrz_inflate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto whole = corvale_core::inflate_xrz_stream(bytes);
  std::vector<std::uint8_t> sink;
  auto prefix = corvale_core::inflate_xrz_prefix(bytes, sink);
  if (whole.has_value() != prefix.has_value()) __builtin_trap();
  if (whole) {
    if (*prefix != whole->size()) __builtin_trap();
    if (sink.size() != std::min<std::size_t>(5, whole->size())) __builtin_trap();
    for (std::size_t i = 0; i < sink.size(); ++i) {
      if (sink[i] != (*whole)[i]) __builtin_trap();
    }
  } else if (!(whole.error() == prefix.error())) {
    __builtin_trap();
  }
  return 0;
}
