/*
 * Turns the Range header and the path text of a request into values, without touching a file.
 * Range items are trimmed, split at the first dash and cut to the file's size. Of the two
 * decoders, percent_decode refuses malformed escapes and control bytes, while percent_decode_bytes
 * keeps what it cannot decode.
 */
#include "shell/byte_range.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <charconv>
#include <string>

namespace corvale_desktop::shell {

namespace {

// For an unsigned value from_chars accepts no sign or leading blank, and the end check refuses
// trailing text, so "+5", "12x" and a number beyond 64 bits all give nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A NUL would cut a path short in the file calls; no control byte names a file of ours.
bool is_control_byte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::variant<WholeFile, ByteRange, Unsatisfiable> parse_byte_range(std::optional<std::string_view> header,
                                                                  std::uint64_t size) {
  if (!header) return WholeFile{};
  std::string_view spec = *header;
  if (spec.empty()) return Unsatisfiable{};
  if (!spec.starts_with("bytes=")) return WholeFile{};
  spec.remove_prefix(6);
  std::optional<ByteRange> chosen;
  while (true) {
    const auto comma = spec.find(',');
    const std::string_view item = trim(spec.substr(0, comma));
    if (!item.empty()) {
      const auto dash = item.find('-');
      if (dash == std::string_view::npos) return WholeFile{};
      const auto first_text = trim(item.substr(0, dash));
      const auto last_text = trim(item.substr(dash + 1));
      std::optional<ByteRange> range;
      if (first_text.empty()) {  // the last n bytes
        const auto n = number(last_text);
        if (!n) return WholeFile{};
        // A suffix longer than the file means the whole file: "-500" of 100 bytes gives 0 to 99.
        // An empty file gives a count of 0, which also keeps size - 1 from wrapping.
        const std::uint64_t count = std::min(*n, size);
        if (count > 0) range = ByteRange{size - count, size - 1};
      } else {
        const auto first = number(first_text);
        if (!first) return WholeFile{};
        if (*first < size) {  // an item past the end is dropped without reading its last number
          std::uint64_t last = size - 1;
          if (!last_text.empty()) {
            const auto l = number(last_text);
            if (!l || *l < *first) return WholeFile{};
            // An end past the file is cut: "90-200" of 100 bytes gives 90 to 99.
            last = std::min(*l, last);
          }
          range = ByteRange{*first, last};
        }
      }
      // The loop goes on after a range is chosen, because a malformed later item still voids the
      // header: "bytes=0-1,x" gives WholeFile.
      if (range && !chosen) chosen = range;
    }
    if (comma == std::string_view::npos) break;
    spec.remove_prefix(comma + 1);
  }
  if (!chosen) return Unsatisfiable{};
  return *chosen;
}

bool holds_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), is_control_byte);
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Checked after decoding, so "%00" is refused just like a raw NUL.
    if (is_control_byte(c)) return std::nullopt;
    out += c;
  }
  return out;
}

std::string percent_decode_bytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {  // two more bytes after it
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    // Only this byte is kept and the scan resumes at the next one, so "%%41" becomes "%A".
    bytes += text[i];
  }
  // Repaired only once all bytes are joined, since one character can span several escapes, as in
  // "%C3%A9".
  return corvale_core::utf8_lossy(bytes);
}

}  // namespace corvale_desktop::shell
