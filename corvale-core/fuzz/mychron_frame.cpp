// Feeds arbitrary bytes to the frame decoder and the frame stream. The first byte picks where the
// stream's input is split; frames must come out the same however the bytes arrive.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mychron_frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t split = data[0] % size;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  constexpr std::uint64_t kMaxPayload = 4096;
  (void)corvale_core::decode_aim_frame(bytes, kMaxPayload);

  corvale_core::AimFrameStream whole(kMaxPayload);
  auto at_once = whole.push(bytes);
  corvale_core::AimFrameStream pieces(kMaxPayload);
  const std::size_t cut = std::min(split, bytes.size());
  auto first = pieces.push(bytes.first(cut));
  if (!first) return 0;
  auto second = pieces.push(bytes.subspan(cut));
  if (!at_once || !second) return 0;
  std::vector<corvale_core::AimFrame> joined = *first;
  joined.insert(joined.end(), second->begin(), second->end());
  if (joined != *at_once) __builtin_trap();
  if (whole.buffered() != pieces.buffered()) __builtin_trap();
  return 0;
}
