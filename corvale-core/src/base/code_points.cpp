/*
 * Converts between UTF-8 bytes and code points by stepping an offset through the text, one decoded
 * character or one bad byte at a time. Decoding and counting share that step, so a count equals
 * the length of the decoded text, replacements included.
 */
#include "base/code_points.hpp"

#include <unicode/uchar.h>

#include "base/json/utf8.hpp"
#include "base/text.hpp"

namespace corvale_core {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes one well-formed UTF-8 character at `at` and steps past it; an ill-formed byte steps one byte
// and gives U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // The length test must hold before the loop below reads the continuation bytes; substr alone
  // would just shorten a cut-off character.
  if (at + length > text.size() || !is_valid_utf8(text.substr(at, length))) {
    ++at;
    return kReplacementCharacter;
  }
  // The lead byte gives the top bits and each later byte six more: E2 82 AC goes 0x2, 0x82,
  // 0x20AC.
  char32_t value = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (byte(at + k) & 0x3F);
  at += length;
  return value;
}

}  // namespace

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  // Enough for any input, since each step consumes at least one byte.
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) out.push_back(next_code_point(text, at));
  return out;
}

std::string from_code_points(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) json::utf8::append(out, c);
  return out;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    next_code_point(text, at);
    ++count;
  }
  return count;
}

bool is_unassigned_or_private_use(char32_t c) {
  const std::int8_t category = u_charType(static_cast<UChar32>(c));
  return category == U_UNASSIGNED || category == U_PRIVATE_USE_CHAR;
}

}  // namespace corvale_core
