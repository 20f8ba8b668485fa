// Feeds arbitrary bytes to the XRK reader, its quick summary and the track position lookup.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/log.hpp"
#include "xrk_parser.hpp"

namespace {

const bool kQuiet = [] {
  corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const corvale_core::Timestamp base{std::chrono::seconds{1'700'000'000}};
  auto session = corvale_core::parse_xrk_file(bytes, base);
  if (session) {
    // Every reader invariant that does not depend on the input's content.
    std::uint32_t number = 0;
    int best = 0;
    for (const auto& lap : session->laps) {
      if (lap.number != ++number) __builtin_trap();
      best += lap.is_best ? 1 : 0;
      double previous = 0.0;
      for (const auto& row : lap.rows) {
        if (row.time < 0.0 || row.time < previous) __builtin_trap();
        previous = row.time;
      }
    }
    if (best > 1) __builtin_trap();
  }
  (void)corvale_core::summarize_xrk_bytes(bytes);
  (void)corvale_core::read_xrk_track_position(bytes);
  return 0;
}
