#pragma once

// The framed messages of the logger's TCP protocol: "<h", tag "STCP" or "STNC", payload length,
// 0x00, ">", payload, "<", tag, 16-bit byte sum, ">". The encoders build outgoing frames; the
// receiving side takes one frame from the front of the bytes received so far, and a stream hands
// out every complete frame.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace corvale_core {

// One decoded frame: a copy of its payload and which tag it carried.
struct AimFrame {
  std::vector<std::uint8_t> payload;
  bool stnc = false;  // true for "STNC", false for "STCP"

  bool operator==(const AimFrame&) const = default;
};

// Why the bytes at the front of a buffer are not a frame.
struct AimFrameError {
  enum class Kind { invalid_header, unsupported_tag, payload_too_large, invalid_footer, footer_tag_mismatch,
                    checksum_mismatch };

  Kind kind;
  std::array<std::uint8_t, 4> tag{};  // unsupported_tag: the header's tag; footer_tag_mismatch: the footer's
  std::uint64_t length = 0;           // payload_too_large: the announced length
  std::uint16_t stored_checksum = 0;  // checksum_mismatch
  std::uint16_t computed_checksum = 0;

  bool operator==(const AimFrameError&) const = default;
};

std::string to_string(const AimFrameError& error);

// The frame carrying `payload` (payload length + 20 bytes).
std::vector<std::uint8_t> encode_aim_frame(bool stnc, std::span<const std::uint8_t> payload);
// The frame whose payload is the value, little-endian (24 and 28 bytes).
std::vector<std::uint8_t> encode_aim_u32_frame(bool stnc, std::uint32_t value);
std::vector<std::uint8_t> encode_aim_u64_frame(bool stnc, std::uint64_t value);

// The largest payload a stream accepts (16 MiB).
inline constexpr std::uint64_t kAimMaxPayload = 16'777'216;

// Decoding outcomes besides an error.
struct AimFrameNeedMore {
  bool operator==(const AimFrameNeedMore&) const = default;
};
struct AimFrameDecoded {
  AimFrame frame;
  std::size_t used = 0;  // payload length + 20

  bool operator==(const AimFrameDecoded&) const = default;
};
using AimFrameOutcome = std::variant<AimFrameNeedMore, AimFrameDecoded, AimFrameError>;

// Takes one frame from the front of the bytes without consuming them; a payload longer than
// `max_payload` is refused as soon as its length has arrived.
AimFrameOutcome decode_aim_frame(std::span<const std::uint8_t> bytes, std::uint64_t max_payload);

// The received bytes of one connection that are not yet decoded.
class AimFrameStream {
 public:
  explicit AimFrameStream(std::uint64_t max_payload = kAimMaxPayload)
      : max_payload_(max_payload < kAimMaxPayload ? max_payload : kAimMaxPayload) {}

  // Appends the bytes and returns the frames now complete at the front, in order, or the first
  // failure (the frames decoded in this call are then dropped). An incomplete rest stays buffered.
  std::expected<std::vector<AimFrame>, AimFrameError> push(std::span<const std::uint8_t> received);

  std::uint64_t max_payload() const { return max_payload_; }
  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::vector<std::uint8_t> buffer_;
  std::uint64_t max_payload_;
};

}  // namespace corvale_core
