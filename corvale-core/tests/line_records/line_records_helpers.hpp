#pragma once

// Checks of the line-correction record tests, whose records are also stored.

#include <gtest/gtest.h>

#include <string_view>

#include "base/json/finite.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_core::line_records_test {

// The record writes as `object_text` (also as a stored form), and reads back from that text, from
// `array_text`, and from the parsed values of both.
template <class T>
void expect_round_trip(const T& value, std::string_view object_text, std::string_view array_text) {
  EXPECT_EQ(json::to_stored_json(value).value(), object_text);
  record_checks::expect_forms(value, object_text, array_text, record_checks::built(value));
  for (const std::string_view text : {object_text, array_text}) {
    EXPECT_EQ(json::from_value<T>(json::parse_json_value(text).value()).value(), value) << text;
  }
}

}  // namespace corvale_core::line_records_test
