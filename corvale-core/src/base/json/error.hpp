#pragma once

// The error of one JSON reading and the wording of its messages. Messages name what was found
// ("integer `5`", "string \"a\"", "sequence") and what was expected ("a string", "i32",
// "struct ListItem").

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/json/number.hpp"

namespace corvale_core::json {

struct JsonError {
  std::string message;
  // Line and column of the byte where the reading stopped, both from 1 (column 0 when no byte
  // of that line was read). Line 0: the error came from reading a JsonValue and has no place.
  std::size_t line = 0;
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

// The message, followed by " at line L column C" when the error has a place in a text.
std::string to_string(const JsonError& error);

// The words for a value that was found where something else was expected.
namespace found {
std::string null();
std::string boolean(bool value);
std::string number(const Number& value);
std::string string(std::string_view value);
std::string sequence();
std::string map();
}  // namespace found

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// "unknown field `k`, expected `a` or `b`" / "expected one of `a`, `b`, `c`".
std::string unknown_field(std::string_view key, std::span<const std::string_view> fields);

// "struct Name" and "struct Name with N elements" ("element" for one).
std::string struct_expectation(std::string_view record);
std::string struct_length_expectation(std::string_view record, std::size_t fields);

}  // namespace corvale_core::json
