#pragma once

// The texts of a "media" request: its Range header read against a file's size, and the
// percent-decoding of its path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvale_desktop::shell {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
};

// No Range header, or one that breaks the byte-range syntax: the request is served as if it had none.
struct WholeFile {};
// A well-formed header of which no range can be served.
struct Unsatisfiable {};

// The HTTP byte-range set of a Range header against a file of `size` bytes. The value begins with
// "bytes=" (lower case), then items separated by "," ("a-b", "a-", "-n"), blanks around items and
// numbers ignored, empty items skipped. An item past the end of the file is dropped without its last
// number being looked at; of the items left, the first is the answer (never several parts). Invalid
// (WholeFile): another unit, an item without "-", a number that is not plain decimal digits fitting
// 64 bits, a last number below the first. Unsatisfiable: an empty value, no item left, a suffix of
// 0 bytes, any range of an empty file.
std::variant<WholeFile, ByteRange, Unsatisfiable> parse_byte_range(std::optional<std::string_view> header,
                                                                  std::uint64_t size);

// Whether the text holds a control byte (below 0x20, or 0x7F).
bool holds_control_byte(std::string_view text);

// Decodes %XX escapes; nothing when an escape is malformed, or when the text holds a control byte
// (below 0x20, or 0x7F), raw or escaped.
std::optional<std::string> percent_decode(std::string_view text);

// Decodes every "%" followed by two hexadecimal digits into its byte and keeps every other byte as
// it is (a "%" that starts no escape included; "+" is not touched), then reads the bytes as UTF-8
// with each invalid sequence replaced by U+FFFD. Never fails.
std::string percent_decode_bytes(std::string_view text);

}  // namespace corvale_desktop::shell
