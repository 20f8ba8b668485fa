#pragma once

// ".xrz" files: an XRK chunk stream packed as one zlib stream. Inflated in 64 KiB steps under an
// output limit, refusing a stream that is damaged, cut short or followed by other bytes.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace corvale_core {

// The largest inflated size of an ".xrz" stream (200 MiB).
inline constexpr std::uint64_t kXrzMaxInflated = 209'715'200;

struct XrzInflateError {
  enum class Kind { not_zlib, too_large, truncated, trailing_bytes };

  Kind kind;
  std::uint64_t size = 0;   // too_large: the inflated size reached; trailing_bytes: the byte count
  std::uint64_t limit = 0;  // too_large: the limit

  bool operator==(const XrzInflateError&) const = default;
};

// "xrz stream is not valid zlib", "inflated size {} exceeds {} byte limit",
// "xrz stream ends before its end" or "xrz stream is followed by {} more bytes".
std::string to_string(const XrzInflateError& error);

// The inflated bytes of a whole ".xrz" file.
std::expected<std::vector<std::uint8_t>, XrzInflateError> inflate_xrz_stream(std::span<const std::uint8_t> bytes);

// Inflates the whole stream under the same rules but keeps only the first five inflated bytes,
// appended to the sink until it holds five; returns the total inflated size.
std::expected<std::uint64_t, XrzInflateError> inflate_xrz_prefix(std::span<const std::uint8_t> bytes,
                                                                  std::vector<std::uint8_t>& sink);

}  // namespace corvale_core
