/*
 * Builds the texts of JSON reading errors. The functions in found describe what the input held;
 * invalid_type and invalid_value join such a description to what was expected. The field and
 * length messages are composed directly from names and counts. to_string comes last, adding line
 * and column when the error has a position. No state is kept between calls.
 */
#include "base/json/error.hpp"

#include "base/json/utf8.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <cstdint>

namespace corvale_core::json {

std::string to_string(const JsonError& error) {
  if (!error.has_position()) return error.message;
  std::string text = error.message;
  text += " at line ";
  text += std::to_string(error.line);
  text += " column ";
  text += std::to_string(error.column);
  return text;
}

namespace {

// Decodes one UTF-8 character; a byte that starts no well-formed character gives U+FFFD.
char32_t next_char(std::string_view s, std::size_t& i) {
  // The caller keeps i below s.size(). Each path moves i forward by at least one byte, which is
  // what ends the loop in found::string.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  const std::size_t length = utf8::sequence_length(s.data() + i, s.data() + s.size());
  if (length == 0) {
    // Only one byte is skipped, so a well-formed character right after a bad byte is still
    // decoded.
    ++i;
    return 0xFFFD;
  }
  // The shift leaves the lead byte's payload bits: for C3 A9 the length is 2, the mask 0x1F and c
  // starts as 3; adding the low six bits of A9 gives U+00E9.
  char32_t c = b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += length;
  return c;
}

// Characters that a program literal shows as an escape: controls, separators other than the
// space, format and private-use characters, unassigned code points and combining marks.
bool shown_as_escape(char32_t c) {
  // ASCII is settled before the category test, which would otherwise escape the plain space as a
  // separator.
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  const auto cp = static_cast<UChar32>(c);
  // A combining mark shown raw would attach to the character before it, even to the opening quote.
  if (u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(cp)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return true;
    default:
      return false;
  }
}

std::string backquoted(std::string_view prefix, std::string_view value) {
  std::string text(prefix);
  text += '`';
  text += value;
  text += '`';
  return text;
}

}  // namespace

namespace found {

std::string null() { return "null"; }

std::string boolean(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string number(const Number& value) {
  switch (value.kind) {
    case Number::Kind::unsigned_integer:
      return backquoted("integer ", std::to_string(value.u));
    case Number::Kind::signed_integer:
      return backquoted("integer ", std::to_string(value.i));
    case Number::Kind::real:
      return backquoted("floating point ", real_text(value.f));
  }
  // Reached only if kind holds none of the three enumerators.
  return {};
}

// The text in double quotes, escaped as a program literal shows it.
std::string string(std::string_view value) {
  std::string text = "string \"";
  for (std::size_t i = 0; i < value.size();) {
    const char32_t c = next_char(value, i);
    switch (c) {
      case U'\0':
        text += "\\0";
        continue;
      case U'\t':
        text += "\\t";
        continue;
      case U'\r':
        text += "\\r";
        continue;
      case U'\n':
        text += "\\n";
        continue;
      case U'\\':
        text += "\\\\";
        continue;
      case U'"':
        text += "\\\"";
        continue;
      default:
        break;
    }
    if (shown_as_escape(c)) {
      char hex[8];
      const auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
      text += "\\u{";
      text.append(hex, r.ptr);
      text += '}';
    } else {
      // A byte that was not well-formed arrives here as U+FFFD and is shown as that character.
      utf8::append(text, c);
    }
  }
  text += '"';
  return text;
}

std::string sequence() { return "sequence"; }
std::string map() { return "map"; }

}  // namespace found

namespace {

// An integer 300 read as u8 gives "invalid value: integer `300`, expected u8".
std::string mismatch(std::string_view what, std::string_view found, std::string_view expected) {
  std::string text(what);
  text += found;
  text += ", expected ";
  text += expected;
  return text;
}

}  // namespace

std::string invalid_type(std::string_view found, std::string_view expected) {
  return mismatch("invalid type: ", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return mismatch("invalid value: ", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  std::string text = "invalid length ";
  text += std::to_string(length);
  text += ", expected ";
  text += expected;
  return text;
}

std::string missing_field(std::string_view name) { return backquoted("missing field ", name); }

std::string duplicate_field(std::string_view name) { return backquoted("duplicate field ", name); }

std::string unknown_field(std::string_view key, std::span<const std::string_view> fields) {
  std::string text = backquoted("unknown field ", key);
  // The wording follows the number of known fields: none, one, two joined by "or", or a list. For
  // key x and fields a, b and c the result is "unknown field `x`, expected one of `a`, `b`, `c`",
  // in the order given.
  if (fields.empty()) return text + ", there are no fields";
  text += ", expected ";
  if (fields.size() == 1) return text + backquoted("", fields[0]);
  if (fields.size() == 2) return text + backquoted("", fields[0]) + " or " + backquoted("", fields[1]);
  text += "one of ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ", ";
    text += backquoted("", fields[i]);
  }
  return text;
}

std::string struct_expectation(std::string_view record) {
  std::string text = "struct ";
  text += record;
  return text;
}

std::string struct_length_expectation(std::string_view record, std::size_t fields) {
  std::string text = struct_expectation(record);
  text += " with ";
  text += std::to_string(fields);
  // Only a count of exactly 1 takes the singular; 0 gives "with 0 elements".
  text += fields == 1 ? " element" : " elements";
  return text;
}

}  // namespace corvale_core::json
