#pragma once

// Unicode helpers over UTF-8 texts: validation, lossy decoding, cutting at a byte budget,
// White_Space trimming, full lower-casing, NFKC and NFD normalisation and combining marks.
// The transforming helpers expect valid UTF-8; an invalid sequence in their input comes out as
// U+FFFD REPLACEMENT CHARACTER.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvale_core {

// The plain ASCII helpers of file formats and keys.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}
// The text with A-Z made a-z; every other byte stays.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// The bytes as UTF-8 text, each ill-formed part replaced by U+FFFD (one per maximal ill-formed
// subpart, as the Unicode standard recommends). Valid UTF-8 comes back unchanged.
std::string utf8_lossy(std::string_view bytes);
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// The longest prefix of `text` of at most `max_bytes` bytes that does not split a character.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes);

// Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);
// The text without trailing White_Space characters.
std::string_view trim_white_space_end(std::string_view text);

// Full Unicode lower-casing, independent of any locale: a character may become several
// ("İ" becomes "i̇") and a final capital sigma becomes "ς".
std::string to_lower(std::string_view text);

// Unicode normalisation forms: compatibility composition (NFKC) and canonical decomposition (NFD).
std::string nfkc(std::string_view text);
std::string nfd(std::string_view text);

// Whether a code point is a combining mark (general category Mn, Mc or Me).
bool is_combining_mark(char32_t c);

// The text with every combining mark removed (after NFD this strips accents: "é" -> "e").
std::string remove_combining_marks(std::string_view text);

}  // namespace corvale_core
