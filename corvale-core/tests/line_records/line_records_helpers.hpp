#pragma once

// Shared checks of the line-correction record tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json/finite.hpp"
#include "base/json/json.hpp"

namespace corvale_core::line_records_test {

// The error text of reading `text` as T, or "read".
template <class T>
std::string error_of(std::string_view text) {
  auto read = json::parse<T>(text);
  return read ? "read" : json::to_string(read.error());
}

// The record writes as `object_text` (also as a stored form), and reads back from that text, from
// `array_text`, and from the parsed values of both.
template <class T>
void expect_round_trip(const T& value, std::string_view object_text, std::string_view array_text) {
  EXPECT_EQ(json::to_json(value).value(), object_text);
  EXPECT_EQ(json::to_stored_json(value).value(), object_text);
  for (const std::string_view text : {object_text, array_text}) {
    auto read = json::parse<T>(text);
    ASSERT_TRUE(read) << text << ": " << json::to_string(read.error());
    EXPECT_EQ(*read, value) << text;
    auto tree = json::parse_json_value(text);
    ASSERT_TRUE(tree) << text;
    auto from_tree = json::from_value<T>(*tree);
    ASSERT_TRUE(from_tree) << text << ": " << json::to_string(from_tree.error());
    EXPECT_EQ(*from_tree, value) << text;
  }
  auto tree = json::to_value(value);
  ASSERT_TRUE(tree);
  EXPECT_EQ(json::from_value<T>(*tree).value(), value);
}

}  // namespace corvale_core::line_records_test
