#pragma once

// Checks shared by the tests of records: a record's written text, its value in key order,
// its array form, and the exact texts of what it refuses.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/json.hpp"

namespace corvale_core::record_checks {

// The reading error of the text as T, with its place; "read" when it reads.
template <class T>
std::string read_error(std::string_view text) {
  auto read = json::parse<T>(text);
  return read ? "read" : json::to_string(read.error());
}

// The same, reading T out of the parsed value of the text.
template <class T>
std::string value_read_error(std::string_view text) {
  auto value = json::parse_json_value(text);
  if (!value) return "not JSON: " + json::to_string(value.error());
  auto read = json::from_value<T>(*value);
  return read ? "read" : json::to_string(read.error());
}

// The record read from the text; a failure is reported and gives the empty record.
template <class T>
T read_ok(std::string_view text) {
  auto read = json::parse<T>(text);
  if (!read) {
    ADD_FAILURE() << text << ": " << json::to_string(read.error());
    return T{};
  }
  return std::move(*read);
}

// The record written as JSON, or "refused: <message>" where the writer refuses it.
template <class T>
std::string written(const T& record) {
  auto text = json::to_json(record);
  return text ? *text : "refused: " + text.error().message;
}

// Written texts against the texts they must be.
struct Golden {
  std::string written;
  std::string_view expected;
};

inline void expect_goldens(std::initializer_list<Golden> goldens) {
  for (const Golden& g : goldens) EXPECT_EQ(g.written, g.expected);
}

// The record read out of the parsed value of the text; the text must read.
template <class T>
T value_read(std::string_view text) {
  return json::from_value<T>(json::parse_json_value(text).value()).value();
}

// The JSON value of a text the test writes; a text that does not parse is reported and gives null.
inline json::JsonValue json_value(std::string_view text) {
  auto value = json::parse_json_value(text);
  if (!value) {
    ADD_FAILURE() << text << ": " << json::to_string(value.error());
    return json::JsonValue();
  }
  return std::move(*value);
}

// A JSON value written back as text.
inline std::string json_text(const json::JsonValue& value) { return json::write_value(value); }

template <class T>
std::string built(const T& record) {
  return json::write_value(json::to_value(record).value());
}

// The record is written as `object_text` and built as `value_text`; the object text, the array text
// and the built value all read back as the record.
template <class T>
void expect_forms(const T& record, std::string_view object_text, std::string_view array_text,
                  std::string_view value_text) {
  EXPECT_EQ(written(record), object_text);
  EXPECT_EQ(built(record), value_text);
  EXPECT_EQ(read_ok<T>(object_text), record) << object_text;
  EXPECT_EQ(read_ok<T>(array_text), record) << array_text;
  EXPECT_EQ(json::from_value<T>(json::to_value(record).value()).value(), record) << value_text;
}

struct Refusal {
  std::string_view text;
  std::string_view error;
};

template <class T>
void expect_refusals(std::initializer_list<Refusal> refusals) {
  for (const Refusal& r : refusals) EXPECT_EQ(read_error<T>(r.text), r.error) << r.text;
}

}  // namespace corvale_core::record_checks
