/*
 * Gives the JsonValue and string list forms of the json.hpp templates as plain functions. Reading
 * returns a value or a JsonError; write_value ends its Writer's scope before returning the string.
 */
#include "base/json/json.hpp"

namespace corvale_core::json {

std::expected<JsonValue, JsonError> parse_json_value(std::string_view text) { return parse<JsonValue>(text); }

std::expected<JsonValue, JsonError> parse_json_value_bytes(std::span<const std::uint8_t> bytes) {
  return parse_bytes<JsonValue>(bytes);
}

std::expected<std::vector<std::string>, JsonError> parse_string_list(std::string_view text) {
  return parse<std::vector<std::string>>(text);
}

std::string write_value(const JsonValue& value) {
  std::string out;
  {
    Writer writer(out);
    writer.value(value);
  }
  return out;
}

}  // namespace corvale_core::json
