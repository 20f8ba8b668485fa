#pragma once

// Range requests of the "media" scheme: reading a "Range: bytes=..." header against a file's size.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace corvale_desktop::shell {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
};

struct WholeFile {};
struct Unsatisfiable {};

// One range ("bytes=a-b", "bytes=a-", "bytes=-n") against a file of `size` bytes. A header that is
// absent, malformed or asks for several ranges is answered with the whole file, as HTTP allows; a
// range that starts past the end is unsatisfiable.
std::variant<WholeFile, ByteRange, Unsatisfiable> parse_byte_range(std::optional<std::string_view> header,
                                                                  std::uint64_t size);

// Whether the text holds a control byte (below 0x20, or 0x7F).
bool holds_control_byte(std::string_view text);

// Decodes %XX escapes; nothing when an escape is malformed, or when the text holds a control byte
// (below 0x20, or 0x7F), raw or escaped.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace corvale_desktop::shell
